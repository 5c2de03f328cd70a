// UTF-8 helpers shared by the JSON reader, the writer and the store's trimming rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvask {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// True for every code point with the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// Removes leading and trailing Unicode white space. Bytes that are not valid UTF-8 are not space.
std::string_view trimSpace(std::string_view s);

// Length of the well-formed UTF-8 sequence starting at p[i] (p[i] >= 0x80) in a text of n bytes,
// or 0 when it is not well formed (overlong, surrogate, beyond U+10FFFF, truncated, stray
// continuation byte). Inline: the reader and the writer call it for every non-ASCII character.
inline std::size_t validUtf8SequenceLength(const unsigned char* p, std::size_t i, std::size_t n) {
  const unsigned b0 = p[i];
  auto cont = [&](std::size_t k) { return (p[i + k] & 0xC0) == 0x80; };
  if (b0 < 0xC2) return 0;
  if (b0 < 0xE0) return i + 1 < n && cont(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (i + 2 >= n || !cont(1) || !cont(2)) return 0;
    // E0 needs A0..BF (no overlongs); ED needs 80..9F (no surrogates).
    const unsigned b1 = p[i + 1];
    if (b0 == 0xE0 ? b1 < 0xA0 : b0 == 0xED && b1 > 0x9F) return 0;
    return 3;
  }
  if (b0 < 0xF5) {
    if (i + 3 >= n || !cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 needs 90..BF (no overlongs); F4 needs 80..8F (nothing beyond U+10FFFF).
    const unsigned b1 = p[i + 1];
    if (b0 == 0xF0 ? b1 < 0x90 : b0 == 0xF4 && b1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}
inline std::size_t validUtf8SequenceLength(std::string_view s, std::size_t i) {
  return validUtf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data()), i, s.size());
}

void appendUtf8(std::string& out, char32_t c);

// The ASCII bytes that end a run of text copied as it is, besides the controls below U+0020 that
// always do: for the reader '"' and '\\'; for the writer also '<', '>', '&', and the lead byte 0xE2
// (which U+2028 and U+2029 start with).
enum class RunStops { Reader, Writer };

// Skips whole 16-byte blocks of p[i, n) that hold only bytes of a plain run (ASCII other than the
// stops, and well-formed UTF-8 sequences), with SIMD where the processor has it. Gives a position
// at the start of a character, no further than the end of the run and possibly short of it (at
// worst `i`): callers go on byte by byte from there.
std::size_t skipPlainBlocks(const unsigned char* p, std::size_t i, std::size_t n, RunStops stops);

// True when all of s is well-formed UTF-8 (in the sense of validUtf8SequenceLength). With SIMD
// where the processor has it, at several bytes per cycle.
bool isValidUtf8(std::string_view s);

// `s` as texts are compared when they must count as one (tags): full-width Latin letters,
// digits and signs as their ASCII forms, half-width katakana as full width, katakana as
// hiragana, ASCII letters in lower case. The page's search folds the same way (by NFKC, of
// which this is the part that typed tags meet). Bytes that are not valid UTF-8 stay as they are.
std::string foldForComparison(std::string_view s);

// Copies s, replacing each byte that does not start a well-formed sequence by U+FFFD.
std::string toValidUtf8(std::string_view s);

}  // namespace orvask
