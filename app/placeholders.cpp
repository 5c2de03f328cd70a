// The placeholder syntax and its expansion. A name in single braces is a placeholder only when
// it is one of the known names; any other braced text is pasted as typed, so bodies holding code
// or JSON keep their meaning.
#include "app/placeholders.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>

namespace orvask {

namespace {

using namespace std::chrono;

enum class Kind { Literal, Date, Era, Weekday, Time, Clipboard, Input, Cursor };

struct Piece {
  Kind kind = Kind::Literal;
  std::string text;  // the literal text, the fill-in label or the date format ("" for the default)
  int days = 0;      // the date's distance from today
};

constexpr int kMaxDays = 3650;

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// `{日付±N:format}` after its name: the offset and the format, or false when it is no date.
bool readDateTail(std::string_view rest, Piece& out) {
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    const bool later = rest[0] == '+';
    std::size_t end = 1;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    // Five digits at most, so that the number cannot overflow before it is checked.
    if (end == 1 || end > 6) return false;
    int n = 0;
    std::from_chars(rest.data() + 1, rest.data() + end, n);
    if (n < 1 || n > kMaxDays) return false;
    out.days = later ? n : -n;
    rest.remove_prefix(end);
  }
  if (rest.empty()) return true;
  if (rest[0] != ':' || rest.size() == 1) return false;
  out.text = std::string(rest.substr(1));
  return true;
}

// What the text between a pair of braces names, or nothing when it is no placeholder.
std::optional<Piece> readName(std::string_view name) {
  struct Simple {
    std::string_view ja, en;
    Kind kind;
  };
  static constexpr std::array<Simple, 5> kSimple = {{
      {"和暦", "era", Kind::Era},
      {"曜日", "weekday", Kind::Weekday},
      {"時刻", "time", Kind::Time},
      {"クリップボード", "clipboard", Kind::Clipboard},
      {"カーソル", "cursor", Kind::Cursor},
  }};
  for (const Simple& s : kSimple) {
    if (name == s.ja || name == s.en) return Piece{s.kind, "", 0};
  }
  for (std::string_view prefix : {std::string_view("入力:"), std::string_view("input:")}) {
    if (startsWith(name, prefix) && name.size() > prefix.size()) {
      return Piece{Kind::Input, std::string(name.substr(prefix.size())), 0};
    }
  }
  for (std::string_view prefix : {std::string_view("日付"), std::string_view("date")}) {
    Piece date{Kind::Date, "", 0};
    if (startsWith(name, prefix) && readDateTail(name.substr(prefix.size()), date)) return date;
  }
  return std::nullopt;
}

void addLiteral(std::vector<Piece>& pieces, std::string_view text) {
  if (pieces.empty() || pieces.back().kind != Kind::Literal) pieces.push_back(Piece{});
  pieces.back().text.append(text);
}

std::vector<Piece> parse(std::string_view body) {
  std::vector<Piece> pieces;
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t open = body.find('{', i);
    if (open == std::string_view::npos) {
      addLiteral(pieces, body.substr(i));
      break;
    }
    addLiteral(pieces, body.substr(i, open - i));
    // A doubled pair around a known name pastes the name in single braces.
    if (open + 1 < body.size() && body[open + 1] == '{') {
      const std::size_t close = body.find('}', open + 2);
      if (close != std::string_view::npos && close + 1 < body.size() && body[close + 1] == '}') {
        const std::string_view inner = body.substr(open + 2, close - open - 2);
        if (inner.find('{') == std::string_view::npos && readName(inner)) {
          addLiteral(pieces, body.substr(open + 1, close - open));
          i = close + 2;
          continue;
        }
      }
    }
    const std::size_t close = body.find('}', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view inner = body.substr(open + 1, close - open - 1);
      if (inner.find('{') == std::string_view::npos) {
        if (auto piece = readName(inner)) {
          pieces.push_back(std::move(*piece));
          i = close + 1;
          continue;
        }
      }
    }
    addLiteral(pieces, "{");
    i = open + 1;
  }
  return pieces;
}

std::string digits(long long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*lld", width, value);
  return buf;
}

constexpr std::array<std::string_view, 7> kWeekdays = {"日", "月", "火", "水", "木", "金", "土"};

// The local moment a copy pastes, split into its calendar parts.
struct Moment {
  sys_days day;
  int hour = 0, minute = 0;
};

std::string weekdayOf(sys_days day) { return std::string(kWeekdays[weekday(day).c_encoding()]); }

