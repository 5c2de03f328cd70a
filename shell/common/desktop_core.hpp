// What every desktop shell does, whatever its toolkit: a bound call and what follows it (the
// tray read again after a change, once the page has its answer), the tray's entries and what a
// click on each does, the check for a change made elsewhere, what follows a copy (hide, paste),
// the native preferences and what the window can do with them, and the log line. A toolkit
// implements DesktopWindow, its primitives, and hands its events here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.hpp"
#include "shell/common/task_runner.hpp"
#include "shell/common/tray_menu.hpp"

namespace orvask {

// What the page is told unasked: the data file was changed elsewhere, so it lists again; the
// window was brought up to pick a phrase, so it focuses the search.
inline constexpr std::string_view kDataChangedEvent = "data-changed";
inline constexpr std::string_view kSummonEvent = "summon";
// The window was brought up to ask for the fill-in values of a copy from outside the page; the
// event is this prefix followed by the record's id.
inline constexpr std::string_view kFillInEventPrefix = "fill-in:";

// Writes `prefix` and `text` as one line to standard error, line breaks turned into spaces, whole
// lines only even from many threads: "ERR | " for the error log, "note | " for what the desktop
// lacks, which is no error of the app.
void writeLogLine(std::string_view prefix, std::string_view text);

// The toolkit's primitives. Each is called on the window's thread only.
class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  // Hands `event` to the page (kDataChangedEvent, kSummonEvent).
  virtual void tellPage(std::string_view event) = 0;
  // Brings the window up on the desktop in view, in front, its page focused; `time` is the
  // event's time where the toolkit has one, 0 for now.
  virtual void present(std::uint32_t time) = 0;
  virtual void hide() = 0;
  virtual void minimise() = 0;
  // Ends the run: the toolkit's loop stops and the window goes.
  virtual void quit() = 0;
  // Redraws the tray's menu from `entries`; a toolkit that draws it when it opens does nothing.
  virtual void drawTray(const std::vector<TrayEntry>& entries) = 0;
  // Follows `file` for changes (a file monitor, a timer); each one goes to
  // DesktopCore::dataFileTouched, and where the toolkit can follow the file's folder too, each
  // entry written there goes to DesktopCore::folderEntryWritten. Called again with the new file
  // after the data file moved: the new watch replaces the old one.
  virtual void watchDataFile(const std::string& file) = 0;

  // The quick-access facilities as they stand now.
  virtual std::string session() = 0;  // "x11", "wayland", "windows"; "" for none
  // Grabs `key` as the global key ("" lets it go); "" when that worked, else why not.
  virtual std::string setGlobalKey(const std::string& key) = 0;
  virtual bool keyBound() = 0;
  virtual bool trayShown() = 0;
  virtual bool canPaste() = 0;
  // Shows the quick pick near the pointer, in front, its search box focused; false where this
  // toolkit has none (the caller then brings the main window up).
  virtual bool showQuickPick(std::uint32_t /*time*/) { return false; }
  // The clipboard for giving its text back after a paste: runs `work` on the window's thread
  // after `delay`; reads the clipboard's text (nullopt: none) and hands it to `done`, on the
  // window's thread, within a bounded time; writes `text`. A toolkit without them gives nothing
  // back.
  virtual void runLater(std::chrono::milliseconds /*delay*/, std::function<void()> /*work*/) {}
  virtual void readClipboard(std::function<void(std::optional<std::string>)> done) {
    done(std::nullopt);
  }
  virtual void writeClipboard(const std::string& /*text*/) {}
  // Called before the window hides after a copy that is to be pasted: what sends the paste to
  // the window that had the focus before ours, once ours is out of the way; empty when there is
  // none to paste into. After the paste it presses Left `caretBack` times, so that the caret
  // ends at the copied text's mark.
  virtual std::function<void()> preparePaste(std::size_t caretBack) = 0;
};

// One call's reply text for the page, and what is to run on its task once the page has it.
struct Answered {
  Answered(std::string text = {}, std::function<void()> after = {})
      : reply(std::move(text)), then(std::move(after)) {}
  std::string reply;
  std::function<void()> then;
};

