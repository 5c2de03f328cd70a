// The notification-area icon's menu as a Win32 popup menu, drawn from the shared tray model.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "shell/common/tray_menu.hpp"

namespace orvask {

// A popup menu with one item per entry, in order: separators as separators, the "no favourites"
// line greyed. The caller destroys it. Null when the system cannot make one.
HMENU buildTrayMenu(const std::vector<TrayEntry>& entries);

// The entry that a command chosen from that menu stands for; none for 0 (nothing chosen) or a
// command the menu does not have.
std::optional<std::size_t> trayEntryOfCommand(UINT_PTR command, std::size_t entryCount);

}  // namespace orvask
