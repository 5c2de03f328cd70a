// The Windows window's answers to the page's requests, its navigation rule and its storage folder.
#include "shell/win32/host_rules.hpp"

#include <gtest/gtest.h>

#include <map>

namespace orvask {
namespace {

// Runs the window's rules on a small made-up page, policy and set of URLs, paths, labels and
// times, with no web view or real clock involved. Most tests walk a table of inputs and expected
// results, and name the failing input through a trace or message. The request tests share the
// files and policy below; the restart test instead makes its calls in sequence, since each answer
// depends on the ones before it.
const PageFile kFiles[] = {
    {"assets/app.css", "text/css; charset=utf-8", "body{}"},
    {"assets/app.js", "text/javascript; charset=utf-8", "export{}"},
    {"index.html", "text/html; charset=utf-8", "<!doctype html>"},
};
// A short policy is enough: the rules pass the text through unchanged, and the tests look for
// exactly this text in the header.
constexpr std::string_view kPolicy = "default-src 'self'";

// As a map, the headers compare without regard to their order; the order is pinned separately by
// the headerText check.
std::map<std::string, std::string> headersOf(const PageResponse& r) {
  return {r.headers.begin(), r.headers.end()};
}

// The body is compared along with the status, so a row fails if the wrong file is served under a
// 200. The bare origin and "/" both have to lead to index.html, while "..", "%2e", a doubled slash
// or other capitals must not be resolved into a name that exists.
TEST(PageRequests, ServeOnlyEmbeddedFilesOnThePageOrigin) {
  struct Case {
    std::string_view url;
    int status;
    std::string_view body;
  };
  const Case cases[] = {
      {"https://orvask.invalid/", 200, "<!doctype html>"},
      {"https://orvask.invalid", 200, "<!doctype html>"},
      {"https://orvask.invalid/index.html?x=1#top", 200, "<!doctype html>"},
      {"https://orvask.invalid/assets/app.js", 200, "export{}"},
      {"https://orvask.invalid/assets/app.css#x", 200, "body{}"},
      // Names that are not exactly an embedded path find nothing.
      {"https://orvask.invalid/assets/missing.js", 404, "not found\n"},
      {"https://orvask.invalid/assets/../index.html", 404, "not found\n"},
      {"https://orvask.invalid/assets/app%2ejs", 404, "not found\n"},
      {"https://orvask.invalid//index.html", 404, "not found\n"},
      {"https://orvask.invalid/INDEX.HTML", 404, "not found\n"},
      // Other origins, however close, are never answered with the page.
      {"https://orvask.invalid.example/index.html", 404, "not found\n"},
      {"https://orvask.invalid:8443/", 404, "not found\n"},
      {"http://orvask.invalid/", 404, "not found\n"},
      {"https://user@orvask.invalid/", 404, "not found\n"},
      {"https://example.com/", 404, "not found\n"},
      {"", 404, "not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const PageResponse r = pageResponse(kFiles, kPolicy, "GET", c.url);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

// Covers a served file and a refused URL, because the policy and nosniff have to be on both.
TEST(PageRequests, EveryAnswerCarriesThePolicyNosniffAndItsType) {
  const PageResponse js =
      pageResponse(kFiles, kPolicy, "GET", "https://orvask.invalid/assets/app.js");
  const std::map<std::string, std::string> want = {
      {"Content-Type", "text/javascript; charset=utf-8"},
      {"Content-Security-Policy", "default-src 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
  };
  // The whole map is compared, so an extra header fails here as much as a missing one.
  EXPECT_EQ(headersOf(js), want);
  EXPECT_EQ(js.reason, "OK");
  // CR LF stands between the headers only, with none after the last.
  EXPECT_EQ(js.headerText(),
            "Content-Type: text/javascript; charset=utf-8\r\n"
            "Content-Security-Policy: default-src 'self'\r\n"
            "X-Content-Type-Options: nosniff\r\nCache-Control: no-store");

  // A foreign origin takes the 404 path, where the type is that of the short error text and not of
  // a page file.
  const PageResponse missing = pageResponse(kFiles, kPolicy, "GET", "https://example.com/x");
  EXPECT_EQ(headersOf(missing).at("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(headersOf(missing).at("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(headersOf(missing).at("Content-Security-Policy"), "default-src 'self'");
}

// The URL is valid throughout, so the method alone decides the status. "get" is among the refused
// ones because methods are matched by case, and the empty method shows that a missing one does not
// pass as GET.
TEST(PageRequests, OnlyGetAndHeadAreAnswered) {
  EXPECT_EQ(pageResponse(kFiles, kPolicy, "HEAD", "https://orvask.invalid/").status, 200);
  for (std::string_view method : {"POST", "PUT", "DELETE", "get", ""}) {
    SCOPED_TRACE(method);
    const PageResponse r = pageResponse(kFiles, kPolicy, method, "https://orvask.invalid/");
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(headersOf(r).at("X-Content-Type-Options"), "nosniff");
  }
}

// A URL has to pass both steps, the origin check and the rule for paths: the script and the
// missing name fail on the path, the rows below them on the origin.
TEST(Navigation, OnlyThePageDocumentMayLoad) {
  struct Case {
    std::string_view url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://orvask.invalid/", true},
      {"https://orvask.invalid/index.html", true},
      {"https://orvask.invalid/?q#frag", true},
      // A part of the page opened on its own would replace the app with its text.
      {"https://orvask.invalid/assets/app.js", false},
      {"https://orvask.invalid/missing", false},
      {"https://example.com/", false},
      {"https://orvask.invalid.example/", false},
      {"file:///C:/Windows/win.ini", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mayNavigateToUrl(c.url), c.allowed);
  }
  // isPageUrl asks for the origin alone, so it accepts the script's URL that the navigation rule
  // refuses above.
  EXPECT_TRUE(isPageUrl("https://orvask.invalid/assets/app.js"));
  EXPECT_FALSE(isPageUrl("https://example.com/"));
}

// The rows cover a plain path, a roaming folder with a trailing backslash that must not be
// doubled, an executable path with forward slashes, a bare file name, and a path with no file
// name, which falls back to "orvask.exe".
TEST(WebViewStorage, FolderIsNamedAfterTheExecutableInsideRoaming) {
  struct Case {
    std::string_view roaming, exe, want;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\AppData\\Roaming", "C:\\Apps\\Orvask\\orvask.exe",
       "C:\\Users\\u\\AppData\\Roaming\\orvask.exe"},
      {"C:\\Users\\u\\AppData\\Roaming\\", "D:/portable/オルヴァスク.exe",
       "C:\\Users\\u\\AppData\\Roaming\\オルヴァスク.exe"},
      {"C:\\Roaming", "orvask-dev.exe", "C:\\Roaming\\orvask-dev.exe"},
      {"C:\\Roaming", "C:\\odd\\", "C:\\Roaming\\orvask.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exe);
    EXPECT_EQ(webViewDataFolder(c.roaming, c.exe), c.want);
  }
}

// Each ASCII ampersand is doubled on its own, so "&&" comes out as four, while the full-width one
// is left as it is. An underscore at the very end has no character to mark and stays an
// underscore.
TEST(Win32MenuLabel, TurnsTheTrayMnemonicsIntoTheMenuOnes) {
  const std::pair<std::string, std::string> cases[] = {
      {"表示", "表示"},
      {"_Quit", "&Quit"},
      {"snake__case", "snake_case"},
      {"Q&A ＆ R&&D", "Q&&A ＆ R&&&&D"},
      {"trailing_", "trailing_"},
      {"a___b", "a_&b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(win32MenuLabel(in), want) << in;
}

// Times are passed in, so a minute's wait costs the test nothing.
TEST(PageRestarts, ReloadsAFewTimesInARowThenCountsAfreshOnceThePageRan) {
  using namespace std::chrono_literals;
  PageRestarts r;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  // The first three deaths, five seconds apart, use up kMaxInARow.
  EXPECT_TRUE(r.shouldReload(t0));
  EXPECT_TRUE(r.shouldReload(t0 + 5s));
  EXPECT_TRUE(r.shouldReload(t0 + 10s));
  EXPECT_FALSE(r.shouldReload(t0 + 15s));  // dies as soon as it loads: left down
  // Being refused again must not push back the moment from which the page counts as settled.
  EXPECT_FALSE(r.shouldReload(t0 + 20s));
  // The last reload was refused, so nothing ran since t0 + 10s; a minute later a death is new.
  EXPECT_TRUE(r.shouldReload(t0 + 10s + PageRestarts::kSettled));
  // The count began again at one with the call before, so this is the second in a row; had it
  // stayed at three, this call would be refused.
  EXPECT_TRUE(r.shouldReload(t0 + 10s + PageRestarts::kSettled + 1s));
}

}  // namespace
}  // namespace orvask
