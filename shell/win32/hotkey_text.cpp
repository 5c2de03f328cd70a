// Reading the page's key text into a Windows hot key.
#include "shell/win32/hotkey_text.hpp"

#include <array>
#include <cctype>

namespace orvask {

namespace {

// Reads a key text from left to right: bracketed modifiers are taken off the front, what remains
// has to be exactly one key, and the label is then built from the flags and not from the text.
// Matching is done on lower-case copies made by the helper below, while errors quote the text as
// it came in. The first thing that cannot be read ends the parse with an error.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Named {
  std::string_view name;  // lower case
  std::uint32_t vk;
  std::string_view label;
};

// No entry may have the key value 0, which parseHotKey takes to mean that no key was found.
constexpr std::array<Named, 7> kNamedKeys = {{
    {"space", 0x20, "Space"},
    {"insert", 0x2D, "Insert"},
    {"home", 0x24, "Home"},
    {"end", 0x23, "End"},
    {"page_up", 0x21, "PageUp"},
    {"page_down", 0x22, "PageDown"},
    {"pause", 0x13, "Pause"},
}};

Error unreadable(std::string_view text) {
  return Error("呼び出しキー「" + std::string(text) + "」を読み取れません");
}

}  // namespace

Result<HotKey> parseHotKey(std::string_view text) {
  HotKey key;
  std::string_view rest = text;
  // Modifiers count only in front of the key: in "<Ctrl>space<Alt>" the rest is "space<Alt>",
  // which matches no key.
  while (!rest.empty() && rest.front() == '<') {
    const std::size_t close = rest.find('>');
    if (close == std::string_view::npos) return std::unexpected(unreadable(text));
    const std::string mod = lower(rest.substr(1, close - 1));
    if (mod == "ctrl" || mod == "control" || mod == "primary") {
      // Flags are OR-ed, so a modifier given twice or under two names counts once.
      key.modifiers |= kHotKeyControl;
    } else if (mod == "alt") {
      key.modifiers |= kHotKeyAlt;
    } else if (mod == "shift") {
      key.modifiers |= kHotKeyShift;
    } else if (mod == "super" || mod == "win") {
      key.modifiers |= kHotKeyWin;
    } else {
      return std::unexpected(unreadable(text));
    }
    rest.remove_prefix(close + 1);
  }

  const std::string name = lower(rest);
  std::string keyLabel;
  // The size is in bytes, so a UTF-8 "é" has two and is no letter here; a lone "f" is the letter
  // key, not a function key.
  if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0]))) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    key.virtualKey = static_cast<unsigned char>(c);  // 'A'..'Z' and '0'..'9' are their own keys
    keyLabel = std::string(1, c);
  } else if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
             std::isdigit(static_cast<unsigned char>(name[1])) &&
             (name.size() == 2 || std::isdigit(static_cast<unsigned char>(name[2])))) {
    // One or two digits are certain here, so stoi can neither throw nor overflow.
    const int n = std::stoi(name.substr(1));
    // "f01" would also give 1, so a leading zero is looked for in the text itself.
    if (n < 1 || n > 12 || name[1] == '0') return std::unexpected(unreadable(text));
    key.virtualKey = 0x70 + static_cast<std::uint32_t>(n - 1);  // VK_F1 onwards
    keyLabel = "F" + std::to_string(n);
  } else {
    for (const Named& k : kNamedKeys) {
      if (name == k.name) {
        key.virtualKey = k.vk;
        keyLabel = std::string(k.label);
      }
    }
  }
  // Catches an empty name, as in "<Ctrl><Alt>", as well as an unknown one.
  if (key.virtualKey == 0) return std::unexpected(unreadable(text));
  // Shift is left out of the mask, so it does not count by itself. An unreadable key has already
  // been reported by now.
  if ((key.modifiers & (kHotKeyControl | kHotKeyAlt | kHotKeyWin)) == 0) {
    return std::unexpected(Error("呼び出しキー「" + std::string(text) +
                                 "」には Ctrl・Alt・Win のどれかを含めてください"));
  }

  // The order is fixed: "<Alt><Ctrl>SPACE" also reads "Ctrl+Alt+Space".
  if (key.modifiers & kHotKeyControl) key.label += "Ctrl+";
  if (key.modifiers & kHotKeyAlt) key.label += "Alt+";
  if (key.modifiers & kHotKeyShift) key.label += "Shift+";
  if (key.modifiers & kHotKeyWin) key.label += "Win+";
  key.label += keyLabel;
  return key;
}

}  // namespace orvask
