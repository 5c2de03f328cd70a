// The window's clipboard and common file dialogs, from the Windows shell's own pieces.
#include "shell/win32/desktop_services.hpp"

#include "shell/win32/clipboard_win32.hpp"
#include "shell/win32/file_dialogs_win32.hpp"

namespace orvask {
namespace {

class SystemServices final : public DesktopServices {
 public:
  Status SetClipboardText(std::string_view text) override { return clipboard_.SetText(text); }
  Result<std::string> ClipboardText() override { return clipboard_.Text(); }
  Result<std::string> SaveFileDialog(HWND owner, const DialogOptions& options) override {
    return win32::SystemFileDialogs(owner).Save(options);
  }
  Result<std::string> OpenFileDialog(HWND owner, const DialogOptions& options) override {
    return win32::SystemFileDialogs(owner).Open(options);
  }

 private:
  // Called from the calls' own threads: each write owns the clipboard through a hidden window of
  // its own rather than through the main window, which belongs to another thread.
  win32::SystemClipboard clipboard_;
};

}  // namespace

std::unique_ptr<DesktopServices> makeDesktopServices() {
  return std::make_unique<SystemServices>();
}

}  // namespace orvask
