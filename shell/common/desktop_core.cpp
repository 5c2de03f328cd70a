// The desktop behaviour both shells share, over the toolkit's primitives.
#include "shell/common/desktop_core.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "app/operations.hpp"
#include "store/conflicts.hpp"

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
    : bound(boundObject), tasks(runner), window(toolkit) {}

void DesktopCore::start(std::function<void()> startup) {
  window.drawTray(tray.entries());
  if (!startup) return;
  auto started = tasks.spawn([this, startup = std::move(startup)] {
    startup();
    watchWhenOpen();
    refreshTray();
  });
  if (!started) logError("cannot start the start-up task: " + started.error().message());
}

Answered DesktopCore::call(std::string_view op, std::string_view args) {
  if (bound == nullptr) return Answered(errorReplyJson(std::string(op) + ": no service is bound"));
  const CallReply result = bound->Call(op, args);
  Answered answered(replyJson(result));
  // A store that could not be opened at start may have been opened by this call.
  watchWhenOpen();
  if (result.changed) answered.then = [this] { refreshTray(); };
  return answered;
}

void DesktopCore::watchWhenOpen() {
  if (bound == nullptr) return;
  auto file = bound->WatchedDataFile();
  if (!file) return;
  {
    std::lock_guard lock(watchMu);
    if (*file == wanted) return;
    wanted = std::move(*file);
  }
  // The window takes the latest wish when it runs, so two moves in quick succession, whose
  // posts may land in either order, still end on the file the service uses.
  tasks.post([this] { watchOnWindow(); });
}

void DesktopCore::watchOnWindow() {
  std::string file;
  {
    std::lock_guard lock(watchMu);
    file = wanted;
  }
  if (file.empty() || file == watched) return;
  watched = file;
  window.watchDataFile(file);
  // A change made to the new file before its watch began raised no event there.
  dataFileTouched();
}

void DesktopCore::dataFileTouched() {
  if (bound == nullptr || !bound->DataChangedElsewhere()) return;
  if (readingQueued.exchange(true)) return;
  auto started = tasks.spawn([this] {
    readingQueued.store(false);
    // The page is told by the tray's reading, which asks the same question first.
    refreshTray();
  });
  if (!started) readingQueued.store(false);
}

void DesktopCore::folderEntryWritten(std::string_view name) {
  const std::size_t slash = watched.find_last_of("/\\");
  const std::string_view dataFileName =
      std::string_view(watched).substr(slash == std::string::npos ? 0 : slash + 1);
  if (dataFileName.empty() || !conflictEngineOf(dataFileName, name)) return;
  window.tellPage(kDataChangedEvent);
}

void DesktopCore::refreshTray() {
  if (bound == nullptr) return;
  const auto r = tray.refresh(*bound);
  if (r.pageBehind) tasks.post([this] { window.tellPage(kDataChangedEvent); });
  if (r.changed) tasks.post([this] { window.drawTray(tray.entries()); });
}

void DesktopCore::trayChosen(std::size_t index) {
  if (bound == nullptr) return;
  auto started = tasks.spawn([this, index] {
    std::string id;
    auto action = tray.activate(*bound, index, &id);
    if (!action) {
      logError("トレイからのコピーに失敗しました: " + action.error().message());
      return;
    }
    tasks.post([this, a = *action, id = std::move(id)] {
      switch (a) {
        case TrayMenuModel::Action::Copied:
          window.tellPage(kDataChangedEvent);  // the card's use count and last use
          break;
        case TrayMenuModel::Action::QuickPick:
          quickPick(0);
          break;
        case TrayMenuModel::Action::Show:
          summon(0);
          break;
        case TrayMenuModel::Action::AskFillIns:
          // The page asks for the values and copies; nothing was copied or counted yet.
          window.present(0);
          window.tellPage(std::string(kFillInEventPrefix) + id);
          break;
        case TrayMenuModel::Action::Quit:
          window.quit();
          break;
        default:
          break;
      }
    });
  });
  if (!started) logError("cannot start the tray's task: " + started.error().message());
}

