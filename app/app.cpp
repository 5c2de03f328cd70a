// The bound operations of the application service, startup and the one-time opening of the store.
#include "app/app.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "app/launcher.hpp"
#include "app/placeholders.hpp"
#include "store/conflicts.hpp"
#include "store/recovery.hpp"
#include "store/temp_files.hpp"

namespace orvask {

namespace {

// Turns user actions into calls on one Store and on the attached Shell, and keeps what undo needs.
// An operation on the collection typically gets the store from ensureStore, which opens it on
// first use, runs the change there, passes backup warnings to collectWarnings and remembers undo
// data under noteMu_. The store pointer is published through an atomic, so readers need no lock,
// while opening, recovering and moving are serialised by openMu_. Recovery and folder operations
// work without an open store, because they are needed exactly when opening fails. Dialogs,
// clipboard and preferences go through ctx_, which stays null until attach.
std::vector<FileFilter> jsonFilters() { return {FileFilter{kJsonFilterName, kJsonFilterPattern}}; }

// The folder to show for a file: its folder part, "." for a bare name.
std::string folderToShow(const std::string& file) {
  std::string folder = folderOf(file);
  // This has to come before the front() call below, which is undefined on an empty string. A
  // folder "-notes" then becomes "./-notes", while "/home/data" passes through unchanged.
  if (folder.empty()) folder = ".";
  // A program reading options would take a leading hyphen for one.
  if (folder.front() == '-') folder.insert(0, "./");
  return folder;
}

// Why a dialog cannot be shown before the shell has handed over its context.
Error noShellContext() { return Error("ウィンドウの準備がまだできていません"); }

}  // namespace

std::string unreachableLocationMessage(std::string_view folder) {
  return "保存先のフォルダーに接続できません: " + std::string(folder);
}

// Only a place taken from the location file is checked. A path set by the variable, or equal to
// the default, passes at once, and so does any path when the default itself cannot be worked out,
// since there is nothing to compare it with.
Status reachableLocation(FileSystem& fs, const std::string& dataFile, const EnvLookup& env) {
  if (!env(kDataFileVariable).empty()) return {};
  if (auto def = DefaultDataPath(env); !def || *def == dataFile) return {};
  const std::string folder = folderOf(dataFile);
  // Three outcomes follow: something that is not a regular file counts as the folder, a regular
  // file in its place fails with the bare message, and a failed lookup fails with its cause
  // appended.
  auto id = fs.identify(folder);
  if (id && !id->regular) return {};
  if (id) return fail(unreachableLocationMessage(folder));
  return failWrap(unreachableLocationMessage(folder) + ": ", std::move(id.error()));
}

App::App(AppEnvironment env) : environment_(std::move(env)) {}

// Members change only after the path, the reachability check and the store have all succeeded, so
// a failure leaves store_ null and a later call can retry. The step names are string literals, so
// the view handed back stays valid after the return.
Status App::openStoreLocked(std::string_view* failedStep) {
  auto path = DataFilePath(*environment_.platform.fs, environment_.env);
  if (!path) {
    if (failedStep != nullptr) *failedStep = "failed to resolve data path";
    return std::unexpected(path.error());
  }
  // A place the user chose whose folder is gone (a drive not mounted, a share offline) would
  // be seeded afresh and hide the collection: it is an error until the folder is back.
  if (auto reach = reachableLocation(*environment_.platform.fs, *path, environment_.env); !reach) {
    if (failedStep != nullptr) *failedStep = "data file location unreachable";
    return reach;
  }
  auto opened = Store::NewStore(std::move(*path), environment_.platform);
  if (!opened) {
    if (failedStep != nullptr) *failedStep = "failed to initialize store";
    return std::unexpected(opened.error());
  }
  owned_ = std::move(*opened);
  // owned_ is filled first, then the pointer is released. A thread that loads it with acquire
  // order therefore sees a fully built Store.
  store_.store(owned_.get(), std::memory_order_release);
  return {};
}

void App::attach(Shell& shell) {
  // Preferences the page sent before the shell was known reach it now, exactly once.
  std::lock_guard lock(prefsMu_);
  // A second attach of the same shell, such as startup after the process entry, ends here, so the
  // preferences are not applied twice. A relaxed load is enough because ctx_ is written only under
  // prefsMu_, which is held.
  if (ctx_.load(std::memory_order_relaxed) == &shell) return;
  ctx_.store(&shell, std::memory_order_release);
  if (shellPrefs_) (void)shell.ApplyShellPreferences(*shellPrefs_);
}

// attach releases prefsMu_ before openMu_ is taken, so the two locks are never nested here. An
// operation may have opened the store before this runs, in which case there is nothing left to do.
void App::startup(Shell& shell) {
  attach(shell);
  std::lock_guard lock(openMu_);
  if (store_.load(std::memory_order_acquire) != nullptr) return;
  std::string_view step;
  if (auto s = openStoreLocked(&step); !s) {
    shell.LogError(std::string(step) + ": " + s.error().message());
  }
}

// Double-checked opening: the first load is the fast path without a lock. The second, under
// openMu_, catches a store that another thread opened while this one waited, which would otherwise
// be opened twice.
Result<Store*> App::ensureStore() {
  if (Store* s = store_.load(std::memory_order_acquire)) return s;
  std::lock_guard lock(openMu_);
  if (Store* s = store_.load(std::memory_order_acquire)) return s;
  if (auto s = openStoreLocked(); !s) return std::unexpected(s.error());
  // Relaxed order suffices, as this same thread stored the pointer a moment ago and still holds
  // openMu_.
  return store_.load(std::memory_order_relaxed);
}

Result<std::vector<Snippet>> App::ListSnippets() {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  return (*s)->List();
}

Result<Snippet> App::CreateSnippet(const SnippetInput& input) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->Create(input);
  // Runs for a failed change too, because the store may hold a warning either way; the flag
  // decides whether the page gets to see it or only the log.
  collectWarnings(**s, r.has_value());
  return r;
}