// Thread safety as marked: "task" is any thread but the window's (the runner's tasks), "window"
// the window's thread; the rest may be called from anywhere.
class DesktopCore {
 public:
  // `bound` may be null (nothing is served); all three outlive the core.
  DesktopCore(CallHandler* bound, TaskRunner& tasks, DesktopWindow& window);
  DesktopCore(const DesktopCore&) = delete;
  DesktopCore& operator=(const DesktopCore&) = delete;

  // Window, once the window is up: runs `startup` on a task, then watches the data file and
  // reads the tray. After every call the watch is on the file the service uses then, so a call
  // that moved the data file (or opened it late) moves the watch along.
  void start(std::function<void()> startup);

  // Task: one bound call. Its reply is for the page; its `then` reads the tray again when the
  // call changed the collection, which at 10,000 snippets takes a few milliseconds: after the
  // answer, never before it.
  Answered call(std::string_view op, std::string_view args);

  // Window: the data file had an event, or the timer asks. One stat and no lock; only a change
  // made elsewhere starts a task, which reads the tray and so tells the page.
  void dataFileTouched();
  // Window: an entry of the data file's folder was written, or renamed or moved in, as `name`.
  // A sync engine's conflict copy of the data file tells the page, which looks for the copies
  // again: a copy can arrive while the data file itself stays as it was.
  void folderEntryWritten(std::string_view name);
  // Task: reads the favourites again, redraws the tray's menu when they changed, and tells the
  // page of a change made elsewhere that the reading would otherwise settle unseen.
  void refreshTray();
  std::vector<TrayEntry> trayEntries() const { return tray_.entries(); }
  // Window: the tray's entry at `index` was chosen.
  void trayChosen(std::size_t index);

  // Window: the global key, the tray or an activation from outside brought the window up.
  void summon(std::uint32_t time = 0);
  // Window: the global key was pressed: the quick pick opens, or the main window where the
  // preferences ask for it (or the toolkit has no quick pick).
  void keyPressed(std::uint32_t time = 0);
  // Window: the quick pick opens, from the key or the tray.
  void quickPick(std::uint32_t time = 0);
  // Window: the user closes the window. True when it only hid (to a tray that is there, as the
  // preferences ask); false when the run is to end.
  bool closeHides();

  // Any thread: a copy from any source was put on the clipboard and counted; `caretBack`
  // characters of it follow its caret mark.
  void copied(std::size_t caretBack = 0);
  // Window: whether the toolkit should read the clipboard before a copy replaces it, for giving
  // its text back after the paste.
  bool wantsClipboardBack() const;
  // Window: a copy replaced `before` (nullopt: no text, or it could not be read in time) with
  // `put`.
  void clipboardReplaced(std::optional<std::string> before, std::string put);
  // Any thread: keeps the preferences and applies what the window can, on its thread (waiting a
  // few seconds at most); what it cannot do the answer says.
  ShellAbilities applyPreferences(const ShellPreferences& prefs);

 private:
  void watchWhenOpen();                                         // any thread
  void watchOnWindow();                                         // window
  void afterCopied(std::size_t caretBack);                      // window
  ShellAbilities applyOnWindow(const ShellPreferences& prefs);  // window
  void logError(std::string_view text) { writeLogLine("ERR | ", text); }

  CallHandler* const bound_;
  TaskRunner& tasks_;
  DesktopWindow& window_;
  TrayMenuModel tray_;  // refreshed from tasks, read on the window's thread
  std::atomic<AfterCopy> afterCopy_{AfterCopy::Nothing};
  std::atomic<bool> closeToTray_{false};
  std::atomic<bool> keyOpensQuickPick_{true};
  std::atomic<bool> restoreClipboard_{false};
  // Window thread only: the latest copy's clipboard texts, and a count of copies, so that a
  // give-back planned for one copy never undoes a later one.
  std::optional<std::string> clipboardBefore_;
  std::string clipboardPut_;
  // A paste's give-back is waiting for its delay.
  bool giveBackPending_ = false;
  std::uint64_t copies_ = 0;
  // The data file a watch has been asked for, "" before the store opened. Guarded by `watchMu_`.
  std::mutex watchMu_;
  std::string wanted_;
  // Window thread only: the file the toolkit watches now.
  std::string watched_;
  // A reading for a change made elsewhere is queued or running; events meanwhile fold into it.
  std::atomic<bool> readingQueued_{false};
};

}  // namespace orvask
