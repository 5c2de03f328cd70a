// The JSON pull reader. Iterative throughout: nesting lives in an explicit, bounded stack.
#include "base/json_reader.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

#include "base/unicode.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace orvask {

std::string MemberPath::str() const {
  if (parent == nullptr) return std::string(name);
  std::string s = parent->str();
  if (name.empty()) {
    s += "[" + std::to_string(index) + "]";
  } else {
    if (!s.empty()) s += '.';
    s += name;
  }
  return s;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The end of the run of string bytes starting at d[i] that are copied as they are: ASCII other
// than '"', '\\' and controls, and well-formed UTF-8 sequences. Whole blocks go first; then byte
// by byte, where after an ASCII byte the next eight are tried in one go, since ASCII comes in runs.
std::size_t plainRunEnd(const char* d, std::size_t i, std::size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(d);
  i = skipPlainBlocks(p, i, n, RunStops::Reader);
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i < n) {
    const unsigned b = p[i];
    if (b >= 0x80) {
      const std::size_t len = validUtf8SequenceLength(p, i, n);
      if (len == 0) return i;
      i += len;
      continue;
    }
    if (b == '"' || b == '\\' || b < 0x20) return i;
    ++i;
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // Any byte with the high bit set, a quote, a backslash or a control stops the word.
      const std::uint64_t stop = (w & kHigh) | hasZeroByte(w ^ (kOnes * '"')) |
                                 hasZeroByte(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w & kHigh);
      if (stop != 0) break;
      i += 8;
    }
  }
  return i;
}

// The same for a text known to be well-formed UTF-8 throughout, where only '"', '\\' and the
// controls end a run.
std::size_t validRunEnd(const char* d, std::size_t i, std::size_t n) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  for (; i + 16 <= n; i += 16) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(in, quote), _mm_cmpeq_epi8(in, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(in, lastControl), in));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop)); mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
  }
#endif
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(d[i]);
    if (b == '"' || b == '\\' || b < 0x20) break;
  }
  return i;
}

// The end of the run of ASCII string bytes from d[i] that need no attention (not '"', '\\', a
// control or a byte of a multi-byte character): eight at a time, finding the exact byte.
std::size_t asciiRunEnd(const char* d, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080,
                            kLow7 = 0x7F7F7F7F7F7F7F7F;
    // The high bit of each byte equal to c, with no carry between bytes.
    auto byteIs = [](std::uint64_t w, unsigned char c) {
      const std::uint64_t x = w ^ (kOnes * c);
      return ~(((x & kLow7) + kLow7) | x) & kHigh;
    };
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, d + i, 8);
      // High bit set, or below 0x20 (its low seven bits plus 0x60 stay below 0x80).
      const std::uint64_t stop =
          (w & kHigh) | (~((w & kLow7) + kOnes * 0x60) & kHigh) | byteIs(w, '"') | byteIs(w, '\\');
      if (stop != 0) return i + static_cast<std::size_t>(std::countr_zero(stop)) / 8;
    }
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(d[i]);
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
  }
  return i;
}

// Sets `out` to the n bytes at p with one allocation of exactly that size when it has too little
// room (assigning would round the room up); a fresh string is also built more cheaply than an
// empty one is overwritten.
void assignExact(std::string& out, const char* p, std::size_t n) {
  if (out.capacity() < n) {
    out = std::string(p, n);
  } else {
    out.assign(p, n);
  }
}

const char* tokenName(JsonReader::Token t) {
  switch (t) {
    case JsonReader::Token::ObjectBegin: return "an object";
    case JsonReader::Token::ArrayBegin: return "an array";
    case JsonReader::Token::String: return "a string";
    case JsonReader::Token::Number: return "a number";
    case JsonReader::Token::True:
    case JsonReader::Token::False: return "a boolean";
    case JsonReader::Token::Null: return "null";
    default: return "an invalid value";
  }
}

Error typeErrorAt(std::size_t at, const MemberPath& path, std::string_view expected,
                  std::string_view found) {
  const std::string where = path.str();
  return Error("wrong type at byte " + std::to_string(at) + (where.empty() ? "" : " for ") + where +
               ": expected " + std::string(expected) + ", found " + std::string(found));
}

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t baseOffset)
    : text_(text), base_(baseOffset), validUtf8_(isValidUtf8(text)) {}