Result<Snippet> App::UpdateSnippet(const std::string& id, const SnippetInput& input) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->Update(id, input);
  collectWarnings(**s, r.has_value());
  return r;
}

Status App::DeleteSnippet(const std::string& id) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->Remove(id);
  collectWarnings(**s, r.has_value());
  if (!r) return std::unexpected(std::move(r.error()));
  std::lock_guard lock(noteMu_);
  // Making room before the push keeps the list at kUndoableDeletes at most: with 50 entries held,
  // the 51st delete drops the oldest, which can then no longer be put back.
  if (removed_.size() >= kUndoableDeletes) removed_.erase(removed_.begin());
  removed_.push_back(std::move(*r));
  return {};
}

Result<Snippet> App::ToggleFavorite(const std::string& id) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->ToggleFavorite(id);
  collectWarnings(**s, r.has_value());
  return r;
}

// Until preferences arrive, placeholders count as on. The lock is needed because
// SetShellPreferences may replace the optional on another thread.
bool App::expanding() {
  std::lock_guard lock(prefsMu_);
  return !shellPrefs_ || shellPrefs_->expandPlaceholders;
}

// Only a hint for the caller. No store or an unknown id gives false without opening anything, and
// CopySnippet makes its own check and reports the actual error.
bool App::NeedsFillIns(const std::string& id) {
  if (!expanding()) return false;
  Store* s = store_.load(std::memory_order_acquire);
  if (s == nullptr) return false;
  const std::optional<Snippet> found = s->Find(id);
  return found && !fillInLabels(found->Body).empty();
}

