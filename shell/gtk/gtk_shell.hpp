// The desktop shell on Linux: one GTK window holding a WebKitGTK web view that shows the embedded
// page under app://orvask/ and bridges its calls to the bound App. No GTK type leaks out of here.
#pragma once

#include <memory>

#include "app/shell.hpp"

namespace orvask {

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Callable from any thread while Run is running; each waits for the window's thread.
  [[nodiscard]] Status SetClipboardText(std::string_view text) override;
  [[nodiscard]] Result<std::string> ClipboardText() override;
  [[nodiscard]] Result<std::string> SaveFileDialog(const DialogOptions& options) override;
  [[nodiscard]] Result<std::string> OpenFileDialog(const DialogOptions& options) override;
  void LogError(std::string_view text) override;
  // From any thread; the work is done on the window's thread.
  ShellAbilities ApplyShellPreferences(const ShellPreferences& prefs) override;
  void AfterSnippetCopied(std::size_t caretBack) override;

  // Runs on the process's main thread. Returns after the window was closed and every task that
  // the shell started (startup and bound calls) has finished.
  [[nodiscard]] Status Run(const ShellSettings& settings) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvask
