// The advice for a failed start, from the errors the shell really gives.
#include "shell/win32/startup_errors.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

TEST(StartupFailureAdvice, NamesWhatIsMissingAndWhatToDo) {
  struct Case {
    const char* error;
    std::vector<const char*> says;
  };
  // The second error holds both "WebView2Loader.dll" and "web view", so it also pins the order of
  // the two tests; the last holds neither and gets the general advice.
  const Case cases[] = {
      {"cannot load C:\\Apps\\WebView2Loader.dll: 指定されたモジュールが見つかりません。 (126)",
       {"WebView2Loader.dll が見つかりません", "C:\\Apps", "丸ごと展開"}},
      {"C:\\Apps\\WebView2Loader.dll lacks the web view's entry points",
       {"WebView2Loader.dll が壊れているか", "C:\\Apps", "インストーラーをもう一度"}},
      {"cannot create the web view's environment: アクセスが拒否されました。 (0x80070005)",
       {"WebView2 ランタイムを起動できなかった", "修復"}},
      {"cannot create the web view: (0x80004005)", {"WebView2 ランタイムを起動できなかった"}},
      {"cannot register the window class: (1410)", {"Orvask を起動できませんでした", "もう一度起動"}},
  };
  for (const Case& c : cases) {
    const auto advice = startupFailureAdvice(c.error, "C:\\Apps");
    // ASSERT rather than EXPECT, since the loop below dereferences the advice.
    ASSERT_TRUE(advice) << c.error;
    for (const char* part : c.says) EXPECT_NE(advice->find(part), std::string::npos) << *advice;
  }
}

TEST(StartupFailureAdvice, NoSecondBoxForTheRuntimeAlreadyOffered) {
  EXPECT_FALSE(startupFailureAdvice("WebView2 runtime not installed", "C:\\Apps"));
}

TEST(StartupLogEntry, OneHeadLineThenTheAdviceIndentedWithCrLf) {
  // The blank line between the two advice lines is dropped, and the line break inside the error
  // becomes a space.
  EXPECT_EQ(startupLogEntry("2027-01-03 15:00:00", "一行目\n\n二行目", "bad\nthing"),
            "2027-01-03 15:00:00 起動できませんでした: bad thing\r\n  一行目\r\n  二行目\r\n");
  // Empty advice, which reportFailedStart passes when there is none, leaves just the head line.
  EXPECT_EQ(startupLogEntry("t", "", "e"), "t 起動できませんでした: e\r\n");
}

}  // namespace
}  // namespace orvask
