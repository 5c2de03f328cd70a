// The clipboard writer: the text that other programs read back, and how long it waits for a
// clipboard that someone else holds open.
#include "shell/win32/clipboard_win32.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/win32_text.hpp"

namespace orvask::win32 {
namespace {

// What a program pasting Unicode text gets, as UTF-8.
std::string clipboardText() {
  if (!::OpenClipboard(nullptr)) return "<cannot open the clipboard>";
  std::string out = "<no Unicode text>";
  if (HANDLE h = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* p = static_cast<const wchar_t*>(::GlobalLock(h))) {
      out = narrow(p);
      ::GlobalUnlock(h);
    }
  }
  ::CloseClipboard();
  return out;
}

// Holds the clipboard open on a thread of its own for `hold`, as a slow clipboard reader would.
class Holder {
 public:
  explicit Holder(std::chrono::milliseconds hold) {
    std::promise<bool> opened;
    auto isOpen = opened.get_future();
    thread_ = std::thread([hold, &opened] {
      const bool ok = ::OpenClipboard(nullptr);
      opened.set_value(ok);
      std::this_thread::sleep_for(hold);
      if (ok) ::CloseClipboard();
    });
    open_ = isOpen.get();
  }
  ~Holder() { thread_.join(); }
  bool open() const { return open_; }

 private:
  std::thread thread_;
  bool open_ = false;
};

TEST(SystemClipboard, PutsTheTextThereAsUnicode) {
  struct Case {
    std::string_view text, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"お疲れさまです。\n明日もよろしくお願いします",
       "お疲れさまです。\r\n明日もよろしくお願いします"},
      {"\xF0\x9F\x98\x80 and \xF0\xA0\xAE\xB7", "\xF0\x9F\x98\x80 and \xF0\xA0\xAE\xB7"},  // pairs
      {"a\r\nb\tc", "a\r\nb\tc"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},  // not UTF-8: the replacement character
      {"", ""},
  };
  SystemClipboard clipboard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(clipboard.SetText(c.text).has_value());
    EXPECT_EQ(clipboardText(), c.want);
    // And read back as a copy that pastes the clipboard reads it.
    EXPECT_EQ(clipboard.Text().value_or("<failed>"), c.want);
  }
  // A clipboard with no text reads as empty.
  ASSERT_TRUE(::OpenClipboard(nullptr));
  ::EmptyClipboard();
  ::CloseClipboard();
  EXPECT_EQ(clipboard.Text().value_or("<failed>"), "");
}

TEST(SystemClipboard, UsesTheOwnerWindowWhenGivenOne) {
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  SystemClipboard clipboard(window);
  ASSERT_TRUE(clipboard.SetText("定型文").has_value());
  EXPECT_EQ(::GetClipboardOwner(), window);
  EXPECT_EQ(clipboardText(), "定型文");
  ::DestroyWindow(window);
}

TEST(SystemClipboard, WaitsForAHolderThatLetsGoWithinTheWait) {
  SystemClipboard clipboard;
  ASSERT_TRUE(clipboard.SetText("before").has_value());
  Holder holder(std::chrono::milliseconds(300));
  ASSERT_TRUE(holder.open());
  auto set = clipboard.SetText("after");
  ASSERT_TRUE(set.has_value()) << set.error().message();
  EXPECT_EQ(clipboardText(), "after");
}

TEST(SystemClipboard, GivesUpAfterTheWaitAndLeavesTheContent) {
  SystemClipboard clipboard;
  ASSERT_TRUE(clipboard.SetText("kept").has_value());
  {
    Holder holder(std::chrono::milliseconds(2500));
    ASSERT_TRUE(holder.open());
    const auto started = std::chrono::steady_clock::now();
    auto set = clipboard.SetText("lost");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(set.error().message().starts_with("the clipboard is in use by another program"))
        << set.error().message();
    // It tried for the whole wait, and did not wait for the holder beyond it.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(2400));
  }
  EXPECT_EQ(clipboardText(), "kept");
}

}  // namespace
}  // namespace orvask::win32
