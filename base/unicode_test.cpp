// The whole-text UTF-8 check against the per-sequence rule, with every kind of fault placed at
// every position around the block boundaries of the SIMD paths.
#include <gtest/gtest.h>

#include <string>

#include "base/unicode.hpp"

namespace orvask {
namespace {

bool validBySequences(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (const std::size_t len = validUtf8SequenceLength(s, i); len != 0) {
      i += len;
    } else {
      return false;
    }
  }
  return true;
}

TEST(IsValidUtf8, AgreesWithTheSequenceRuleAnywhere) {
  const std::string pieces[] = {
      "",
      "\xC2\x80",          // smallest two-byte
      "\xDF\xBF",          // largest two-byte
      "\xE3\x81\x82",      // あ
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x9F\x98\x80",  // 😀
      "\xF4\x8F\xBF\xBF",  // U+10FFFF
      "\x80",              // stray continuation
      "\xBF\xBF",
      "\xC0\xAF",  // overlong two-byte
      "\xC1\xBF",
      "\xE0\x9F\xBF",      // overlong three-byte
      "\xF0\x8F\xBF\xBF",  // overlong four-byte
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFF",
      "\xE3\x81",  // cut short
      "\xF0\x9F\x98",
      "\xC3",
      "\xE3\x81\x82\x82",  // one continuation too many
      std::string("\0", 1),
  };
  for (const std::string& filler : {std::string("a"), std::string("\xE3\x81\x82")}) {
    for (const std::string& piece : pieces) {
      for (std::size_t before = 0; before < 70; ++before) {
        for (std::size_t after : {0, 1, 2, 3, 40}) {
          std::string s;
          for (std::size_t k = 0; k < before; ++k) s += filler;
          s += piece;
          for (std::size_t k = 0; k < after; ++k) s += filler;
          ASSERT_EQ(isValidUtf8(s), validBySequences(s))
              << "piece of " << piece.size() << " bytes after " << before << " and before " << after
              << " fillers of " << filler.size() << " bytes";
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvask
