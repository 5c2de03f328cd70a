// Stands in for the clipboard and the file dialogs until their Windows implementations are built
// into the window: each fails with a plain reason, so the page shows it and loses nothing.
#include "shell/win32/desktop_services.hpp"

namespace orvask {

namespace {

class MissingServices final : public DesktopServices {
 public:
  Status SetClipboardText(std::string_view) override {
    return std::unexpected(Error("this build has no clipboard access"));
  }
  Result<std::string> SaveFileDialog(HWND, const DialogOptions&) override {
    return std::unexpected(Error("this build has no file dialogs"));
  }
  Result<std::string> OpenFileDialog(HWND, const DialogOptions&) override {
    return std::unexpected(Error("this build has no file dialogs"));
  }
};

}  // namespace

std::unique_ptr<DesktopServices> makeDesktopServices() {
  return std::make_unique<MissingServices>();
}

}  // namespace orvask