// The order is expand, write the clipboard, count the use, so a copy that fails before or at the
// clipboard is not counted. Without a shell the clipboard steps are skipped and the use is still
// counted.
Result<Snippet> App::CopySnippet(const std::string& id, const FillInValues& values) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  // The body comes from this copy of the record; MarkUsed looks the id up again under the store
  // lock, so a record deleted in between fails there, after the body reached the clipboard.
  const std::optional<Snippet> found = (*s)->Find(id);
  if (!found) return fail("対象の定型文が見つかりません");
  Shell* shell = ctx_.load(std::memory_order_acquire);
  std::string text = found->Body;
  std::size_t caretBack = 0;
  if (expanding()) {
    // Absent values and an empty map differ: absent ones stop a body that has fill-in fields,
    // while an empty map passes and goes on to the expansion.
    if (!values && !fillInLabels(text).empty()) return fail(kFillInsNeeded);
    FillIns fill;
    if (values) fill.values = *values;
    // The clipboard is read only for a body that refers to it, so other copies cannot fail on an
    // unreadable clipboard. It must happen before SetClipboardText below, which overwrites the
    // content being asked for.
    if (shell != nullptr && readsClipboard(text)) {
      auto held = shell->ClipboardText();
      if (!held) return failWrap("クリップボードを読み取れませんでした: ", held.error());
      fill.clipboard = std::move(*held);
    }
    Expanded expanded = expandPlaceholders(text, *environment_.platform.clock, fill);
    text = std::move(expanded.text);
    // A body without a caret mark gives 0, the same value as when expansion is off.
    caretBack = expanded.caretBack.value_or(0);
  }
  if (shell != nullptr) {
    if (auto set = shell->SetClipboardText(text); !set) {
      return failWrap("クリップボードへのコピーに失敗しました: ", set.error());
    }
  }
  auto used = (*s)->MarkUsed(id);
  collectWarnings(**s, used.has_value());
  // Skipped when MarkUsed fails, even though the text is already on the clipboard; the caller then
  // gets the error instead.
  if (used && shell != nullptr) shell->AfterSnippetCopied(caretBack);
  return used;
}

Result<std::string> App::PreviewPlaceholders(const std::string& body) {
  FillIns fill;
  // Each label serves as its own value, so a field labelled 名前 shows as ［名前］ and the preview needs
  // no typed input. The preference that turns placeholders off is not consulted here.
  for (const std::string& label : fillInLabels(body)) fill.values[label] = "［" + label + "］";
  if (Shell* shell = ctx_.load(std::memory_order_acquire);
      shell != nullptr && readsClipboard(body)) {
    // A clipboard that does not answer shows as empty here: the preview is no copy.
    if (auto held = shell->ClipboardText()) fill.clipboard = std::move(*held);
  }
  return expandPlaceholders(body, *environment_.platform.clock, fill).text;
}

Result<ShellAbilities> App::SetShellPreferences(const ShellPreferences& prefs) {
  // Held through the call into the shell. Whichever of this and attach comes second sees what the
  // first one stored and applies it, so preferences are not lost between them. The mutex is not
  // recursive, so the shell must not call back into expanding, CopySnippet or this method while
  // applying.
  std::lock_guard lock(prefsMu_);
  shellPrefs_ = prefs;
  Shell* shell = ctx_.load(std::memory_order_acquire);
  if (shell == nullptr) return ShellAbilities{};
  return shell->ApplyShellPreferences(prefs);
}

Result<std::vector<Snippet>> App::ReorderSnippets(const std::vector<std::string>& ids) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->Reorder(ids);
  collectWarnings(**s, r.has_value());
  return r;
}

Result<ExportResult> App::ExportJSON() {
  // The store is opened before the dialog, so a user is not asked for a file name when there is no
  // collection to export.
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  constexpr std::string_view kCannotShow = "保存ダイアログを開けませんでした: ";
  Shell* shell = ctx_.load(std::memory_order_acquire);
  if (shell == nullptr) return failWrap(kCannotShow, noShellContext());
  // The dialog is shown without the store lock; only ExportToFile takes it.
  auto path = shell->SaveFileDialog(
      DialogOptions{kExportDialogTitle, kExportDefaultName, "", jsonFilters()});
  if (!path) return failWrap(kCannotShow, path.error());
  // An empty path is how the shell reports a cancelled dialog, and it is returned as a success
  // with Cancelled set, not as an error.
  if (path->empty()) return ExportResult{.Cancelled = true, .Path = "", .Count = 0};
  auto count = (*s)->ExportToFile(*path);
  if (!count) return std::unexpected(count.error());
  return ExportResult{.Cancelled = false, .Path = std::move(*path), .Count = *count};
}