std::string JsonReader::describeHere() const {
  if (pos_ >= text_.size()) return "end of input";
  const auto b = static_cast<unsigned char>(text_[pos_]);
  if (b >= 0x21 && b < 0x7F) return std::string{'\'', static_cast<char>(b), '\''};
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02X", b);
  return buf;
}

Error JsonReader::syntaxError(std::string_view expected) const {
  return Error("invalid JSON at byte " + std::to_string(offset()) + ": expected " +
               std::string(expected) + ", found " + describeHere());
}

Error JsonReader::typeError(const MemberPath& path, std::string_view expected) {
  const Token found = peek();
  const std::size_t at = offset();
  // A value that is not even valid JSON is reported as the syntax error it is.
  if (auto s = skipValue(); !s) return s.error();
  return typeErrorAt(at, path, expected, tokenName(found));
}

Status JsonReader::push(bool isObject) {
  if (stack_.size() >= kMaxDepth) {
    return std::unexpected(Error("invalid JSON at byte " + std::to_string(offset()) +
                                 ": nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  ++pos_;
  stack_.push_back(Frame{isObject, true});
  return {};
}

Status JsonReader::beginObject() {
  if (peek() != Token::ObjectBegin) return std::unexpected(syntaxError("'{'"));
  return push(true);
}

Status JsonReader::beginArray() {
  if (peek() != Token::ArrayBegin) return std::unexpected(syntaxError("'['"));
  return push(false);
}

Result<bool> JsonReader::nextMember(std::string& key) {
  std::string_view view;
  Result<bool> more = nextMember(view, key);
  if (more && *more && view.data() != key.data()) key.assign(view);
  return more;
}

Result<bool> JsonReader::nextMember(std::string_view& key, std::string& scratch) {
  Frame& f = stack_.back();
  skipSpace();
  if (pos_ < text_.size() && text_[pos_] == '}') {
    ++pos_;
    stack_.pop_back();
    return false;
  }
  if (!f.first) {
    if (pos_ >= text_.size() || text_[pos_] != ',') {
      return std::unexpected(syntaxError("',' or '}' after an object member"));
    }
    ++pos_;
    skipSpace();
  }
  f.first = false;
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    return std::unexpected(syntaxError("a string as object key"));
  }
  // Keys are short ASCII words: look for the closing quote before the general way.
  const std::size_t end = asciiRunEnd(text_.data(), pos_ + 1, text_.size());
  if (end < text_.size() && text_[end] == '"') {
    key = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
  } else {
    if (auto s = readString(scratch); !s) return std::unexpected(s.error());
    key = scratch;
  }
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') {
    return std::unexpected(syntaxError("':' after an object key"));
  }
  ++pos_;
  return true;
}

Result<bool> JsonReader::nextElement() {
  Frame& f = stack_.back();
  skipSpace();
  if (pos_ < text_.size() && text_[pos_] == ']') {
    ++pos_;
    stack_.pop_back();
    return false;
  }
  if (!f.first) {
    if (pos_ >= text_.size() || text_[pos_] != ',') {
      return std::unexpected(syntaxError("',' or ']' after an array element"));
    }
    ++pos_;
  }
  f.first = false;
  return true;
}

Status JsonReader::readString(std::string& out) {
  out.clear();
  if (peek() != Token::String) return std::unexpected(syntaxError("a string"));
  ++pos_;
  const char* const data = text_.data();
  const std::size_t n = text_.size();
  const bool valid = validUtf8_;
  auto runEnd = [valid](const char* d, std::size_t i, std::size_t size) {
    return valid ? validRunEnd(d, i, size) : plainRunEnd(d, i, size);
  };
  // Most strings are plain text up to the closing quote: take them in one piece.
  std::size_t run = runEnd(data, pos_, n);
  if (run < n && data[run] == '"') {
    assignExact(out, data + pos_, run - pos_);
    pos_ = run + 1;
    return {};
  }
  // Text with escapes is decoded into the reader's buffer first, so that `out` is sized once.
  std::string& buf = unescaped_;
  buf.clear();
  for (;;) {
    buf.append(data + pos_, run - pos_);
    pos_ = run;
    if (pos_ >= n) return std::unexpected(syntaxError("'\"' to close the string"));
    const auto b = static_cast<unsigned char>(data[pos_]);
    if (b == '"') {
      ++pos_;
      assignExact(out, buf.data(), buf.size());
      return {};
    }
    if (b < 0x20)
      return std::unexpected(syntaxError("a string character (controls must be escaped)"));
    if (b >= 0x80) {
      // Not the start of a well-formed sequence (those are part of the run).
      appendUtf8(buf, kReplacementChar);
      run = runEnd(data, ++pos_, n);
      continue;
    }
    // A backslash escape.
    const std::size_t escapeStart = pos_;
    ++pos_;
    if (pos_ >= n) return std::unexpected(syntaxError("an escape character"));
    const char e = data[pos_++];
    char simple;
    switch (e) {
      case '"':
        simple = '"';
        break;
      case '\\':
        simple = '\\';
        break;
      case '/':
        simple = '/';
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        simple = 0;
        break;
      default:
        pos_ = escapeStart + 1;
        return std::unexpected(syntaxError("a valid escape character"));
    }
    if (e != 'u') {
      buf.push_back(simple);
      run = runEnd(data, pos_, n);
      continue;
    }
    auto hex4 = [&](std::size_t at) -> int {
      if (at + 4 > n) return -1;
      int v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        const int h = hexValue(data[at + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
      }
      return v;
    };
    const int u = hex4(pos_);
    if (u < 0) return std::unexpected(syntaxError("four hexadecimal digits after \\u"));
    pos_ += 4;
    char32_t c = static_cast<char32_t>(u);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate pairs with an immediately following \u low surrogate; otherwise it
      // stands alone and becomes U+FFFD, and what follows is read on its own.
      int low = -1;
      if (pos_ + 6 <= n && data[pos_] == '\\' && data[pos_ + 1] == 'u') low = hex4(pos_ + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        pos_ += 6;
      } else {
        c = kReplacementChar;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacementChar;
    }
    appendUtf8(buf, c);
    run = runEnd(data, pos_, n);
  }
}

Status JsonReader::readLiteral(Token literal) {
  const char* word = literal == Token::True ? "true" : literal == Token::False ? "false" : "null";
  const std::size_t len = std::strlen(word);
  skipSpace();
  if (text_.compare(pos_, len, word) != 0) {
    return std::unexpected(syntaxError("'" + std::string(word) + "'"));
  }
  pos_ += len;
  return {};
}

Status JsonReader::scanNumber(bool& isInteger) {
  skipSpace();
  const std::size_t n = text_.size();
  const char* d = text_.data();
  auto digit = [&](std::size_t i) { return i < n && d[i] >= '0' && d[i] <= '9'; };
  isInteger = true;
  if (pos_ < n && d[pos_] == '-') ++pos_;
  if (!digit(pos_)) return std::unexpected(syntaxError("a digit"));
  if (d[pos_] == '0') {
    ++pos_;
  } else {
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && d[pos_] == '.') {
    isInteger = false;
    ++pos_;
    if (!digit(pos_)) return std::unexpected(syntaxError("a digit after the decimal point"));
    while (digit(pos_)) ++pos_;
  }
  if (pos_ < n && (d[pos_] == 'e' || d[pos_] == 'E')) {
    isInteger = false;
    ++pos_;
    if (pos_ < n && (d[pos_] == '+' || d[pos_] == '-')) ++pos_;
    if (!digit(pos_)) return std::unexpected(syntaxError("a digit in the exponent"));
    while (digit(pos_)) ++pos_;
  }
  return {};
}

Result<std::int64_t> JsonReader::readInt64(const MemberPath& path) {
  skipSpace();
  const std::size_t start = pos_;
  bool isInteger = false;
  if (auto s = scanNumber(isInteger); !s) return std::unexpected(s.error());
  auto fault = [&](std::string_view what) {
    return std::unexpected(typeErrorAt(base_ + start, path, "an integer", what));
  };
  if (!isInteger) return fault("a number with a fraction or an exponent");
  std::size_t i = start;
  const bool negative = text_[i] == '-';
  if (negative) ++i;
  // Accumulate the magnitude; the negative range reaches one further than the positive.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t v = 0;
  for (; i < pos_; ++i) {
    const unsigned digit = static_cast<unsigned>(text_[i] - '0');
    if (v > (limit - digit) / 10) return fault("a number outside the signed 64-bit range");
    v = v * 10 + digit;
  }
  if (negative) return v == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

Status JsonReader::skipValue() {
  const std::size_t baseDepth = stack_.size();
  std::string scratch;
  for (;;) {
    // Read one value, or open a container.
    switch (peek()) {
      case Token::ObjectBegin:
        if (auto s = push(true); !s) return s;
        break;
      case Token::ArrayBegin:
        if (auto s = push(false); !s) return s;
        break;
      case Token::String:
        if (auto s = readString(scratch); !s) return s;
        break;
      case Token::Number: {
        bool isInteger;
        if (auto s = scanNumber(isInteger); !s) return s;
        break;
      }
      case Token::True:
      case Token::False:
      case Token::Null:
        if (auto s = readLiteral(peek()); !s) return s;
        break;
      default:
        return std::unexpected(syntaxError("a value"));
    }
    // Move to the next value to read, closing every container that ends here.
    for (;;) {
      if (stack_.size() == baseDepth) return {};
      Result<bool> more = stack_.back().isObject ? nextMember(scratch) : nextElement();
      if (!more) return std::unexpected(more.error());
      if (*more) break;
    }
  }
}

Status JsonReader::finish() {
  skipSpace();
  if (pos_ != text_.size()) return std::unexpected(syntaxError("the end of input after the value"));
  return {};
}

bool keyMatches(std::string_view key, std::string_view name) {
  if (key == name) return true;
  // Under simple case folding only ASCII letters, U+017F (long s) and U+212A (Kelvin sign) fold
  // onto ASCII letters, so that is all a comparison with an ASCII name has to know.
  std::size_t k = 0;
  for (const char want : name) {
    if (k >= key.size()) return false;
    const auto b = static_cast<unsigned char>(key[k]);
    char got;
    if (b < 0x80) {
      got = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b);
      k += 1;
    } else if (key.compare(k, 2, "\xC5\xBF") == 0) {
      got = 's';
      k += 2;
    } else if (key.compare(k, 3, "\xE2\x84\xAA") == 0) {
      got = 'k';
      k += 3;
    } else {
      return false;
    }
    if (got != want) return false;
  }
  return k == key.size();
}

Status readStringField(JsonReader& r, std::string& field, const MemberPath& path) {
  switch (r.peek()) {
    case JsonReader::Token::String: return r.readString(field);
    case JsonReader::Token::Null: return r.readLiteral(JsonReader::Token::Null);
    case JsonReader::Token::Invalid:
    case JsonReader::Token::End: return std::unexpected(r.syntaxError("a value"));
    default: return std::unexpected(r.typeError(path, "a string"));
  }
}

Status readBoolField(JsonReader& r, bool& field, const MemberPath& path) {
  switch (const auto t = r.peek()) {
    case JsonReader::Token::True:
    case JsonReader::Token::False:
      if (auto s = r.readLiteral(t); !s) return s;
      field = t == JsonReader::Token::True;
      return {};
    case JsonReader::Token::Null: return r.readLiteral(t);
    case JsonReader::Token::Invalid:
    case JsonReader::Token::End: return std::unexpected(r.syntaxError("a value"));
    default: return std::unexpected(r.typeError(path, "a boolean"));
  }
}

Status readIntField(JsonReader& r, std::int64_t& field, const MemberPath& path) {
  switch (r.peek()) {
    case JsonReader::Token::Number: {
      auto v = r.readInt64(path);
      if (!v) return std::unexpected(v.error());
      field = *v;
      return {};
    }
    case JsonReader::Token::Null: return r.readLiteral(JsonReader::Token::Null);
    case JsonReader::Token::Invalid:
    case JsonReader::Token::End: return std::unexpected(r.syntaxError("a value"));
    default: return std::unexpected(r.typeError(path, "an integer"));
  }
}

}  // namespace orvask
