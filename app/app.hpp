// The application service: the one object through which the page reaches the store, the
// clipboard, the file dialogs and the file manager. Each public operation is one user action.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"
#include "store/backups.hpp"
#include "base/error.hpp"
#include "store/platform.hpp"
#include "store/records.hpp"
#include "store/snippet.hpp"
#include "store/store.hpp"

namespace orvask {

// What App needs from the system besides the shell; the defaults are the real ones.
struct AppEnvironment {
  EnvLookup env = systemEnv;            // resolves the data file path
  Platform platform = {};               // the store's file system, clock and random source
  ProgramLauncher* launcher = nullptr;  // null: the system launcher
};

// The program that shows a folder in the desktop's file manager (defined with the platform's
// launcher).
extern const char* const kFileManager;

// Dialog texts of export and import.
inline constexpr const char* kExportDialogTitle = "定型文をJSONでエクスポート";
inline constexpr const char* kImportDialogTitle = "定型文のJSONファイルをインポート";
inline constexpr const char* kExportDefaultName = "orvask.json";
inline constexpr const char* kJsonFilterName = "JSON ファイル (*.json)";
inline constexpr const char* kJsonFilterPattern = "*.json";
// A copy of a body with fill-in fields that came without their values.
inline constexpr const char* kFillInsNeeded = "この定型文は入力欄の値を入れてからコピーします";

// Whether the data file is there but does not read, and what a restore can offer then.
struct RecoveryState {
  bool Broken = false;
  std::string Path;                 // the data file's path, shown also while no store can open
  std::string Error;                // what opening reports, the reader's description included
  std::int64_t Offset = -1;         // the byte where reading stopped, -1 when none is named
  std::vector<BackupInfo> Backups;  // the backups that read, newest first
  bool Blank = false;               // the file reads but is blank, while a backup holds records
  bool Unreachable = false;         // the folder the user chose is not there (a drive not mounted)
};

// A conflict copy as the page offers it: what merging it would do, or why it cannot be merged.
struct ConflictInfo {
  std::string Name;    // its file name beside the data file
  std::string Engine;  // whose naming it follows
  MergeCounts Counts;  // what merging it would do, when it reads
  std::string Error;   // "" when it reads; else why it cannot be merged
};

// A folder the user chose for the data file, and what is there already.
struct FolderChoice {
  bool Cancelled = false;
  std::string Folder;
  bool HasDataFile = false;  // a data file is there (another machine put it there)
  std::int64_t Count = -1;   // the records it holds; -1 when it does not read
};

// What moving the data file did.
struct MoveResult {
  std::string Path;               // the data file now
  std::string KeptAs;             // the old data file, kept beside its old place; "" when not
  std::vector<Snippet> Snippets;  // the collection now
  std::optional<MergeCounts> Merged;  // when ours was merged into the one there
};

inline constexpr const char* kFolderDialogTitle = "データの保存先フォルダーを選択";

// How many deleted records each window can still put back.
inline constexpr std::size_t kUndoableDeletes = 50;
// How many imports each window can still undo; each keeps a copy of the collection it left.
inline constexpr std::size_t kUndoableImports = 3;

// Thread safety: every operation may be called from any thread at any time, also before and
// while `startup` runs. `ctx_` and `store_` are each written once and then only read.
// The error of a data file whose folder, chosen by the user, cannot be reached.
std::string unreachableLocationMessage(std::string_view folder);
// Fails with unreachableLocationMessage when `dataFile` is the place the location file names
// (neither the default place nor kDataFileVariable's) and its folder is not there.
[[nodiscard]] Status reachableLocation(FileSystem& fs, const std::string& dataFile,
                                       const EnvLookup& env);

class App final : public CallHandler {
 public:
  App() : App(AppEnvironment{}) {}
  explicit App(AppEnvironment environment);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Records the shell as the context. The process entry does it before the shell serves its
  // first call, so that a call made while `startup` is still on its way (a copy) reaches the
  // shell's clipboard rather than succeeding without it.
  void attach(Shell& shell);
  // The start-up callback: records the shell as the context and opens the store. A failure goes
  // to the shell's error log only; the next operation tries to open the store again.
  void startup(Shell& shell);