Result<ImportResult> App::ImportJSON(const std::string& mode) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  constexpr std::string_view kCannotShow = "ファイル選択ダイアログを開けませんでした: ";
  Shell* shell = ctx_.load(std::memory_order_acquire);
  if (shell == nullptr) return failWrap(kCannotShow, noShellContext());
  auto path = shell->OpenFileDialog(DialogOptions{kImportDialogTitle, "", "", jsonFilters()});
  if (!path) return failWrap(kCannotShow, path.error());
  if (path->empty()) {
    ImportResult cancelled;
    cancelled.Cancelled = true;
    return cancelled;
  }
  auto r = (*s)->ImportFromFile(*path, mode);
  collectWarnings(**s, r.has_value());
  // Undo needs both the backup name, which is its key, and the collection as the import left it.
  // If either is missing, the import stands but is not offered for undo.
  if (r && !r->Backup.empty() && r->Snippets) {
    std::lock_guard lock(noteMu_);
    // The oldest entry goes first: with three held, a fourth import makes the first one impossible
    // to undo.
    if (imports_.size() >= kUndoableImports) imports_.erase(imports_.begin());
    imports_.push_back(UndoableImport{.backup = r->Backup, .after = *r->Snippets});
  }
  return r;
}

void App::switchStoreLocked(std::unique_ptr<Store> next) {
  // Operations run on the raw pointer without openMu_, so the replaced store must outlive them and
  // is parked instead of destroyed. Nothing is parked when no store was open.
  if (owned_) retiredStores_.push_back(std::move(owned_));
  owned_ = std::move(next);
  store_.store(owned_.get(), std::memory_order_release);
}

// Does not open the store, so a folder can be chosen while the current data file is unreachable.
// It only inspects the choice; MoveDataFolder acts on it.
Result<FolderChoice> App::ChooseDataFolder() {
  constexpr std::string_view kCannotShow = "フォルダー選択ダイアログを開けませんでした: ";
  Shell* shell = ctx_.load(std::memory_order_acquire);
  if (shell == nullptr) return failWrap(kCannotShow, noShellContext());
  DialogOptions options{.title = kFolderDialogTitle, .chooseFolder = true};
  // The synced folders live under the user's home; left to itself the chooser opens on recent
  // files, where no folder can be chosen.
  options.defaultFolder = environment_.env("HOME");
  if (options.defaultFolder.empty()) options.defaultFolder = environment_.env("USERPROFILE");
  auto folder = shell->OpenFileDialog(options);
  if (!folder) return failWrap(kCannotShow, folder.error());
  FolderChoice choice;
  if (folder->empty()) {
    choice.Cancelled = true;
    return choice;
  }
  choice.Folder = std::move(*folder);
  FileSystem& fs = *environment_.platform.fs;
  const std::string file = joinPath(choice.Folder, "snippets.json");
  if (auto there = fs.identify(file); there) {
    choice.HasDataFile = true;
    // A file that is there but does not read keeps Count at -1 with HasDataFile set, which tells
    // it apart from an empty collection, where Count is 0.
    if (auto records = readCollection(fs, file)) {
      choice.Count = static_cast<std::int64_t>(records->size());
    }
  }
  return choice;
}

