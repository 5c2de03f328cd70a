// The system launcher starts programs directly (arguments reach them untouched) and reaps them.
#include "app/launcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::readFile;
using orvask::testing::TempDir;

// Polls `done` for up to five seconds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(SystemLauncher, PassesArgumentsWithoutAShell) {
  TempDir dir;
  // A shell would split this at the blank, run the substitution and stop at the semicolon.
  const std::string name = dir.file("a b;$(touch pwned)*");
  ASSERT_TRUE(systemLauncher().Start("touch", {name}).has_value());
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(name); }));
  EXPECT_FALSE(std::filesystem::exists(dir.file("a")));
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST(SystemLauncher, MissingProgramIsAnError) {
  auto started = systemLauncher().Start("orvask-no-such-program", {"/tmp"});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "start orvask-no-such-program: No such file or directory");
}

TEST(SystemLauncher, FinishedChildrenAreReaped) {
  TempDir dir;
  const std::string pidFile = dir.file("pid");
  ASSERT_TRUE(systemLauncher().Start(
      "sh", {"-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", pidFile}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pidFile); }));
  const std::string pid = readFile(pidFile).substr(0, readFile(pidFile).find('\n'));
  // A finished child that nobody waits for stays behind as a zombie in /proc.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists("/proc/" + pid); }))
      << "child " << pid << " was not reaped";
}

}  // namespace
}  // namespace orvask
