// The JSON writer and its string escaping.
#include "base/json_writer.hpp"

#include <charconv>

#include "base/unicode.hpp"

namespace orvask {

namespace {

// Appends compact JSON straight to the caller's string. A string is copied in runs of unchanged
// bytes, with an escape or replacement character written wherever a run stops. Values, keys and
// opening brackets first pass through beforeValue, which places commas from a flag set by key and
// a stack with one entry per open container. Callers must close what they open and follow each key
// with one value.
constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that cannot be copied as they are.
constexpr bool needsEscape(unsigned char b) {
  return b < 0x20 || b == '"' || b == '\\' || b == '<' || b == '>' || b == '&';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // The run of bytes written as they are: whole blocks, then character by character.
    std::size_t run = skipPlainBlocks(p, i, n, RunStops::Writer);
    // The block skip may stop short of the run's end, even at i, so this loop finds the exact end.
    while (run < n) {
      const unsigned b = p[run];
      if (b < 0x80) {
        if (needsEscape(static_cast<unsigned char>(b))) break;
        ++run;
        continue;
      }
      const std::size_t len = validUtf8SequenceLength(p, run, n);
      // The mask lets A8 and A9 both match, so E2 80 A8 and E2 80 A9 end the run.
      if (len == 0 ||
          (len == 3 && b == 0xE2 && p[run + 1] == 0x80 && (p[run + 2] & 0xFE) == 0xA8)) {
        break;
      }
      run += len;
      // Past a character that stopped the blocks (0xE2 leads many), take blocks again.
      if (b == 0xE2) run = skipPlainBlocks(p, run, n, RunStops::Writer);
    }
    out.append(s.data() + i, run - i);
    i = run;
    if (i >= n) break;
    const unsigned b = p[i];
    if (b >= 0x80) {
      if (validUtf8SequenceLength(p, i, n) == 0) {
        appendUtf8(out, kReplacementChar);
        // Only one byte is consumed: E3 81 before a quote gives two U+FFFD, and the quote is still
        // escaped.
        ++i;
      } else {  // U+2028 or U+2029
        out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        i += 3;
      }
      continue;
    }
    switch (b) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
  }
  out.push_back('"');
}

void JsonWriter::beforeValue() {
  // The key already placed any comma, so its value adds none.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (nonEmpty_.empty()) return;
  if (nonEmpty_.back()) out_.push_back(',');
  nonEmpty_.back() = true;
}

void JsonWriter::open(char c) {
  beforeValue();
  out_.push_back(c);
  // Pushed after beforeValue, so the comma and the mark go to the parent container.
  nonEmpty_.push_back(false);
}

void JsonWriter::close(char c) {
  // Needs an open container, as pop_back on an empty vector is undefined.
  nonEmpty_.pop_back();
  out_.push_back(c);
}

void JsonWriter::key(std::string_view k) {
  beforeValue();
  appendJsonString(out_, k);
  out_.push_back(':');
  afterKey_ = true;
}

void JsonWriter::value(std::string_view s) {
  beforeValue();
  appendJsonString(out_, s);
}

void JsonWriter::value(std::int64_t v) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars always has room.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::value(bool b) {
  beforeValue();
  out_.append(b ? "true" : "false");
}

void JsonWriter::null() {
  beforeValue();
  out_.append("null");
}

}  // namespace orvask