// Works in stages: check the request, prepare and open the new store, write the location file,
// then retire the old store and publish the new one. The location file is the turning point, so
// the old store stays in use until it has been written.
Result<MoveResult> App::MoveDataFolder(const std::string& folder, const std::string& mode) {
  FileSystem& fs = *environment_.platform.fs;
  if (!environment_.env(kDataFileVariable).empty()) {
    return fail(std::string("保存先は環境変数 ") + kDataFileVariable +
                " で指定されているため変更できません");
  }
  if (mode != "move" && mode != "use" && mode != "merge") {
    return fail("mode must be \"move\", \"use\" or \"merge\"");
  }
  if (!isAbsolutePath(folder))
    return fail("保存先のフォルダーが正しくありません: " + echoed(folder));
  auto where = fs.identify(folder);
  if (!where || where->regular) {
    return fail("保存先のフォルダーが見つかりません: " + echoed(folder));
  }
  const std::string next = joinPath(folder, "snippets.json");
  const bool there = fs.identify(next).has_value();
  // One comparison covers both wrong cases: "move" with a file already there (true == true), which
  // would be overwritten, and "use" or "merge" with none there (false == false), which would have
  // nothing to take.
  if (there == (mode == "move")) {
    return fail(there ? "選んだフォルダーにはデータファイルがあります: " + echoed(next)
                      : "選んだフォルダーにはデータファイルがありません: " + echoed(next));
  }

  // Held to the end, so no open, recovery or second move can run between copying the collection
  // and publishing the new store.
  std::lock_guard lock(openMu_);
  Store* current = store_.load(std::memory_order_acquire);
  if (current != nullptr) {
    // Compares file identities instead of path text, so the same file reached by another spelling
    // or a link is still recognised.
    auto here = fs.identify(current->Target());
    auto other = fs.identify(next);
    if (here && other && *here == *other) return fail("既にこのフォルダーに保存しています");
  }
  // The location file as it is, to put back when writing it fails half way (the new text
  // renamed in, the folder's flush failed): the location must never name a place the
  // collection is not at.
  auto location = LocationFilePath(environment_.env);
  if (!location) return std::unexpected(location.error());
  auto previous = fs.readFile(*location);
  // A missing location file is normal and is remembered as an error in previous; the rollback
  // below then removes the file instead of restoring text.
  if (!previous && !previous.error().isNotFound()) {
    return failWrap("保存先の設定を読み込めません: ", std::move(previous.error()));
  }

  MoveResult result;
  if (mode == "move" && current != nullptr) {
    if (auto s = current->CopyTo(next); !s) return std::unexpected(s.error());
  }
  auto opened = Store::NewStore(next, environment_.platform);
  if (!opened) {
    // Only "move" may delete the file, since this call created it there. With "use" or "merge" it
    // was there before and belongs to the user.
    if (mode == "move" && current != nullptr) (void)fs.remove(next);
    return std::unexpected(opened.error());
  }
  if (mode == "merge" && current != nullptr) {
    auto merged = (*opened)->MergeCollection(current->List());
    if (!merged) return std::unexpected(merged.error());
    result.Merged = merged->Counts;
  }
  if (auto s = WriteLocation(fs, next, environment_.env); !s) {
    // Puts back the old text, or removes the file if there was none. Failures here are ignored,
    // because the caller is already getting the error of the write itself.
    if (previous) {
      (void)replaceFileDurably(fs, *location, *previous);
    } else {
      (void)fs.remove(*location);
    }
    if (mode == "move" && current != nullptr) (void)fs.remove(next);
    return failWrap("保存先の設定を書き込めませんでした: ", std::move(s.error()));
  }
  // Retired only now, when the location names the new place; done earlier, a failed write would
  // leave the running store refusing changes.
  if (current != nullptr) result.KeptAs = current->Retire();
  result.Path = next;
  // The list is taken before the next line moves the store out of opened.
  result.Snippets = (*opened)->List();
  switchStoreLocked(std::move(*opened));
  return result;
}

