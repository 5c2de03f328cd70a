// The paste after a copy: Ctrl+V sent to the window the user was in before ours, once it is in
// front and the user's keys are up (paste_wait.hpp).
#pragma once

#include <windows.h>

#include <cstddef>

#include "base/error.hpp"

namespace orvask {

// Brings `target` to the front and sends Ctrl+V to it, then Left `caretBack` times; fails,
// sending nothing, when it does not come to the front or the user's keys stay down within
// kPasteWait. Waits on the calling thread.
[[nodiscard]] Status pasteInto(HWND target, std::size_t caretBack = 0);

}  // namespace orvask
