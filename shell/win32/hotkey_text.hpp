// The page's key text ("<Ctrl><Alt>space") as the modifier flags and virtual key that Windows'
// global hot keys take. Plain C++ with the system's numeric values, so it is tested on any
// platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvask {

// The values of MOD_ALT, MOD_CONTROL, MOD_SHIFT and MOD_WIN.
inline constexpr std::uint32_t kHotKeyAlt = 0x1, kHotKeyControl = 0x2, kHotKeyShift = 0x4,
                               kHotKeyWin = 0x8;

struct HotKey {
  std::uint32_t modifiers = 0;  // kHotKey* flags
  std::uint32_t virtualKey = 0;
  std::string label;  // as a Windows user reads it: "Ctrl+Alt+Space"

  bool operator==(const HotKey&) const = default;
};

// Modifiers in angle brackets (Ctrl or Control or Primary, Alt, Shift, Super or Win; any case),
// then one key: a letter, a digit, F1 to F12, or space, Insert, Home, End, Page_Up, Page_Down,
// Pause. At least one of Ctrl, Alt or Super is required: a key with Shift alone would be taken
// away from typing in every other program. The error says in the user's words what is wrong.
[[nodiscard]] Result<HotKey> parseHotKey(std::string_view text);

}  // namespace orvask