Result<std::vector<Snippet>> App::UseDefaultDataFolder() {
  if (!environment_.env(kDataFileVariable).empty()) {
    return fail(std::string("保存先は環境変数 ") + kDataFileVariable +
                " で指定されているため変更できません");
  }
  if (auto s = WriteLocation(*environment_.platform.fs, "", environment_.env); !s) {
    return failWrap("保存先の設定を書き込めませんでした: ", std::move(s.error()));
  }
  std::lock_guard lock(openMu_);
  // Only from the screen of a place that cannot be reached: an open collection is moved instead.
  if (store_.load(std::memory_order_acquire) != nullptr) {
    return fail("データファイルは開いています。保存先の変更で移してください");
  }
  // The path is resolved afresh inside, after the location was cleared above, which is how the
  // default place comes to be opened.
  if (auto s = openStoreLocked(); !s) return std::unexpected(s.error());
  return store_.load(std::memory_order_acquire)->List();
}

Result<std::vector<ConflictInfo>> App::ListConflicts() {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto found = findConflictCopies(*environment_.platform.fs, (*s)->Path());
  if (!found) return failWrap("データファイルのフォルダーを読めません: ", std::move(found.error()));
  std::vector<ConflictInfo> out;
  for (ConflictCopy& c : *found) {
    ConflictInfo info{.Name = std::move(c.name), .Engine = std::move(c.engine)};
    // A copy that cannot be previewed stays in the list with its reason, so one damaged file does
    // not hide the others. The name and engine were moved out above, but the path is still intact.
    if (auto counts = (*s)->PreviewMerge(c.path)) {
      info.Counts = *counts;
    } else {
      info.Error = counts.error().message();
    }
    out.push_back(std::move(info));
  }
  return out;
}

// The folder is scanned again and the name must equal one found there, so a copy that has vanished
// since ListConflicts is reported as not found.
Result<MergeResult> App::MergeConflict(const std::string& name) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  // Only a copy found beside the data file: the page names a file, it never gives a path.
  auto found = findConflictCopies(*environment_.platform.fs, (*s)->Path());
  if (!found) return failWrap("データファイルのフォルダーを読めません: ", std::move(found.error()));
  const auto it = std::ranges::find(*found, name, &ConflictCopy::name);
  if (it == found->end()) return fail("競合ファイルが見つかりません: " + echoed(name));
  auto r = (*s)->MergeFile(it->path);
  collectWarnings(**s, r.has_value());
  if (r) {
    std::lock_guard lock(noteMu_);
    // Merges share the list and its limit with imports: two imports and one merge fill it, and the
    // next of either kind drops the oldest.
    if (imports_.size() >= kUndoableImports) imports_.erase(imports_.begin());
    imports_.push_back(UndoableImport{.backup = r->Backup, .after = r->Snippets});
  }
  return r;
}

Result<std::string> App::GetDataFilePath() {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  return (*s)->Path();
}

Status App::OpenDataFolder() {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  ProgramLauncher& launcher =
      environment_.launcher != nullptr ? *environment_.launcher : systemLauncher();
  return launcher.Start(kFileManager, {folderToShow((*s)->Path())});
}

// The store's warning goes to the log in both cases, but to the page only for a change that was
// made. It takes noteMu_, so callers must not hold that lock.
void App::collectWarnings(Store& s, bool changeMade) {
  auto warning = s.TakeBackupWarning(changeMade);
  if (!warning) return;
  if (Shell* shell = ctx_.load(std::memory_order_acquire)) shell->LogError(*warning);
  // A change that failed reports its own error; the warning would only repeat the cause.
  if (!changeMade) return;
  std::lock_guard lock(noteMu_);
  // A page that never asks must not make this grow without end.
  if (notices_.size() < 20) notices_.push_back(std::move(*warning));
}

Result<std::vector<std::string>> App::TakeNotices() {
  std::lock_guard lock(noteMu_);
  // Handing over and emptying happen under one lock, so a warning is given out once and one
  // arriving meanwhile waits for the next call.
  return std::exchange(notices_, {});
}

