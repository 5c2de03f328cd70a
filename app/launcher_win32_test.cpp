// The Windows launcher quotes each argument so that the program gets exactly the arguments given,
// with paths in backslashes, and does not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/launcher.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::readFile;
using orvask::testing::TempDir;

bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SystemLauncher, QuotesEachArgumentWhole) {
  TempDir dir;
  const std::string out = dir.file("args.txt");
  // Blanks, quotes and backslashes before a quote or at the end are what naive quoting breaks;
  // the empty argument must survive as one.
  const std::vector<std::string> args = {out,       "a b",    "say \"hi\"", "C:/日本/フォルダ",
                                         "trail\\", "x\\\"y", "",           "%PATH%&|<>^"};
  ASSERT_TRUE(systemLauncher().Start(ORVASK_PRINT_ARGS, args).has_value());
  ASSERT_TRUE(eventually([&] { return readFile(out) != "<missing>"; }));
  std::string want;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string a = args[i];
    for (char& c : a) {
      if (c == '/') c = '\\';  // paths reach Windows programs in backslashes
    }
    want.append(a).push_back('\n');
  }
  EXPECT_EQ(readFile(out), want);
}

TEST(SystemLauncher, MissingProgramIsAnError) {
  auto started = systemLauncher().Start("orvask-no-such-program", {"C:\\"});
  ASSERT_FALSE(started.has_value());
  EXPECT_TRUE(started.error().isNotFound()) << started.error().message();
  EXPECT_EQ(started.error().message().rfind("start orvask-no-such-program: ", 0), 0u);
}

}  // namespace
}  // namespace orvask