std::string formatDate(sys_days day, const Moment& m, std::string_view format) {
  const year_month_day ymd(day);
  const long long y = static_cast<int>(ymd.year());
  const unsigned mo = static_cast<unsigned>(ymd.month());
  const unsigned d = static_cast<unsigned>(ymd.day());
  struct Token {
    std::string_view text;
    std::string value;
  };
  const std::array<Token, 9> tokens = {{
      {"yyyy", digits(y, 4)},
      {"yy", digits(((y % 100) + 100) % 100, 2)},
      {"MM", digits(mo, 2)},
      {"M", std::to_string(mo)},
      {"dd", digits(d, 2)},
      {"d", std::to_string(d)},
      {"HH", digits(m.hour, 2)},
      {"mm", digits(m.minute, 2)},
      {"E", weekdayOf(day)},
  }};
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    bool matched = false;
    for (const Token& t : tokens) {
      if (startsWith(format.substr(i), t.text)) {
        out += t.value;
        i += t.text.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += format[i++];
  }
  return out;
}

struct Era {
  std::string_view name;
  year_month_day start;
};

// Newest first. Each era starts on the day it was proclaimed (in the Gregorian calendar).
constexpr std::array<Era, 5> kEras = {{
    {"令和", year(2019) / May / 1},
    {"平成", year(1989) / January / 8},
    {"昭和", year(1926) / December / 25},
    {"大正", year(1912) / July / 30},
    {"明治", year(1868) / October / 23},
}};

std::string eraDate(sys_days day) {
  const year_month_day ymd(day);
  const std::string monthDay = std::to_string(static_cast<unsigned>(ymd.month())) + "月" +
                               std::to_string(static_cast<unsigned>(ymd.day())) + "日";
  for (const Era& era : kEras) {
    if (ymd < era.start) continue;
    const int n = static_cast<int>(ymd.year()) - static_cast<int>(era.start.year()) + 1;
    return std::string(era.name) + (n == 1 ? std::string("元") : std::to_string(n)) + "年" +
           monthDay;
  }
  // Before the first era of the table: the Western year in the same shape.
  return std::to_string(static_cast<int>(ymd.year())) + "年" + monthDay;
}

// "\r\n" is one key press away from the next character, as the target sees it.
std::size_t charactersIn(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    ++n;
  }
  return n;
}

}  // namespace

std::vector<std::string> fillInLabels(std::string_view body) {
  std::vector<std::string> labels;
  for (const Piece& p : parse(body)) {
    if (p.kind != Kind::Input) continue;
    bool seen = false;
    for (const std::string& l : labels) seen = seen || l == p.text;
    if (!seen) labels.push_back(p.text);
  }
  return labels;
}

bool readsClipboard(std::string_view body) {
  for (const Piece& p : parse(body)) {
    if (p.kind == Kind::Clipboard) return true;
  }
  return false;
}

Expanded expandPlaceholders(std::string_view body, Clock& clock, const FillIns& fill) {
  const std::vector<Piece> pieces = parse(body);
  std::optional<Moment> moment;
  // Read only when a piece needs it, and then once for the whole body.
  auto now = [&]() -> const Moment& {
    if (!moment) {
      const auto t = clock.now();
      const auto local = floor<seconds>(t) + clock.utcOffset(t);
      const sys_days day = floor<days>(local);
      const hh_mm_ss<seconds> hms(local - day);
      moment = Moment{day, static_cast<int>(hms.hours().count()),
                      static_cast<int>(hms.minutes().count())};
    }
    return *moment;
  };
  Expanded out;
  std::size_t caretAt = std::string::npos;
  for (const Piece& p : pieces) {
    switch (p.kind) {
      case Kind::Literal:
        out.text += p.text;
        break;
      case Kind::Date: {
        const Moment& m = now();
        out.text += formatDate(m.day + days(p.days), m, p.text.empty() ? "yyyy/MM/dd" : p.text);
        break;
      }
      case Kind::Era:
        out.text += eraDate(now().day);
        break;
      case Kind::Weekday:
        out.text += weekdayOf(now().day);
        break;
      case Kind::Time:
        out.text += formatDate(now().day, now(), "HH:mm");
        break;
      case Kind::Clipboard:
        out.text += fill.clipboard;
        break;
      case Kind::Input:
        if (auto v = fill.values.find(p.text); v != fill.values.end()) out.text += v->second;
        break;
      case Kind::Cursor:
        // The first mark places the caret; any later one only goes.
        if (caretAt == std::string::npos) caretAt = out.text.size();
        break;
    }
  }
  if (caretAt != std::string::npos) {
    out.caretBack = charactersIn(std::string_view(out.text).substr(caretAt));
  }
  return out;
}

}  // namespace orvask
