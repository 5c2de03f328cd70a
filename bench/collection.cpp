// The benchmark collections: records built from chat-phrase vocabulary with a fixed pseudo-random
// sequence (splitmix64, not the standard distributions, whose output differs between libraries).
#include "bench/collection.hpp"

#include <chrono>
#include <string_view>

#include "store/records.hpp"
#include "store/snippet_json.hpp"

namespace orvask::bench {

namespace {

// The whole sequence follows from the seed, and each draw moves the state on by one step. Every
// helper below takes exactly one draw, so adding, dropping or reordering a call changes all values
// drawn after it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + next() % (hi - lo + 1); }
  // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53. The result is
  // in [0, 1) and never reaches 1, which the length and count formulas below rely on.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <typename T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[next() % N];
  }

 private:
  std::uint64_t state_;
};

constexpr std::string_view kTitleWords[] = {
    "挨拶",     "お礼",         "確認",         "承知",     "依頼",     "連絡",       "報告",
    "相談",     "共有",         "お詫び",       "会議",     "資料",     "日程調整",   "打ち合わせ",
    "レビュー", "進捗",         "リリース",     "障害対応", "休暇",     "遅刻",       "早退",
    "在宅勤務", "出張",         "見積もり",     "請求書",   "納品",     "問い合わせ", "採用",
    "面接",     "歓迎",         "お疲れさま",   "よろしく", "至急",     "再送",       "締め切り",
    "議事録",   "ミーティング", "プロジェクト", "テスト",   "デプロイ", "サポート",   "アカウント",
    "・",       "（社内）",     "（社外）",     "用",       "の件",     "について",   "テンプレ",
    "定型",     "返信",         "PR",           "Slack",    "Zoom",     "Q&A",        "1on1",
    "v2",
};

constexpr std::string_view kSentences[] = {
    "お疲れさまです。",
    "ご連絡ありがとうございます。",
    "内容を確認いたしました。",
    "承知いたしました。",
    "こちらで確認のうえ、追ってご連絡いたします。",
    "お手数ですが、ご確認いただけますでしょうか？",
    "よろしくお願いいたします。",
    "本日の会議資料を共有いたします。",
    "ご対応いただきありがとうございます！とても助かりました。",
    "少々席を外します。戻り次第、確認・返信いたします。",
    "明日は在宅勤務の予定です。",
    "恐れ入りますが、日程の再調整をお願いできますか。",
    "来週の打ち合わせは14時からでいかがでしょうか。",
    "添付の見積もりをご査収ください。",
    "不具合の原因を調査中です。わかり次第ご報告します。",
    "リリースは予定どおり金曜日に行います。",
    "レビューをお願いします：https://example.com/pull/1234",
    "議事録は共有フォルダ「定例/2025」に置いてあります。",
    "お時間のあるときで構いません。",
    "先ほどの件、問題なく完了しました。",
    "申し訳ありません、10分ほど遅れます。",
    "ご質問があれば、いつでもお気軽にどうぞ。",
    "取り急ぎ、ご報告まで。",
    "引き続きよろしくお願いいたします。",
    "Zoomのリンクはこちらです → https://example.com/j/987654321",
    "締め切りは3月31日（月）です。",
    "「至急」の件は本日中に対応します。",
    "詳細は<社外秘>の資料をご覧ください。",
    "Q&Aの回答をまとめました。",
    "ありがとうございます🙏",
    "担当：山田（内線 4321）",
    "\"OK\" とだけ返信いただければ大丈夫です。",
};

// Appends whole characters of `from` to `out` until `out` holds `want` characters (code points).
void appendChars(std::string& out, std::size_t& have, std::string_view from, std::size_t want) {
  for (std::size_t i = 0; i < from.size() && have < want;) {
    std::size_t len = 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along with their
    // lead byte. A cut at `want` therefore never splits a character.
    while (i + len < from.size() && (static_cast<unsigned char>(from[i + len]) & 0xC0) == 0x80) {
      ++len;
    }
    out.append(from.substr(i, len));
    i += len;
    ++have;
  }
}

std::string makeTitle(Rng& rng) {
  // Words are joined without separators, and the last one is cut short where needed, so the title
  // has exactly this many characters.
  const std::size_t want = rng.between(5, 30);
  std::string s;
  std::size_t have = 0;
  while (have < want) appendChars(s, have, rng.pick(kTitleWords), want);
  return s;
}

std::string makeBody(Rng& rng) {
  // Most phrases are short; a few run long.
  const double u = rng.unit();
  // Squaring u favours short bodies: u = 0.5 gives 20 + 95 = 115, so about half are shorter than
  // that. As u stays below 1, the longest is 399.
  const std::size_t want = 20 + static_cast<std::size_t>(380.0 * u * u);
  std::string s;
  std::size_t have = 0;
  while (have < want) {
    appendChars(s, have, rng.pick(kSentences), want);
    // Line breaks count towards the length too. One is added only while there is room, but it may
    // take the last place, so a body can end in a line break.
    if (have < want && rng.chance(0.35)) {
      appendChars(s, have, rng.chance(0.2) ? "\n\n" : "\n", want);
    }
  }
  return s;
}

std::string makeID(Rng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t v = rng.next();
  std::string id(16, '0');
  // Fills from the right, lowest four bits first. All 16 places are written, so small values keep
  // their leading zeros: 0x2a becomes "000000000000002a".
  for (int i = 15; i >= 0; --i, v >>= 4) id[static_cast<std::size_t>(i)] = kHex[v & 0xF];
  return id;
}

}  // namespace

std::vector<Snippet> makeCollection(std::size_t count, std::uint64_t seed) {
  using namespace std::chrono;
  // One generator serves all records in turn, so with the same seed a smaller collection equals
  // the beginning of a larger one.
  Rng rng(seed);
  const sys_seconds start = sys_days{year{2023} / 1 / 1};
  // 730 days in seconds. 2024 is a leap year, so the last possible creation time is 2024-12-30
  // 23:59:59.
  constexpr std::int64_t kSpan = 2LL * 365 * 24 * 3600;
  std::vector<Snippet> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Snippet s;
    s.ID = makeID(rng);
    s.Title = makeTitle(rng);
    s.Body = makeBody(rng);
    s.Favorite = rng.chance(0.1);
    const auto created = start + seconds(rng.next() % kSpan);
    s.CreatedAt = formatTimestamp(created);
    // About 60% count as never edited and repeat the creation time; the others were updated less
    // than 90 days after it.
    s.UpdatedAt = rng.chance(0.6) ? s.CreatedAt
                                  : formatTimestamp(created + seconds(rng.next() % (90 * 86400)));
    // The remaining 35% or so keep the default UseCount and LastUsedAt, as records never used.
    if (rng.chance(0.65)) {
      const double u = rng.unit();
      // The cube makes heavy use rare: u = 0.5 gives 1 + 50 = 51, and the highest count is 400.
      s.UseCount = 1 + static_cast<std::int64_t>(400.0 * u * u * u);
      // Counted from creation, not from the update, so a last use may lie before the last edit.
      s.LastUsedAt = formatTimestamp(created + seconds(rng.next() % (180 * 86400)));
    }
    s.Order = static_cast<std::int64_t>(i);
    out.push_back(std::move(s));
  }
  return out;
}

std::string documentBytes(const std::vector<Snippet>& records) {
  // ExportedAt stays empty, so no time of the run is handed to the encoder.
  return encodeDocument(DataFile{.Version = 1, .ExportedAt = {}, .Snippets = records});
}

}  // namespace orvask::bench