  [[nodiscard]] Result<std::vector<Snippet>> ListSnippets();
  [[nodiscard]] Result<Snippet> CreateSnippet(const SnippetInput& input);
  [[nodiscard]] Result<Snippet> UpdateSnippet(const std::string& id, const SnippetInput& input);
  [[nodiscard]] Status DeleteSnippet(const std::string& id);
  [[nodiscard]] Result<Snippet> ToggleFavorite(const std::string& id);
  // Puts the body, its placeholders filled in (unless the preferences turn that off), on the
  // clipboard (when a shell context is present) and counts the use. A body with fill-in fields
  // needs `values`; without them nothing is copied or counted. The stored body never changes.
  [[nodiscard]] Result<Snippet> CopySnippet(const std::string& id, const FillInValues& values);
  // The same without typed values, as the tray copies.
  [[nodiscard]] Result<Snippet> CopySnippet(const std::string& id) override {
    return CopySnippet(id, std::nullopt);
  }
  bool NeedsFillIns(const std::string& id) override;
  // What a copy of `body` would paste now, the fill-in fields shown as their labels in brackets
  // and the caret mark left out; for the editor, so nothing is stored or counted.
  [[nodiscard]] Result<std::string> PreviewPlaceholders(const std::string& body);
  [[nodiscard]] Result<std::vector<Snippet>> ReorderSnippets(const std::vector<std::string>& ids);
  // Save dialog, then export; a cancelled dialog gives Cancelled and writes nothing.
  [[nodiscard]] Result<ExportResult> ExportJSON();
  // Open dialog, then import with `mode` as given ("replace" replaces, anything else merges).
  [[nodiscard]] Result<ImportResult> ImportJSON(const std::string& mode);
  [[nodiscard]] Result<std::string> GetDataFilePath();
  // Starts the file manager on the data folder without waiting for it.
  [[nodiscard]] Status OpenDataFolder();

  // The shells' view of this object (CallHandler): Call runs callOperation on it (defined with
  // the operation table); the data file questions open nothing.
  CallReply Call(std::string_view name, std::string_view args) override;
  std::optional<std::string> WatchedDataFile() override;
  bool DataChangedElsewhere() override;
  std::optional<std::vector<Snippet>> ListFavorites() override;

  // Keeps the native preferences and hands them to the shell; before `startup` they are kept
  // and applied when the shell arrives. Fails only for a preference that cannot be understood.
  [[nodiscard]] Result<ShellAbilities> SetShellPreferences(const ShellPreferences& prefs);

  // Never fails for a data file that does not read: that is what it reports, with the backups
  // that could replace it. Fails only when the data file's place is unknown.
  [[nodiscard]] Result<RecoveryState> GetRecoveryState();
  [[nodiscard]] Result<std::vector<BackupInfo>> ListBackups();
  // Makes the collection that of backup `name` (a name ListBackups gave, nothing else): a data
  // file that reads is backed up first, one that does not is kept under a new name.
  [[nodiscard]] Result<std::vector<Snippet>> RestoreBackup(const std::string& name);
  // Keeps a data file that does not read under a new name and starts an empty collection; a
  // data file that reads is left as it is.
  [[nodiscard]] Result<std::vector<Snippet>> StartEmpty();
  // Puts back the record with `id` that DeleteSnippet removed in this process, as it was.
  [[nodiscard]] Result<std::vector<Snippet>> UndoDelete(const std::string& id);
  // Takes out the effect of the import that ImportJSON (or of the merge that MergeConflict)
  // made in this process with backup
  // `backup`, keeping every change made since, by any window (see Store::UndoImport).
  [[nodiscard]] Result<std::vector<Snippet>> UndoImport(const std::string& backup);
  // Renames the tag `from` to `to` across the collection, or takes `name` off every record, in
  // one change; either can be undone once by UndoTagChange, until the next tag change.
  [[nodiscard]] Result<std::vector<Snippet>> RenameTag(const std::string& from,
                                                       const std::string& to);
  [[nodiscard]] Result<std::vector<Snippet>> DeleteTag(const std::string& name);
  // Takes back the last RenameTag or DeleteTag of this process on the records still as it left
  // them, keeping every change made since.
  [[nodiscard]] Result<std::vector<Snippet>> UndoTagChange();
  // Shows the folder chooser and says whether the chosen folder holds a data file already.
  [[nodiscard]] Result<FolderChoice> ChooseDataFolder();
  // Makes the data file the one in `folder` (absolute, an existing folder): with `mode`
  // "move" (no data file there) the collection is written and checked there, its backups copied,
  // then the location switched; "use" takes the data file there as it is; "merge" merges ours
  // into it first. Then the old data file is kept beside its old place (never deleted) and no
  // longer written. A failure at any step before the switch leaves everything where it was.
  [[nodiscard]] Result<MoveResult> MoveDataFolder(const std::string& folder,
                                                  const std::string& mode);
  // Forgets the chosen place (the data file is the default one again) and opens that.
  [[nodiscard]] Result<std::vector<Snippet>> UseDefaultDataFolder();
  // The conflict copies beside the data file, each with what merging it would do.
  [[nodiscard]] Result<std::vector<ConflictInfo>> ListConflicts();
  // Merges the conflict copy `name` (a name ListConflicts gives, nothing else) into the
  // collection; UndoImport with the result's backup takes the merge back.
  [[nodiscard]] Result<MergeResult> MergeConflict(const std::string& name);
  // The warnings of the changes since the last call (a backup that could not be written), each
  // also written to the error log when it arose. Call hands them out with every reply.
  [[nodiscard]] Result<std::vector<std::string>> TakeNotices();

