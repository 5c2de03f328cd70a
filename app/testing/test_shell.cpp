// The in-memory shell used by the App tests and by orvask-devserver.
#include "app/testing/test_shell.hpp"

#include <thread>

namespace orvask::testing {

Status TestShell::SetClipboardText(std::string_view text) {
  // The hook is copied under the lock and run after it is released, so it may take its time or
  // call this shell's other methods without holding up other threads. It stays set for later
  // writes.
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = clipboardHook_;
  }
  if (hook) hook();
  std::lock_guard lock(mu_);
  // Checked after the hook, so a failure queued by the hook hits this same write. A failed write
  // uses up one queued failure and leaves the text and the write count as they were.
  if (clipboardFailures_ > 0) {
    --clipboardFailures_;
    return fail("クリップボードを開けませんでした");
  }
  clipboard_.assign(text);
  ++clipboardWrites_;
  return {};
}

// Save and open dialogs draw on one queue, first in, first out, so answers must be queued in the
// order the dialogs will appear. The dialog is recorded whatever the answer; with nothing queued
// it counts as cancelled ("").
Result<std::string> TestShell::answerDialog(DialogKind kind, const DialogOptions& options) {
  std::lock_guard lock(mu_);
  dialogs_.push_back(ShownDialog{kind, options});
  if (answers_.empty()) return std::string();
  Result<std::string> answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

Result<std::string> TestShell::SaveFileDialog(const DialogOptions& options) {
  return answerDialog(DialogKind::Save, options);
}

Result<std::string> TestShell::OpenFileDialog(const DialogOptions& options) {
  return answerDialog(DialogKind::Open, options);
}

void TestShell::LogError(std::string_view text) {
  std::lock_guard lock(mu_);
  // Written while the lock is held, so lines from several threads do not mix. `log_` keeps the
  // bare text without the prefix.
  if (echo_ != nullptr) *echo_ << "ERR | " << text << '\n' << std::flush;
  log_.emplace_back(text);
}

Status TestShell::Run(const ShellSettings& settings) {
  {
    // The lock ends with this block: `startup` runs on another thread that may call back into the
    // shell, and holding the mutex through the join would then deadlock.
    std::lock_guard lock(mu_);
    // Copied, not consumed: once `failRun` is called, each later `Run` fails too, unlike the
    // queued failures.
    if (runError_) return fail(*runError_);
  }
  // Joining at once keeps the captured references valid and means `startup` has finished when
  // `Run` returns.
  if (settings.startup) std::thread([&] { settings.startup(*this); }).join();
  return {};
}

ShellAbilities TestShell::ApplyShellPreferences(const ShellPreferences& prefs) {
  std::lock_guard lock(mu_);
  applied_.push_back(prefs);
  // Whatever was asked for, the answer is the defaults: no key, no tray, no paste.
  return {};
}

void TestShell::AfterSnippetCopied(std::size_t caretBack) {
  std::lock_guard lock(mu_);
  ++afterCopies_;
  caretBacks_.push_back(caretBack);
}

std::vector<std::size_t> TestShell::caretBacks() const {
  std::lock_guard lock(mu_);
  return caretBacks_;
}

Result<std::string> TestShell::ClipboardText() {
  std::lock_guard lock(mu_);
  return clipboard_;
}

// Stands for a copy made elsewhere: it runs no hook, uses up no queued failure and adds nothing to
// `clipboardWrites_`.
void TestShell::setClipboard(std::string text) {
  std::lock_guard lock(mu_);
  clipboard_ = std::move(text);
}

std::vector<ShellPreferences> TestShell::appliedPreferences() const {
  std::lock_guard lock(mu_);
  return applied_;
}

int TestShell::afterCopies() const {
  std::lock_guard lock(mu_);
  return afterCopies_;
}

Status TestShell::Start(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mu_);
  // A failed start is not recorded, so `started_` lists only those that succeeded.
  if (!startFailures_.empty()) {
    std::string message = std::move(startFailures_.front());
    startFailures_.pop_front();
    return fail(std::move(message));
  }
  started_.push_back(StartedProgram{program, args});
  return {};
}

void TestShell::queueDialogAnswer(std::string path) {
  std::lock_guard lock(mu_);
  // Queuing "" stands for a user who cancels.
  answers_.emplace_back(std::move(path));
}

void TestShell::queueDialogFailure(std::string message) {
  std::lock_guard lock(mu_);
  answers_.emplace_back(std::unexpected(Error(std::move(message))));
}

void TestShell::failNextClipboard() {
  std::lock_guard lock(mu_);
  // Calls add up: two of them make the next two writes fail.
  ++clipboardFailures_;
}

void TestShell::failRun(std::string message) {
  std::lock_guard lock(mu_);
  runError_ = std::move(message);
}

void TestShell::failNextStart(std::string message) {
  std::lock_guard lock(mu_);
  startFailures_.push_back(std::move(message));
}

void TestShell::onClipboard(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  clipboardHook_ = std::move(hook);
}

std::string TestShell::clipboard() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

int TestShell::clipboardWrites() const {
  std::lock_guard lock(mu_);
  return clipboardWrites_;
}

std::vector<std::string> TestShell::logged() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<TestShell::ShownDialog> TestShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

std::vector<TestShell::StartedProgram> TestShell::started() const {
  std::lock_guard lock(mu_);
  return started_;
}

std::vector<std::string> TestShell::openedFolders() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> folders;
  // A start without arguments gives "", so the positions match those of `started()`.
  for (const StartedProgram& p : started_) folders.push_back(p.args.empty() ? "" : p.args.front());
  return folders;
}

}  // namespace orvask::testing
