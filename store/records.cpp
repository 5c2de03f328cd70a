// Ids, timestamps, samples, the data file's place and the repair of loaded records.
#include "store/records.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_set>

#include "base/unicode.hpp"
#include "store/temp_files.hpp"

namespace orvask {

std::string formatTime(std::chrono::sys_time<std::chrono::milliseconds> ms, TimeForm form) {
  using namespace std::chrono;
  const auto days = floor<std::chrono::days>(ms);
  const year_month_day ymd{days};
  const hh_mm_ss hms{ms - days};
  const int y = static_cast<int>(ymd.year());
  const auto mo = static_cast<unsigned>(ymd.month()), d = static_cast<unsigned>(ymd.day());
  const auto h = static_cast<int>(hms.hours().count()),
             mi = static_cast<int>(hms.minutes().count()),
             sec = static_cast<int>(hms.seconds().count());
  char buf[48];
  switch (form) {
    case TimeForm::Timestamp:
      std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", y, mo, d, h, mi, sec);
      break;
    case TimeForm::Seconds:
      std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", y, mo, d, h, mi, sec);
      break;
    case TimeForm::Milliseconds:
      std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d-%03d", y, mo, d, h, mi, sec,
                    static_cast<int>(hms.subseconds().count()));
      break;
    case TimeForm::Day:
      std::snprintf(buf, sizeof buf, "%04d%02u%02u", y, mo, d);
      break;
  }
  return buf;
}

std::string currentTimestamp(Clock& clock) { return formatTimestamp(clock.now()); }

std::string newID(RandomSource& random, Clock& clock) {
  unsigned char bytes[8];
  if (random.fill(bytes)) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id(16, '0');
    for (int i = 0; i < 8; ++i) {
      id[2 * i] = kHex[bytes[i] >> 4];
      id[2 * i + 1] = kHex[bytes[i] & 0xF];
    }
    return id;
  }
  // The clock alone can repeat (coarse clocks, two calls in one tick), so the fallback never goes
  // back to or below a number it already gave out in this process.
  static std::atomic<std::int64_t> lastFallback{INT64_MIN};
  std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  std::int64_t prev = lastFallback.load();
  for (;;) {
    const std::int64_t next = ns > prev ? ns : prev + 1;
    if (lastFallback.compare_exchange_weak(prev, next)) {
      ns = next;
      break;
    }
  }
  return "snip-" + std::to_string(ns);
}

std::vector<Snippet> seedSnippets(Clock& clock) {
  const std::string now = currentTimestamp(clock);
  struct Sample {
    const char* id;
    const char* title;
    const char* body;
    bool favorite;
  };
  static constexpr Sample kSamples[] = {
      {"sample-greeting", "挨拶・おつかれさま",
       "お疲れさまです！ご連絡ありがとうございます。内容確認いたしました。", true},
      {"sample-ack", "承知・確認します",
       "承知いたしました。こちらで確認のうえ、追ってご連絡いたします。", true},
      {"sample-thanks", "お礼・助かります",
       "ご対応いただきありがとうございます！とても助かりました。", false},
      {"sample-away", "一時離席の連絡", "少々席を外します。戻り次第、確認・返信いたします。",
       false},
      {"sample-review", "レビュー依頼",
       "お時間のあるときで構いませんので、内容をご確認いただけますでしょうか？よろしくお願いいたし"
       "ます。",
       false},
  };
  std::vector<Snippet> list;
  list.reserve(std::size(kSamples));
  std::int64_t order = 0;
  for (const Sample& s : kSamples) {
    list.push_back(Snippet{.ID = s.id,
                           .Title = s.title,
                           .Body = s.body,
                           .Favorite = s.favorite,
                           .UseCount = 0,
                           .LastUsedAt = {},
                           .Order = order++,
                           .CreatedAt = now,
                           .UpdatedAt = now,
                           .Tags = {},
                           .Reading = {}});
  }
  return list;
}

Result<std::string> DefaultDataPath(const EnvLookup& env) {
  auto path = configDataPath(env, "orvask", "snippets.json");
  if (!path) return failWrap("設定ディレクトリの取得に失敗しました: ", std::move(path.error()));
  return path;
}

void repairTags(std::vector<std::string>& tags) {
  if (tags.empty()) return;
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const std::string_view t = trimSpace(tags[i]);
    if (t.empty() || !seen.insert(foldForComparison(t)).second) continue;
    std::string trimmed(t);
    tags[kept++] = std::move(trimmed);
  }
  tags.resize(kept);
}

void repairTagsAndReading(Snippet& s) {
  repairTags(s.Tags);
  if (const std::string_view r = trimSpace(s.Reading); r.size() != s.Reading.size()) {
    s.Reading = std::string(r);
  }
}

