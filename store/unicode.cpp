// UTF-8 decoding, validation and the White_Space property.
#include "store/unicode.hpp"

namespace orvask {

// Takes a decoded code point, not a raw byte: 0x85 and 0xA0 also occur as continuation bytes, so
// the callers below decode a longer sequence first and pass a byte directly only when it is under
// 0x80.
bool isUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, the zero width space, lies just past this run and is not space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Reads s[i] unchecked, so i must be less than s.size(). ASCII falls through to the final 0, which
// is why callers handle bytes below 0x80 before calling.
std::size_t validUtf8SequenceLength(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[i];
  // The bounds test must come first: it stops the read when the text ends inside a sequence.
  auto cont = [&](std::size_t k) { return i + k < n && (p[i + k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (i + 1 >= n) return 0;
    const unsigned char b1 = p[i + 1];
    // E0 needs A0..BF (no overlongs); ED needs 80..9F (no surrogates).
    if (b0 == 0xE0 && b1 < 0xA0) return 0;
    if (b0 == 0xED && b1 > 0x9F) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (i + 1 >= n) return 0;
    const unsigned char b1 = p[i + 1];
    // F0 90 80 80 is U+10000, the first code point that needs four bytes; a smaller second byte
    // would be overlong.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    // F4 8F BF BF is U+10FFFF, the last code point.
    if (b0 == 0xF4 && b1 > 0x8F) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

namespace {

// Checks nothing itself: len must be 1 for ASCII or a nonzero result of validUtf8SequenceLength at
// i. For E3 80 80 the lead gives 3 << 12 and the others add 0, so the result is U+3000.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t len) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
             (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
  }
}

// Length of the white-space character that starts at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return isUnicodeSpace(b) ? 1 : 0;
  const std::size_t len = validUtf8SequenceLength(s, i);
  return len != 0 && isUnicodeSpace(decodeAt(s, i, len)) ? len : 0;
}

// Length of the white-space character that ends just before s[end], or 0.
std::size_t spaceBefore(std::string_view s, std::size_t end) {
  // A white-space character is at most 3 bytes long; try each possible start.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    const auto b = static_cast<unsigned char>(s[start]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: the character starts further back
    if (b < 0x80) return len == 1 && isUnicodeSpace(b) ? 1 : 0;
    // The length must match exactly, so that the character ends at end. In C2 A0 80 the search
    // reaches C2 with len 3, but the sequence there is 2 long, so the stray 80 stops the trimming.
    return validUtf8SequenceLength(s, start) == len && isUnicodeSpace(decodeAt(s, start, len))
               ? len
               : 0;
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's bytes, so it is valid only as long as they are.
std::string_view trimSpace(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end) {
    const std::size_t len = spaceAt(s.substr(0, end), begin);
    if (len == 0) break;
    begin += len;
  }
  while (end > begin) {
    // Cutting the view at begin keeps the backward search out of the part already trimmed.
    const std::size_t len = spaceBefore(s.substr(begin, end - begin), end - begin);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

// U+FFFD takes the three-byte branch and becomes EF BF BD.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string toValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    const std::size_t len = validUtf8SequenceLength(s, i);
    if (len == 0) {
      // Advancing by one byte lets decoding resume at the very next one. A text ending in a
      // cut-off E3 80 thus gets two replacement characters, and the output can outgrow the
      // reserved size.
      appendUtf8(out, kReplacementChar);
      ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace orvask
