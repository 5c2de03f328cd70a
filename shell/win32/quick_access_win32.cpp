// The hot key and the notification-area icon of the Windows window.
#include "shell/win32/quick_access_win32.hpp"

#include <shellapi.h>

#include <iterator>

#include "shell/common/key_text.hpp"
#include "shell/win32/hotkey_text.hpp"

namespace orvask {

namespace {

constexpr UINT kTrayIconId = 1;

}  // namespace

void QuickAccessWin32::attach(HWND w, const std::wstring& tooltip) {
  window_ = w;
  tip_ = tooltip;
  taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
  showIcon();
}

void QuickAccessWin32::detach() {
  if (!boundKey_.empty()) UnregisterHotKey(window_, kHotKeyId);
  boundKey_.clear();
  if (icon_) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window_;
    data.uID = kTrayIconId;
    Shell_NotifyIconW(NIM_DELETE, &data);
    icon_ = false;
  }
}

namespace {

// Whether another top-level window of our window's class is open (another process's, or ours).
bool otherWindowOpen(HWND ours) {
  wchar_t cls[64];
  if (GetClassNameW(ours, cls, static_cast<int>(std::size(cls))) == 0) return false;
  for (HWND w = FindWindowExW(nullptr, nullptr, cls, nullptr); w != nullptr;
       w = FindWindowExW(nullptr, w, cls, nullptr)) {
    if (w != ours) return true;
  }
  return false;
}

}  // namespace

std::string QuickAccessWin32::setGlobalKey(const std::string& text) {
  if (text == boundKey_) return "";
  if (!boundKey_.empty()) {
    UnregisterHotKey(window_, kHotKeyId);
    boundKey_.clear();
  }
  if (text.empty()) return "";
  auto key = parseHotKey(text);
  if (!key) return key.error().message();
  if (!RegisterHotKey(window_, kHotKeyId, key->modifiers | MOD_NOREPEAT, key->virtualKey)) {
    // The page shows why; the system's code adds nothing a user could act on. Another window
    // of the app most likely holds the key, the preferences being shared.
    return keyTakenMessage(key->label, otherWindowOpen(window_));
  }
  boundKey_ = text;
  return "";
}

bool QuickAccessWin32::taskbarRestarted(UINT msg) {
  if (taskbarCreated_ == 0 || msg != taskbarCreated_) return false;
  icon_ = false;
  showIcon();
  return true;
}

void QuickAccessWin32::showIcon() {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window_;
  data.uID = kTrayIconId;
  // Under version 4 the tooltip shows only when asked for.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  if (!data.hIcon) data.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wcsncpy(data.szTip, tip_.c_str(), std::size(data.szTip) - 1);
  icon_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (icon_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    version4_ = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
  }
}

}  // namespace orvask
