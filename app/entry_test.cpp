// The process entry: the window settings, startup handed to the shell, and the exit status.
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/testing/test_shell.hpp"
#include "store/testing/fakes.hpp"
#include "store/testing/temp_dir.hpp"

namespace orvask {
namespace {

using orvask::testing::TempDir;
using orvask::testing::TestShell;

constexpr PageFile kPage[] = {{"index.html", "text/html; charset=utf-8", "<p>x</p>"}};

TEST(Entry, SettingsOfTheMainWindow) {
  App app;
  const ShellSettings s = appShellSettings(app, kPage, "default-src 'none'");
  EXPECT_EQ(s.title, "Orvask");
  EXPECT_EQ(s.width, 960);
  EXPECT_EQ(s.height, 720);
  EXPECT_EQ(s.minWidth, 640);
  EXPECT_EQ(s.minHeight, 500);
  EXPECT_EQ(s.background.r, 0xF4);
  EXPECT_EQ(s.background.g, 0xF6);
  EXPECT_EQ(s.background.b, 0xF9);
  EXPECT_EQ(s.background.a, 255);
  ASSERT_EQ(s.pageFiles.size(), 1u);
  EXPECT_EQ(s.pageFiles.data(), kPage);
  EXPECT_EQ(s.contentSecurityPolicy, "default-src 'none'");
  EXPECT_EQ(s.bound, &app);
  EXPECT_TRUE(static_cast<bool>(s.startup));
}

TEST(Entry, NormalCloseExitsZeroAfterStartupRan) {
  TempDir dir;
  TestShell shell;
  App app{AppEnvironment{.env = orvask::testing::configFolderOnly(dir.path())}};
  std::ostringstream err;
  EXPECT_EQ(runApp(shell, app, kPage, "", err), 0);
  EXPECT_EQ(err.str(), "");
  // startup recorded the shell as the context: a copy now reaches its clipboard.
  ASSERT_TRUE(app.CopySnippet("sample-ack").has_value());
  EXPECT_EQ(shell.clipboard(), "承知いたしました。こちらで確認のうえ、追ってご連絡いたします。");
}

// A shell that serves a call before its start-up callback has had its turn, as every shell may:
// its start-up runs beside the first requests.
class CallsFirstShell final : public TestShell {
 public:
  Status Run(const ShellSettings& settings) override {
    copied = settings.bound->CopySnippet("sample-ack");
    return TestShell::Run(settings);
  }
  Result<Snippet> copied = std::unexpected(Error("not called"));
};

TEST(Entry, ACopyBeforeStartupRanStillReachesTheClipboard) {
  TempDir dir;
  CallsFirstShell shell;
  App app{AppEnvironment{.env = orvask::testing::configFolderOnly(dir.path())}};
  std::ostringstream err;
  EXPECT_EQ(runApp(shell, app, kPage, "", err), 0);
  ASSERT_TRUE(shell.copied.has_value()) << shell.copied.error().message();
  EXPECT_EQ(shell.clipboard(), "承知いたしました。こちらで確認のうえ、追ってご連絡いたします。");
}

TEST(Entry, FailedRunWritesTheErrorAndExitsOne) {
  TestShell shell;
  shell.failRun("WebKit could not start");
  App app;
  std::ostringstream err;
  EXPECT_EQ(runApp(shell, app, kPage, "", err), 1);
  EXPECT_EQ(err.str(), "Error: WebKit could not start\n");
}

}  // namespace
}  // namespace orvask