Result<std::string> LocationFilePath(const EnvLookup& env) {
  auto path = configDataPath(env, "orvask", "location");
  if (!path) return failWrap("設定ディレクトリの取得に失敗しました: ", std::move(path.error()));
  return path;
}

Result<std::string> DataFilePath(FileSystem& fs, const EnvLookup& env) {
  if (std::string named = env(kDataFileVariable); !named.empty()) return named;
  auto location = LocationFilePath(env);
  if (!location) return location;
  auto text = fs.readFile(*location);
  if (!text) {
    // A file where the configuration folder belongs holds no location file either: the data
    // file is then at its default place, where the store says what stands in its way.
    if (text.error().isNotFound() || text.error().sysErrno() == ENOTDIR) return DefaultDataPath(env);
    return failWrap("保存先の設定を読み込めません: ", std::move(text.error()));
  }
  // One line; a line break or white space at its ends is what an editor leaves.
  std::string_view line = *text;
  if (auto nl = line.find_first_of("\r\n"); nl != std::string_view::npos) {
    line = line.substr(0, nl);
  }
  line = trimSpace(line);
  if (line.empty()) return DefaultDataPath(env);
  if (!isAbsolutePath(line)) {
    return fail("保存先の設定が正しくありません: " + std::string(line));
  }
  return std::string(line);
}

Status WriteLocation(FileSystem& fs, const std::string& dataFile, const EnvLookup& env) {
  auto location = LocationFilePath(env);
  if (!location) return std::unexpected(std::move(location.error()));
  if (auto s = fs.makeDirs(folderOf(*location), 0700); !s) return s;
  return replaceFileDurably(fs, *location, dataFile.empty() ? std::string() : dataFile + "\n");
}

void normalizeSnippets(std::vector<Snippet>& list, Clock& clock, RandomSource& random) {
  constexpr std::size_t kAhead = 8;
  const std::string now = currentTimestamp(clock);
  IdPositions seen(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Each record's texts live apart from the record, scattered over a heap as large as the
    // file: asked for a few records ahead, they are in the cache when their turn comes.
    if (i + kAhead < list.size()) __builtin_prefetch(list[i + kAhead].ID.data());
    Snippet& s = list[i];
    if (trimSpace(s.ID).empty() || !seen.add(list, i)) {
      s.ID = newID(random, clock);
      (void)seen.add(list, i);
    }
    if (s.CreatedAt.empty()) s.CreatedAt = now;
    if (s.UpdatedAt.empty()) s.UpdatedAt = s.CreatedAt;
    if (s.UseCount < 0) s.UseCount = 0;
    repairTagsAndReading(s);
  }
  sortByOrder(list);
  for (std::size_t i = 0; i < list.size(); ++i) list[i].Order = static_cast<std::int64_t>(i);
}

IdPositions::IdPositions(std::size_t count) {
  std::size_t room = 16;
  while (room < 2 * count) room *= 2;
  slots_.assign(room, Slot{});
  mask_ = room - 1;
}

bool IdPositions::add(std::span<const Snippet> list, std::size_t at) {
  const std::string_view id = list[at].ID;
  const std::size_t hash = std::hash<std::string_view>{}(id);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    Slot& slot = slots_[i];
    if (slot.at == kFree) {
      slot = {hash, at};
      return true;
    }
    if (slot.hash == hash && list[slot.at].ID == id) return false;
  }
}

std::optional<std::size_t> IdPositions::find(std::span<const Snippet> list, std::string_view id) const {
  const std::size_t hash = std::hash<std::string_view>{}(id);
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.at == kFree) return std::nullopt;
    if (slot.hash == hash && list[slot.at].ID == id) return slot.at;
  }
}

void sortByOrder(std::vector<Snippet>& list) {
  // A list this system wrote is already in order. Otherwise positions are sorted rather than
  // records: a record is some two hundred bytes, and a merge sort moves each about log n times
  // through a buffer as large as the list.
  if (std::ranges::is_sorted(list, {}, &Snippet::Order)) return;
  std::vector<std::size_t> from(list.size());
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = i;
  std::ranges::stable_sort(from, {}, [&](std::size_t i) { return list[i].Order; });
  std::vector<Snippet> sorted;
  sorted.reserve(list.size());
  for (const std::size_t i : from) sorted.push_back(std::move(list[i]));
  list = std::move(sorted);
}

std::vector<Snippet> cloneAndSortByOrder(const std::vector<Snippet>& list) {
  std::vector<Snippet> copy = list;
  sortByOrder(copy);
  return copy;
}

}  // namespace orvask