void DesktopCore::summon(std::uint32_t time) {
  window.present(time);
  window.tellPage(kSummonEvent);
}

void DesktopCore::keyPressed(std::uint32_t time) {
  if (keyOpensQuickPick.load()) {
    quickPick(time);
  } else {
    summon(time);
  }
}

void DesktopCore::quickPick(std::uint32_t time) {
  if (!window.showQuickPick(time)) summon(time);
}

bool DesktopCore::closeHides() {
  // Only to a tray that is there: otherwise nothing would show the window again.
  if (!closeToTray.load() || !window.trayShown()) return false;
  window.hide();
  return true;
}

void DesktopCore::copied(std::size_t caretBack) {
  if (afterCopy.load() == AfterCopy::Nothing) return;
  tasks.post([this, caretBack] { afterCopied(caretBack); });
}

bool DesktopCore::wantsClipboardBack() const {
  return restoreClipboard.load() && afterCopy.load() == AfterCopy::HideAndPaste;
}

void DesktopCore::clipboardReplaced(std::optional<std::string> before, std::string put) {
  ++copies;
  // A copy made while the last one's give-back still waits found that copy's text there, not
  // the user's: what comes back after it is what the user had before both.
  const bool onTopOfOurs = giveBackPending && clipboardBefore && before == clipboardPut;
  if (!onTopOfOurs) clipboardBefore = std::move(before);
  clipboardPut = std::move(put);
}

void DesktopCore::afterCopied(std::size_t caretBack) {
  const AfterCopy mode = afterCopy.load();
  if (mode == AfterCopy::Nothing) return;
  // Asked before the window hides, while it still knows what had the focus before it.
  std::function<void()> paste;
  if (mode == AfterCopy::HideAndPaste) paste = window.preparePaste(caretBack);
  // Out of the way: hidden where something can bring it back (the tray, the global key),
  // minimised otherwise, so that it is never lost from reach.
  if (window.trayShown() || window.keyBound()) {
    window.hide();
  } else {
    window.minimise();
  }
  if (!paste) return;
  paste();
  if (!restoreClipboard.load() || !clipboardBefore) return;
  // Given back only if the clipboard still holds what this copy put there: a text the user
  // copied meanwhile stays, and so does a later copy's.
  const std::uint64_t copy = copies;
  giveBackPending = true;
  window.runLater(kGiveBackDelay, [this, copy] {
    if (copy != copies) return;
    window.readClipboard([this, copy](std::optional<std::string> now) {
      if (copy != copies) return;
      giveBackPending = false;
      if (!clipboardBefore || now != clipboardPut) return;
      window.writeClipboard(*clipboardBefore);
      clipboardBefore.reset();
    });
  });
}

ShellAbilities DesktopCore::applyPreferences(const ShellPreferences& prefs) {
  afterCopy.store(prefs.afterCopy);
  closeToTray.store(prefs.closeToTray);
  keyOpensQuickPick.store(prefs.keyOpensQuickPick);
  restoreClipboard.store(prefs.restoreClipboard);
  if (tasks.onWindowThread()) return applyOnWindow(prefs);
  auto applied = tasks.await<ShellAbilities>(
      [this, prefs](std::function<void(ShellAbilities)> done) { done(applyOnWindow(prefs)); },
      std::chrono::duration_cast<std::chrono::milliseconds>(kPreferencesWait));
  return applied.value_or(ShellAbilities{});
}

ShellAbilities DesktopCore::applyOnWindow(const ShellPreferences& prefs) {
  ShellAbilities a;
  a.session = window.session();
  a.keyError = window.setGlobalKey(prefs.globalKey);
  a.globalKey = window.keyBound();
  a.tray = window.trayShown();
  a.paste = window.canPaste();
  return a;
}

}  // namespace orvask
