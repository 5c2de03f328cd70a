/*
 * Checks longPathForm against a table of inputs and their exact results.
 */
#include "shell/win32/long_path.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

TEST(LongPathForm, PrefixesOnlyLongCleanAbsolutePaths) {
  // These 200 characters alone reach the length limit, so in every case but the first the path's
  // form decides: "d:\" plus these is 203 bytes and gains the four-byte prefix, giving 207.
  const std::string deep(kLongPathFrom, 'd');
  struct Case {
    std::string path, want;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\orvask.json", "C:\\Users\\u\\orvask.json"},  // short: as it was
      {"C:\\" + deep + "\\orvask.json", "\\\\?\\C:\\" + deep + "\\orvask.json"},
      {"d:\\" + deep, "\\\\?\\d:\\" + deep},
      {"\\\\server\\share\\" + deep, "\\\\?\\UNC\\server\\share\\" + deep},
      {"\\\\?\\C:\\" + deep, "\\\\?\\C:\\" + deep},  // already long
      {"\\\\.\\pipe\\" + deep, "\\\\.\\pipe\\" + deep},
      {"relative\\" + deep, "relative\\" + deep},
      {"C:\\a\\..\\" + deep, "C:\\a\\..\\" + deep},  // the prefix would keep the ".."
      {"C:\\a/" + deep, "C:\\a/" + deep},
  };
  for (const Case& c : cases) EXPECT_EQ(longPathForm(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace orvask
