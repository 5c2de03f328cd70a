// What the application service needs of a desktop shell: clipboard, file dialogs, the error log,
// starting a program, and running the window with its settings. The GTK shell implements it for
// the desktop; test shells implement it for tests and the browser bridge.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/snippet.hpp"

namespace orvask {

// One file of the page, held inside the executable.
struct PageFile {
  std::string_view path;  // relative to the document root, e.g. "index.html", "assets/app.js"
  std::string_view mimeType;
  std::string_view data;
};

struct FileFilter {
  std::string displayName;  // "JSON ファイル (*.json)"
  std::string pattern;      // "*.json"
};

struct DialogOptions {
  std::string title;
  std::string defaultFileName;
  std::string defaultFolder;
  std::vector<FileFilter> filters;
  // An open dialog that picks a folder rather than a file (no filters then).
  bool chooseFolder = false;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

class Shell;

// The answer to one bound call, as a bridge moves it back to the page (replyJson gives its wire
// form).
struct CallReply {
  enum class Outcome {
    Ok,        // the operation ran and succeeded; `text` is its result as compact JSON
    Failed,    // the operation ran and failed; `text` is the error's message
    Rejected,  // the call was refused before running (unknown name, wrong count, bad argument)
  };
  Outcome outcome = Outcome::Rejected;
  std::string text;
  // The operation succeeded and its table entry changes the collection.
  bool changed = false;
  // Warnings the service has for the page since the last reply (a backup that could not be
  // written), whichever call they arose in; each is carried by one reply only.
  std::vector<std::string> notices = {};

  bool ok() const { return outcome == Outcome::Ok; }
};

// The one bound object as a shell sees it: it runs an operation named by the page and answers
// the two questions of a shell that follows the data file. Every method may be called from any
// thread, also while others are in progress. App is the real one.
class CallHandler {
 public:
  virtual ~CallHandler() = default;
  // Runs the operation `name` with `args`, the text of a JSON array, and gives its reply. An
  // unknown name, a wrong count or an argument that does not decode is rejected without running
  // anything.
  virtual CallReply Call(std::string_view name, std::string_view args) = 0;
  // The file the data lives in (links followed), or none while the store is not open. Opens
  // nothing.
  virtual std::optional<std::string> WatchedDataFile() = 0;
  // Whether the page's list is behind a change someone else made to the data file, so that it
  // should fetch the list again; false while the store is not open. Opens nothing and waits for
  // no save, so a window may ask it on its own thread.
  virtual bool DataChangedElsewhere() = 0;
  // The favourites in their stored order, read as the list is (see Store::Favorites); none while
  // the store cannot be opened. For the tray's menu, which needs no other record.
  virtual std::optional<std::vector<Snippet>> ListFavorites() = 0;
  // Copies the record `id` as a click on its card would (clipboard, use counted, the shell's
  // after-copy step); for the tray, which has the id and needs no JSON.
  [[nodiscard]] virtual Result<Snippet> CopySnippet(const std::string& id) = 0;
  // Whether a copy of the record `id` needs values typed first (its body has fill-in fields and
  // expansion is on), so that a copy from outside the page brings the page up to ask for them.
  virtual bool NeedsFillIns(const std::string& id) {
    (void)id;
    return false;
  }
};

// The values typed for a copy's fill-in fields, by label; none when the page asked for none.
using FillInValues = std::optional<std::map<std::string, std::string>>;

// What a copy does to the window afterwards.
enum class AfterCopy {
  Nothing,       // the window stays as it is
  Hide,          // the window hides
  HideAndPaste,  // the window hides and Ctrl+V goes to the window that had the focus before it
};

// The native preferences that the page keeps with its own and sends at start and on change.
struct ShellPreferences {
  std::string globalKey;  // a key combination such as "<Ctrl><Alt>space"; "" turns it off
  bool closeToTray = false;
  AfterCopy afterCopy = AfterCopy::Nothing;
  // What the global key opens: the small quick pick, or the main window.
  bool keyOpensQuickPick = true;
  // After a paste into the previous window, the text the clipboard held before the copy is put
  // back (unless something else was copied meanwhile).
  bool restoreClipboard = false;
  // Placeholders are filled in at copy time; off, a body is copied exactly as stored.
  bool expandPlaceholders = true;
};

// What the shell could do with the preferences just applied, so the page can say what is missing
// where it runs. A shell that has none of these facilities gives the defaults.
struct ShellAbilities {
  std::string session;     // "x11", "wayland" or "" (no desktop session: tests, the browser)
  bool globalKey = false;  // the global key is grabbed now
  std::string keyError;    // why the asked-for key could not be grabbed; "" when it was or is off
  bool tray = false;       // a tray icon is shown, so the window may close to it
  bool paste = false;      // a paste into another window can be sent
};

struct ShellSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  Rgba background;
  std::span<const PageFile> pageFiles;
  std::string contentSecurityPolicy;
  // Called once, on a thread of its own, after the window and web view are set up; the shell
  // passes itself as the context.
  std::function<void(Shell& ctx)> startup;
  // The one bound object: the page's calls are handed to it by operation name, each on a thread
  // of its own; replyJson (app/operations.hpp) gives the reply text.
  CallHandler* bound = nullptr;
};

// Every method but Run may be called from any thread, also while other calls are in progress: the
// bound calls run on threads of their own.
class Shell {
 public:
  virtual ~Shell() = default;

  // Replaces the clipboard's content with `text` as Unicode text.
  [[nodiscard]] virtual Status SetClipboardText(std::string_view text) = 0;
  // The clipboard's text now; "" when it holds none. The default is a shell without one.
  [[nodiscard]] virtual Result<std::string> ClipboardText() { return std::string(); }
  // Modal file dialogs. The chosen full path, or "" when the user cancelled; an error when the
  // dialog cannot be shown. The save dialog adds the first filter's extension to a bare name.
  [[nodiscard]] virtual Result<std::string> SaveFileDialog(const DialogOptions& options) = 0;
  [[nodiscard]] virtual Result<std::string> OpenFileDialog(const DialogOptions& options) = 0;
  // Writes "ERR | " and `text` as one line to standard error.
  virtual void LogError(std::string_view text) = 0;
  // Runs the window until it is closed; fails at once when the shell cannot start.
  [[nodiscard]] virtual Status Run(const ShellSettings& settings) = 0;

  // Applies the native preferences as far as this shell can; what it cannot do it ignores, and
  // the answer says so. The default is a shell with none of these facilities.
  virtual ShellAbilities ApplyShellPreferences(const ShellPreferences& prefs) {
    (void)prefs;
    return {};
  }
  // Called after a copy from any source was put on the clipboard and counted; `caretBack` is how
  // many characters of the copied text follow its caret mark (0 when it has none), for a paste
  // to move the caret back over.
  virtual void AfterSnippetCopied(std::size_t caretBack) { (void)caretBack; }
};

// Starts a program with arguments, without a shell and without waiting for it.
class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  [[nodiscard]] virtual Status Start(const std::string& program,
                                     const std::vector<std::string>& args) = 0;
};

}  // namespace orvask
