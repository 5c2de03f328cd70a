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

// Length of the well-formed UTF-8 sequence starting at s[i] (s[i] >= 0x80), or 0 when it is not
// well formed (overlong, surrogate, beyond U+10FFFF, truncated, stray continuation byte).
std::size_t validUtf8SequenceLength(std::string_view s, std::size_t i);

void appendUtf8(std::string& out, char32_t c);

// Copies s, replacing each byte that does not start a well-formed sequence by U+FFFD.
std::string toValidUtf8(std::string_view s);

}  // namespace orvask