 private:
  // The opened store, opening it first when needed. A failure keeps nothing, so the next call
  // tries again from the start.
  [[nodiscard]] Result<Store*> ensureStore();
  // Opens the store and installs it. Requires `openMu_` held. On failure `failedStep`, when given,
  // names the step for the error log: "failed to resolve data path" or "failed to initialize
  // store".
  [[nodiscard]] Status openStoreLocked(std::string_view* failedStep = nullptr);
  // With no store open (its data file does not read): opens one whose collection is `records`,
  // or empty, keeping the data file aside, and installs it.
  [[nodiscard]] Result<std::vector<Snippet>> recoverUnopened(std::optional<std::string> backup);
  // Collects the store's backup warning, if any, for the log and, when the change it preceded
  // was made, for TakeNotices.
  void collectWarnings(Store& s, bool changeMade = true);
  // Whether the native preferences leave placeholders on.
  bool expanding();

  // Makes `next` the store, keeping the one it replaces alive (calls under way may still hold
  // it; it refuses changes once retired). Requires `openMu_` held.
  void switchStoreLocked(std::unique_ptr<Store> next);

  const AppEnvironment environment_;
  // Stores replaced by a move, kept until the App ends. Guarded by `openMu_`.
  std::vector<std::unique_ptr<Store>> retiredStores_;

  // Serialises opening the store: `startup` and `ensureStore` both take it, so the store is
  // opened at most once at a time. Guards `owned_`.
  std::mutex openMu_;
  std::unique_ptr<Store> owned_;
  // The shell passed to `startup`; null until then. Set once, read by every call.
  std::atomic<Shell*> ctx_{nullptr};
  // The opened store (owned by `owned_`); null until opened, replaced only by a move of the data
  // file (the old one lives on in `retiredStores_`). Published with release order under
  // `openMu_`, read with acquire order without it.
  std::atomic<Store*> store_{nullptr};

  // Guards `shellPrefs_`, and orders applying them against `startup` handing them over.
  std::mutex prefsMu_;
  std::optional<ShellPreferences> shellPrefs_;

  // Guards `removed_` and `notices_`.
  std::mutex noteMu_;
  // What the last tag change of this process did, for its undo; empty when there is none.
  std::vector<TagEdit> lastTagChange_;
  // Records this process deleted, newest last, each with its place in Order and its neighbours.
  std::vector<RemovedSnippet> removed_;
  // The imports this process made that can still be undone, newest last: the backup taken
  // before each and the collection right after it.
  struct UndoableImport {
    std::string backup;
    std::vector<Snippet> after;
  };
  std::vector<UndoableImport> imports_;
  std::vector<std::string> notices_;
};

}  // namespace orvask
