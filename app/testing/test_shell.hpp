// A shell without a window, for tests and the browser bridge: the clipboard lives in memory, file
// dialogs answer from a queue, and the error log and started programs are recorded.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"

namespace orvask::testing {

class TestShell : public Shell, public ProgramLauncher {
 public:
  enum class DialogKind { Save, Open };
  struct ShownDialog {
    DialogKind kind;
    DialogOptions options;
  };
  struct StartedProgram {
    std::string program;
    std::vector<std::string> args;
  };

  // `echo`, when given, also receives each error-log line, as a real shell's standard error would.
  explicit TestShell(std::ostream* echo = nullptr) : echo_(echo) {}

  // Shell. Every method may be called from any thread.
  // Fails when a failure was queued with failNextClipboard; otherwise holds the text.
  [[nodiscard]] Status SetClipboardText(std::string_view text) override;
  // The text the last write left (or setClipboard put there).
  [[nodiscard]] Result<std::string> ClipboardText() override;
  // Each dialog takes the oldest queued answer; with none queued the user "cancels" ("").
  [[nodiscard]] Result<std::string> SaveFileDialog(const DialogOptions& options) override;
  [[nodiscard]] Result<std::string> OpenFileDialog(const DialogOptions& options) override;
  void LogError(std::string_view text) override;
  // Runs `startup` on a thread of its own, waits for it, and gives the result set by failRun.
  [[nodiscard]] Status Run(const ShellSettings& settings) override;
  // Records the preferences and answers with the defaults: this shell has no global key, tray
  // or paste.
  ShellAbilities ApplyShellPreferences(const ShellPreferences& prefs) override;
  void AfterSnippetCopied(std::size_t caretBack) override;

  // ProgramLauncher: records the program instead of starting it (or fails, see failNextStart).
  [[nodiscard]] Status Start(const std::string& program,
                             const std::vector<std::string>& args) override;

  // Controls.
  void queueDialogAnswer(std::string path);  // "" answers as a cancel
  void queueDialogFailure(std::string message);
  void failNextClipboard();
  // What another program left on the clipboard; counts as no write.
  void setClipboard(std::string text);
  void failRun(std::string message);
  void failNextStart(std::string message);
  // Runs `hook` inside every clipboard write, before it takes effect, without the shell's lock.
  void onClipboard(std::function<void()> hook);

  // What happened so far.
  std::string clipboard() const;
  int clipboardWrites() const;
  // The texts given to the error log, in order (echoed as "ERR | <text>" lines).
  std::vector<std::string> logged() const;
  std::vector<ShownDialog> dialogs() const;
  std::vector<StartedProgram> started() const;
  std::vector<ShellPreferences> appliedPreferences() const;
  int afterCopies() const;
  // The caret distance each after-copy step was given, in order.
  std::vector<std::size_t> caretBacks() const;
  // The first argument of each started program: the folders a file manager was asked to show.
  std::vector<std::string> openedFolders() const;

 private:
  Result<std::string> answerDialog(DialogKind kind, const DialogOptions& options);

  std::ostream* const echo_;
  // Guards every field below and writes to `echo_`.
  mutable std::mutex mu_;
  std::string clipboard_;
  int clipboardWrites_ = 0;
  int clipboardFailures_ = 0;
  std::vector<std::size_t> caretBacks_;
  std::deque<Result<std::string>> answers_;
  std::vector<ShownDialog> dialogs_;
  std::vector<std::string> log_;
  std::vector<StartedProgram> started_;
  std::optional<std::string> runError_;
  std::deque<std::string> startFailures_;
  std::function<void()> clipboardHook_;
  std::vector<ShellPreferences> applied_;
  int afterCopies_ = 0;
};

}  // namespace orvask::testing