// Looks at the files directly and leaves store_ alone, so it can answer when opening has failed.
// The folder is checked before the file, so that an absent drive is reported as unreachable and
// not as a damaged file.
Result<RecoveryState> App::GetRecoveryState() {
  auto path = DataFilePath(*environment_.platform.fs, environment_.env);
  if (!path) return std::unexpected(path.error());
  RecoveryState state;
  state.Path = *path;
  if (auto reach = reachableLocation(*environment_.platform.fs, *path, environment_.env); !reach) {
    state.Broken = true;
    state.Unreachable = true;
    state.Error = reach.error().message();
    return state;
  }
  auto broken = inspectDataFile(*environment_.platform.fs, *path);
  if (!broken) return state;
  auto backups = readableBackups(*environment_.platform.fs, backupFolderFor(broken->target));
  // A blank file is a first start, or a collection emptied by accident: only a backup that holds
  // records makes it the second.
  if (broken->blank &&
      std::ranges::none_of(backups, [](const BackupInfo& b) { return b.count > 0; }))
    return state;
  state.Broken = true;
  state.Error = std::move(broken->message);
  state.Offset = broken->offset;
  state.Backups = std::move(backups);
  state.Blank = broken->blank;
  return state;
}

Result<std::vector<BackupInfo>> App::ListBackups() {
  // An open store knows its own backup folder; otherwise the folder is worked out from the data
  // file path, so that backups can be listed before a recovery.
  if (Store* s = store_.load(std::memory_order_acquire)) {
    return readableBackups(*environment_.platform.fs, s->BackupFolder());
  }
  auto path = DataFilePath(*environment_.platform.fs, environment_.env);
  if (!path) return std::unexpected(path.error());
  auto folder = backupFolderOf(*environment_.platform.fs, *path);
  if (!folder) return std::unexpected(folder.error());
  return readableBackups(*environment_.platform.fs, *folder);
}

Result<std::vector<Snippet>> App::recoverUnopened(std::optional<std::string> backup) {
  std::unique_lock lock(openMu_);
  if (Store* s = store_.load(std::memory_order_acquire)) {
    // With a store already open, the restore is an ordinary change on it, so openMu_ is released
    // first and other openings are not held up. The pointer stays valid, since replaced stores are
    // kept.
    lock.unlock();
    auto r = backup ? s->RestoreBackup(*backup) : s->StartEmpty();
    collectWarnings(*s, r.has_value());
    return r;
  }
  auto path = DataFilePath(*environment_.platform.fs, environment_.env);
  if (!path) return std::unexpected(path.error());
  const Platform& pl = environment_.platform;
  // No value means an empty start, which differs from a backup that holds an empty list.
  std::optional<std::vector<Snippet>> records;
  if (backup) {
    auto folder = backupFolderOf(*pl.fs, *path);
    if (!folder) return std::unexpected(folder.error());
    // The backup is read before OpenReplacing runs, so one that does not read ends the recovery
    // with the data file still untouched.
    auto read = readBackup(*pl.fs, *pl.clock, *pl.random, *folder, *backup);
    if (!read) return std::unexpected(read.error());
    records = std::move(*read);
  }
  auto opened = Store::OpenReplacing(std::move(*path), std::move(records), pl);
  if (!opened) return std::unexpected(opened.error());
  owned_ = std::move(*opened);
  store_.store(owned_.get(), std::memory_order_release);
  // This takes noteMu_ while openMu_ is held. No method here takes them the other way round, and
  // that order must be kept to avoid a deadlock.
  collectWarnings(*owned_);
  return owned_->List();
}

Result<std::vector<Snippet>> App::RestoreBackup(const std::string& name) {
  return recoverUnopened(name);
}

Result<std::vector<Snippet>> App::StartEmpty() { return recoverUnopened(std::nullopt); }

