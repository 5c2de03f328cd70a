// Drawing the tray model as a Win32 menu. Each item's command is its entry's index plus one, since
// a popup menu reports 0 for "nothing chosen".
#include "shell/win32/tray_menu_win32.hpp"

#include "shell/win32/host_rules.hpp"
#include "base/win32_text.hpp"

namespace orvask {

HMENU buildTrayMenu(const std::vector<TrayEntry>& entries) {
  HMENU menu = CreatePopupMenu();
  if (!menu) return nullptr;
  // A favourite's submenu, made at the first entry of its group; DestroyMenu of the menu takes
  // its submenus with it.
  HMENU submenu = nullptr;
  const std::string* group = nullptr;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TrayEntry& e = entries[i];
    HMENU into = menu;
    if (!e.group.empty()) {
      if (submenu == nullptr || *group != e.group) {
        submenu = CreatePopupMenu();
        if (!submenu) continue;
        AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(submenu),
                    win32::widen(win32MenuLabel(e.group)).c_str());
        group = &e.group;
      }
      into = submenu;
    } else {
      submenu = nullptr;
    }
    if (e.kind == TrayEntry::Kind::Separator) {
      AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    const UINT flags = MF_STRING | (e.kind == TrayEntry::Kind::Empty ? MF_GRAYED : 0);
    AppendMenuW(into, flags, i + 1, win32::widen(win32MenuLabel(e.label)).c_str());
  }
  return menu;
}

std::optional<std::size_t> trayEntryOfCommand(UINT_PTR command, std::size_t entryCount) {
  if (command == 0 || command > entryCount) return std::nullopt;
  return static_cast<std::size_t>(command - 1);
}

}  // namespace orvask
