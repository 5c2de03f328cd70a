// What the Windows window needs of the clipboard and the common file dialogs, which live in files
// of their own; the window only calls them through this.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/shell.hpp"
#include "base/error.hpp"

namespace orvask {

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // Any thread: replaces the clipboard's content with `text` as Unicode text.
  [[nodiscard]] virtual Status SetClipboardText(std::string_view text) = 0;
  // Any thread: the clipboard's text; "" when it holds none.
  [[nodiscard]] virtual Result<std::string> ClipboardText() { return std::string(); }
  // The window's thread: modal to `owner`. The chosen full path, "" when cancelled, an error
  // when the dialog cannot be shown.
  [[nodiscard]] virtual Result<std::string> SaveFileDialog(HWND owner,
                                                           const DialogOptions& options) = 0;
  [[nodiscard]] virtual Result<std::string> OpenFileDialog(HWND owner,
                                                           const DialogOptions& options) = 0;
};

std::unique_ptr<DesktopServices> makeDesktopServices();

}  // namespace orvask
