// The desktop behaviour both shells share, over the toolkit's primitives.
#include "shell/common/desktop_core.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/operations.hpp"
#include "store/conflicts.hpp"
#include "store/temp_files.hpp"

namespace orvask {

namespace {

// How long applying the native preferences waits for the window's thread.
constexpr auto kPreferencesWait = std::chrono::seconds(5);
// After the paste was sent, how long the target gets to read the clipboard before the old text
// goes back: the paste itself waits for the focus to move (a few hundred milliseconds at most),
// and a chat program reads a paste at once.
constexpr auto kGiveBackDelay = std::chrono::milliseconds(1000);

}  // namespace

void writeLogLine(std::string_view prefix, std::string_view text) {
  static std::mutex mu;  // whole lines on standard error
  std::string line(prefix);
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

DesktopCore::DesktopCore(CallHandler* boundObject, TaskRunner& runner, DesktopWindow& toolkit)
    : bound_(boundObject), tasks_(runner), window_(toolkit) {}

void DesktopCore::start(std::function<void()> startup) {
  window_.drawTray(tray_.entries());
  if (!startup) return;
  auto started = tasks_.spawn([this, startup = std::move(startup)] {
    startup();
    watchWhenOpen();
    refreshTray();
  });
  if (!started) logError("cannot start the start-up task: " + started.error().message());
}

Answered DesktopCore::call(std::string_view op, std::string_view args) {
  if (bound_ == nullptr) return Answered(errorReplyJson(std::string(op) + ": no service is bound"));
  const CallReply result = bound_->Call(op, args);
  Answered answered(replyJson(result));
  // A store that could not be opened at start may have been opened by this call.
  watchWhenOpen();
  if (result.changed) answered.then = [this] { refreshTray(); };
  return answered;
}

void DesktopCore::watchWhenOpen() {
  if (bound_ == nullptr) return;
  auto file = bound_->WatchedDataFile();
  if (!file) return;
  {
    std::lock_guard lock(watchMu_);
    if (*file == wanted_) return;
    wanted_ = std::move(*file);
  }
  // The window takes the latest wish when it runs, so two moves in quick succession, whose
  // posts may land in either order, still end on the file the service uses.
  tasks_.post([this] { watchOnWindow(); });
}

void DesktopCore::watchOnWindow() {
  std::string file;
  {
    std::lock_guard lock(watchMu_);
    file = wanted_;
  }
  if (file.empty() || file == watched_) return;
  watched_ = file;
  window_.watchDataFile(file);
  // A change made to the new file before its watch began raised no event there.
  dataFileTouched();
}

void DesktopCore::dataFileTouched() {
  if (bound_ == nullptr || !bound_->DataChangedElsewhere()) return;
  if (readingQueued_.exchange(true)) return;
  auto started = tasks_.spawn([this] {
    readingQueued_.store(false);
    // The page is told by the tray's reading, which asks the same question first.
    refreshTray();
  });
  if (!started) readingQueued_.store(false);
}

void DesktopCore::folderEntryWritten(std::string_view name) {
  const std::string dataFileName = baseNameOf(watched_);
  if (dataFileName.empty() || !conflictEngineOf(dataFileName, name)) return;
  window_.tellPage(kDataChangedEvent);
}

void DesktopCore::refreshTray() {
  if (bound_ == nullptr) return;
  const auto r = tray_.refresh(*bound_);
  if (r.pageBehind) tasks_.post([this] { window_.tellPage(kDataChangedEvent); });
  if (r.changed) tasks_.post([this] { window_.drawTray(tray_.entries()); });
}

void DesktopCore::trayChosen(std::size_t index) {
  if (bound_ == nullptr) return;
  auto started = tasks_.spawn([this, index] {
    std::string id;
    auto action = tray_.activate(*bound_, index, &id);
    if (!action) {
      logError("トレイからのコピーに失敗しました: " + action.error().message());
      return;
    }
    tasks_.post([this, a = *action, id = std::move(id)] {
      switch (a) {
        case TrayMenuModel::Action::Copied:
          window_.tellPage(kDataChangedEvent);  // the card's use count and last use
          break;
        case TrayMenuModel::Action::QuickPick:
          quickPick(0);
          break;
        case TrayMenuModel::Action::Show:
          summon(0);
          break;
        case TrayMenuModel::Action::AskFillIns:
          // The page asks for the values and copies; nothing was copied or counted yet.
          window_.present(0);
          window_.tellPage(std::string(kFillInEventPrefix) + id);
          break;
        case TrayMenuModel::Action::Quit:
          window_.quit();
          break;
        default:
          break;
      }
    });
  });
  if (!started) logError("cannot start the tray's task: " + started.error().message());
}

void DesktopCore::summon(std::uint32_t time) {
  window_.present(time);
  window_.tellPage(kSummonEvent);
}

void DesktopCore::keyPressed(std::uint32_t time) {
  if (keyOpensQuickPick_.load()) {
    quickPick(time);
  } else {
    summon(time);
  }
}

void DesktopCore::quickPick(std::uint32_t time) {
  if (!window_.showQuickPick(time)) summon(time);
}

bool DesktopCore::closeHides() {
  // Only to a tray that is there: otherwise nothing would show the window again.
  if (!closeToTray_.load() || !window_.trayShown()) return false;
  window_.hide();
  return true;
}

void DesktopCore::copied(std::size_t caretBack) {
  if (afterCopy_.load() == AfterCopy::Nothing) return;
  tasks_.post([this, caretBack] { afterCopied(caretBack); });
}

bool DesktopCore::wantsClipboardBack() const {
  return restoreClipboard_.load() && afterCopy_.load() == AfterCopy::HideAndPaste;
}

void DesktopCore::clipboardReplaced(std::optional<std::string> before, std::string put) {
  ++copies_;
  // A copy made while the last one's give-back still waits found that copy's text there, not
  // the user's: what comes back after it is what the user had before both.
  const bool onTopOfOurs = giveBackPending_ && clipboardBefore_ && before == clipboardPut_;
  if (!onTopOfOurs) clipboardBefore_ = std::move(before);
  clipboardPut_ = std::move(put);
}

void DesktopCore::afterCopied(std::size_t caretBack) {
  const AfterCopy mode = afterCopy_.load();
  if (mode == AfterCopy::Nothing) return;
  // Asked before the window hides, while it still knows what had the focus before it.
  std::function<void()> paste;
  if (mode == AfterCopy::HideAndPaste) paste = window_.preparePaste(caretBack);
  // Out of the way: hidden where something can bring it back (the tray, the global key),
  // minimised otherwise, so that it is never lost from reach.
  if (window_.trayShown() || window_.keyBound()) {
    window_.hide();
  } else {
    window_.minimise();
  }
  if (!paste) return;
  paste();
  if (!restoreClipboard_.load() || !clipboardBefore_) return;
  // Given back only if the clipboard still holds what this copy put there: a text the user
  // copied meanwhile stays, and so does a later copy's.
  const std::uint64_t copy = copies_;
  giveBackPending_ = true;
  window_.runLater(kGiveBackDelay, [this, copy] {
    if (copy != copies_) return;
    window_.readClipboard([this, copy](std::optional<std::string> now) {
      if (copy != copies_) return;
      giveBackPending_ = false;
      if (!clipboardBefore_ || now != clipboardPut_) return;
      window_.writeClipboard(*clipboardBefore_);
      clipboardBefore_.reset();
    });
  });
}

ShellAbilities DesktopCore::applyPreferences(const ShellPreferences& prefs) {
  afterCopy_.store(prefs.afterCopy);
  closeToTray_.store(prefs.closeToTray);
  keyOpensQuickPick_.store(prefs.keyOpensQuickPick);
  restoreClipboard_.store(prefs.restoreClipboard);
  if (tasks_.onWindowThread()) return applyOnWindow(prefs);
  auto applied = tasks_.await<ShellAbilities>(
      [this, prefs](std::function<void(ShellAbilities)> done) { done(applyOnWindow(prefs)); },
      std::chrono::duration_cast<std::chrono::milliseconds>(kPreferencesWait));
  return applied.value_or(ShellAbilities{});
}

ShellAbilities DesktopCore::applyOnWindow(const ShellPreferences& prefs) {
  ShellAbilities a;
  a.session = window_.session();
  a.keyError = window_.setGlobalKey(prefs.globalKey);
  a.globalKey = window_.keyBound();
  a.tray = window_.trayShown();
  a.paste = window_.canPaste();
  return a;
}

}  // namespace orvask
