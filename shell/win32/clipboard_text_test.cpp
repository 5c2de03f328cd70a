/*
 * Runs withWindowsLineEnds over a table of texts and expected results, from empty and Japanese
 * text to mixed line ends.
 */
#include "shell/win32/clipboard_text.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

TEST(WithWindowsLineEnds, EndsEveryLineWithCrLfOnce) {
  struct Case {
    std::string_view text, want;
  };
  // A leading LF has no byte before it to look at; in CR CR LF the second CR already pairs with
  // the LF.
  const Case cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"お疲れさまです。\n明日も", "お疲れさまです。\r\n明日も"},
      {"\nlead and trail\n", "\r\nlead and trail\r\n"},
      {"blank\n\nline", "blank\r\n\r\nline"},
      {"already\r\nwindows", "already\r\nwindows"},  // never CR CR LF
      {"mixed\r\nand\nbare", "mixed\r\nand\r\nbare"},
      {"lone\rcr", "lone\rcr"},
      {"cr then\r\r\nlf", "cr then\r\r\nlf"},
  };
  for (const Case& c : cases) EXPECT_EQ(withWindowsLineEnds(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace orvask
