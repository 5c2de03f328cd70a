/*
 * Pastes into another window by sending it synthetic key events. pasteInto asks for the switch to
 * that window, then lets waitForPasteTarget poll a SystemPasteProbe. Both timeout results return
 * before a key is queued; otherwise the whole sequence goes out in one SendInput call.
 */
#include "shell/win32/paste_win32.hpp"

#include <vector>

#include "shell/win32/paste_wait.hpp"
#include "base/win32_text.hpp"

namespace orvask {

namespace {

// GA_ROOTOWNER follows owners as well as parents, so a dialog in front counts as the window that
// owns it.
HWND rootOf(HWND w) { return w ? GetAncestor(w, GA_ROOTOWNER) : nullptr; }

class SystemPasteProbe final : public PasteProbe {
 public:
  explicit SystemPasteProbe(HWND target) : target_(target), root_(rootOf(target)) {}
  bool targetInFront() override {
    HWND front = GetForegroundWindow();
    return front && (front == target_ || rootOf(front) == root_);
  }
  bool keysHeld() override {
    for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU, VK_LWIN, VK_RWIN, VK_RETURN}) {
      // The high bit says the key is down now; the low bits are ignored.
      if (GetAsyncKeyState(key) & 0x8000) return true;
    }
    return false;
  }
  void wait(std::chrono::milliseconds d) override { Sleep(static_cast<DWORD>(d.count())); }

 private:
  HWND target_, root_;
};

}  // namespace

Status pasteInto(HWND target, std::size_t caretBack) {
  SetForegroundWindow(target);
  SystemPasteProbe probe(target);
  switch (waitForPasteTarget(probe)) {
    case PasteReadiness::NotInFront:
      return fail("no paste: the window to paste into did not come to the front");
    case PasteReadiness::KeysHeld:
      return fail("no paste: keys were still held down");
    case PasteReadiness::Ready:
      break;
  }
  std::vector<INPUT> keys;
  auto key = [&keys](WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    keys.push_back(in);
  };
  key(VK_CONTROL, false);
  key('V', false);
  key('V', true);
  key(VK_CONTROL, true);
  // In the same batch: the target pastes the clipboard's text as it handles Ctrl+V, before it
  // reads the keys after it.
  for (std::size_t i = 0; i < caretBack; ++i) {
    key(VK_LEFT, false);
    key(VK_LEFT, true);
  }
  // SendInput returns how many events it inserted, so a partial send is an error too: with
  // caretBack 2 the count must be 4 + 4 = 8.
  if (SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT)) != keys.size()) {
    return std::unexpected(win32::lastError("cannot send the paste", ""));
  }
  return {};
}

}  // namespace orvask
