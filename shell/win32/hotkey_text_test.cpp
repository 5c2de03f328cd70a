// The page's key texts read as Windows hot keys, and the texts that must be refused.
#include "shell/win32/hotkey_text.hpp"

#include <gtest/gtest.h>

namespace orvask {
namespace {

// Runs parseHotKey over two tables: texts it must accept, with the flags, key and label expected,
// and texts it must refuse, with the full message. The aliases, mixed case and swapped modifiers
// in the first table have to end in the same flags and label order as the plain spelling.
TEST(HotKeyText, ReadsTheKeysThePageCanSend) {
  struct Case {
    std::string text;
    std::uint32_t modifiers, vk;
    std::string label;
  };
  const Case cases[] = {
      {"<Ctrl><Alt>space", kHotKeyControl | kHotKeyAlt, 0x20, "Ctrl+Alt+Space"},
      {"<Ctrl><Shift>k", kHotKeyControl | kHotKeyShift, 'K', "Ctrl+Shift+K"},
      {"<Alt>7", kHotKeyAlt, '7', "Alt+7"},
      {"<Super>F12", kHotKeyWin, 0x7B, "Win+F12"},
      {"<Ctrl>F1", kHotKeyControl, 0x70, "Ctrl+F1"},
      {"<Ctrl><Alt>Page_Down", kHotKeyControl | kHotKeyAlt, 0x22, "Ctrl+Alt+PageDown"},
      {"<Control><alt>Insert", kHotKeyControl | kHotKeyAlt, 0x2D, "Ctrl+Alt+Insert"},
      {"<Primary>Pause", kHotKeyControl, 0x13, "Ctrl+Pause"},
      {"<Alt><Ctrl>SPACE", kHotKeyControl | kHotKeyAlt, 0x20, "Ctrl+Alt+Space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = parseHotKey(c.text);
    // ASSERT ends the test here, before the lines below read a key that does not exist.
    ASSERT_TRUE(key.has_value()) << key.error().message();
    EXPECT_EQ(key->modifiers, c.modifiers);
    EXPECT_EQ(key->virtualKey, c.vk);
    EXPECT_EQ(key->label, c.label);
  }
}

TEST(HotKeyText, RefusesWhatIsNoUsableKey) {
  struct Case {
    std::string text, message;
  };
  // All but the last two fail as unreadable; "a" and "<Shift>space" name a real key and fail only
  // for want of a modifier.
  const Case cases[] = {
      {"<Ctrl><Alt>", "呼び出しキー「<Ctrl><Alt>」を読み取れません"},
      {"<Ctrl", "呼び出しキー「<Ctrl」を読み取れません"},
      {"<Hyper>a", "呼び出しキー「<Hyper>a」を読み取れません"},
      {"<Ctrl>F13", "呼び出しキー「<Ctrl>F13」を読み取れません"},
      {"<Ctrl>F0", "呼び出しキー「<Ctrl>F0」を読み取れません"},
      {"<Ctrl>F01", "呼び出しキー「<Ctrl>F01」を読み取れません"},
      {"<Ctrl>ab", "呼び出しキー「<Ctrl>ab」を読み取れません"},
      {"<Ctrl>é", "呼び出しキー「<Ctrl>é」を読み取れません"},
      {"<Ctrl>space<Alt>", "呼び出しキー「<Ctrl>space<Alt>」を読み取れません"},
      {"a", "呼び出しキー「a」には Ctrl・Alt・Win のどれかを含めてください"},
      {"<Shift>space", "呼び出しキー「<Shift>space」には Ctrl・Alt・Win のどれかを含めてください"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto key = parseHotKey(c.text);
    ASSERT_FALSE(key.has_value());
    // The whole message is compared, so the text must be quoted just as it was given.
    EXPECT_EQ(key.error().message(), c.message);
  }
}

}  // namespace
}  // namespace orvask
