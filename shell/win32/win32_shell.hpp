// The desktop shell on Windows: one Win32 window holding the WebView2 control, which shows the
// embedded page on its own https origin and bridges the page's web messages to the bound App.
#pragma once

#include <memory>

#include "app/shell.hpp"
#include "shell/win32/desktop_services.hpp"

namespace orvask {

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(std::unique_ptr<DesktopServices> services);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Callable from any thread while Run is running; the dialogs wait for the window's thread.
  [[nodiscard]] Status SetClipboardText(std::string_view text) override;
  [[nodiscard]] Result<std::string> ClipboardText() override;
  [[nodiscard]] Result<std::string> SaveFileDialog(const DialogOptions& options) override;
  [[nodiscard]] Result<std::string> OpenFileDialog(const DialogOptions& options) override;
  void LogError(std::string_view text) override;
  // The global key, the notification-area icon's part in closing, and what follows a copy.
  ShellAbilities ApplyShellPreferences(const ShellPreferences& prefs) override;
  void AfterSnippetCopied(std::size_t caretBack) override;

  // Checks for the web view runtime (offering its download when it is missing or too old), then
  // runs the window on the calling thread. Returns after the window was closed and every task
  // that the shell started has ended.
  [[nodiscard]] Status Run(const ShellSettings& settings) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvask
