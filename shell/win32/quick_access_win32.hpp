// Quick access on Windows: the global key as a system hot key of the window, and the program's
// icon in the notification area, whose events come to the window as kTrayMessage. What they do in
// the app is the desktop core's; this is how the system is asked for them.
#pragma once

#include <windows.h>

#include <string>

namespace orvask {

class QuickAccessWin32 {
 public:
  static constexpr UINT kTrayMessage = WM_APP + 2;  // the icon's events
  static constexpr int kHotKeyId = 1;               // WM_HOTKEY's id for the global key

  // Window thread, once the window is there: shows the icon with `tip` as its tooltip.
  void attach(HWND window, const std::wstring& tip);
  // Window thread, as the window goes: lets the key go and removes the icon.
  void detach();

  // Registers `text` as the global key in place of the one before; "" lets it go. "" when that
  // worked (or was asked for nothing), else why not, for the page to show.
  std::string setGlobalKey(const std::string& text);
  bool keyBound() const { return !boundKey_.empty(); }
  bool trayShown() const { return icon_; }
  // The icon speaks the newer protocol of its events: a click comes as its meaning.
  bool trayVersion4() const { return version4_; }
  // Whether `msg` says the notification area was started again (explorer restarted), which
  // takes the icon with it; it is then shown again.
  bool taskbarRestarted(UINT msg);

 private:
  void showIcon();

  HWND window_ = nullptr;
  std::wstring tip_;
  std::string boundKey_;  // the key text registered now; "" when none
  bool icon_ = false;     // the icon is in the notification area
  bool version4_ = false;
  UINT taskbarCreated_ = 0;  // the message that says the notification area came back
};

}  // namespace orvask