Result<std::vector<Snippet>> App::UndoDelete(const std::string& id) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  std::optional<RemovedSnippet> record;
  {
    std::lock_guard lock(noteMu_);
    // Searched from the newest end, so if the same id was deleted, put back and deleted again, the
    // latest deletion is used.
    const auto it =
        std::ranges::find_if(removed_.rbegin(), removed_.rend(),
                             [&](const RemovedSnippet& r) { return r.record.ID == id; });
    if (it == removed_.rend()) return fail("元に戻せる削除が見つかりません");
    // Copied, not moved: the entry survives a failed PutBack and can be tried again, and the lock
    // is not held during the store's work.
    record = *it;
  }
  auto r = (*s)->PutBack(*record);
  collectWarnings(**s, r.has_value());
  if (!r) return r;
  std::lock_guard lock(noteMu_);
  // Searched again because another thread may have changed the list while it was unlocked, which
  // makes the earlier iterator unusable.
  const auto it = std::ranges::find_if(removed_.rbegin(), removed_.rend(),
                                       [&](const RemovedSnippet& r) { return r.record.ID == id; });
  // A reverse iterator's base() is one past its element, hence the step by next. With three
  // entries and a match on the last, this erases index 2, where it.base() would be end().
  if (it != removed_.rend()) removed_.erase(std::next(it).base());
  return r;
}

Result<std::vector<Snippet>> App::RenameTag(const std::string& from, const std::string& to) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->RenameTag(from, to);
  collectWarnings(**s, r.has_value());
  if (!r) return std::unexpected(std::move(r.error()));
  std::lock_guard lock(noteMu_);
  // Replaces the edits of any earlier tag change, so there is a single level of undo, shared with
  // DeleteTag.
  lastTagChange_ = std::move(r->edits);
  return std::move(r->list);
}

Result<std::vector<Snippet>> App::DeleteTag(const std::string& name) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  auto r = (*s)->DeleteTag(name);
  collectWarnings(**s, r.has_value());
  if (!r) return std::unexpected(std::move(r.error()));
  std::lock_guard lock(noteMu_);
  lastTagChange_ = std::move(r->edits);
  return std::move(r->list);
}

Result<std::vector<Snippet>> App::UndoTagChange() {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  std::vector<TagEdit> edits;
  {
    std::lock_guard lock(noteMu_);
    edits = lastTagChange_;
  }
  if (edits.empty()) return fail(std::string(kNothingToUndo));
  auto r = (*s)->UndoTagChange(edits);
  collectWarnings(**s, r.has_value());
  if (!r) return r;
  std::lock_guard lock(noteMu_);
  // Cleared only if it still holds the edits just undone. A rename made by another thread in the
  // meantime has put its own there, and those must stay undoable.
  if (lastTagChange_ == edits) lastTagChange_.clear();
  return r;
}

Result<std::vector<Snippet>> App::UndoImport(const std::string& backup) {
  auto s = ensureStore();
  if (!s) return std::unexpected(s.error());
  std::optional<UndoableImport> undo;
  {
    std::lock_guard lock(noteMu_);
    const auto it = std::ranges::find(imports_, backup, &UndoableImport::backup);
    if (it == imports_.end()) return fail("元に戻せるインポートが見つかりません");
    // A copy, so the lock is free during the store's work and a failed undo leaves the entry in
    // place for another try.
    undo = *it;
  }
  auto r = (*s)->UndoImport(undo->backup, undo->after);
  collectWarnings(**s, r.has_value());
  if (!r) return r;
  // Undone once: a second undo would take the changes made since for the import's own.
  std::lock_guard lock(noteMu_);
  std::erase_if(imports_, [&](const UndoableImport& i) { return i.backup == backup; });
  return r;
}

std::optional<std::string> App::WatchedDataFile() {
  if (Store* s = store_.load(std::memory_order_acquire)) return s->Target();
  return std::nullopt;
}

// Unlike the two data file questions around it, this opens the store when needed. No value means
// the store could not be opened, as distinct from an empty list of favourites.
std::optional<std::vector<Snippet>> App::ListFavorites() {
  auto s = ensureStore();
  if (!s) return std::nullopt;
  return (*s)->Favorites();
}

bool App::DataChangedElsewhere() {
  Store* s = store_.load(std::memory_order_acquire);
  // False while no store is open, as there is no loaded collection that the file could differ
  // from.
  return s != nullptr && s->ChangedOnDisk();
}

}  // namespace orvask
