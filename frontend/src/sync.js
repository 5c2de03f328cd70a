// Working with a synced folder: the conflict copies a sync engine left beside the data file and
// their merge (with its undo), the move of the data file to a folder the user chooses, and the
// way back when the chosen folder cannot be reached at start.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { flush, update } from './store.js';
import * as bridge from './bridge.js';
import { showToast } from './notify.js';
import { expectRecordList } from './records.js';
import { offerUndo, undoImport } from './safety.js';
import { focusSearchIfLost, restoreFocus } from './focus.js';

const kBanners = '#folder-choice, #conflict-offer';

// Whether the focus is on a banner above the list, which the next render may take away.
const focusOnBanner = () => document.activeElement?.closest?.(kBanners) != null;

// A banner answered goes away with the button that had the focus: the focus is put back on the
// control that opened the settings (or the search box) rather than left to the page's body.
function afterBanner(hadFocus) {
  flush();
  const lost = document.activeElement === null || document.activeElement === document.body;
  if (hadFocus && (lost || !focusOnBanner())) restoreFocus();
}

const isConflict = (c) => c !== null && typeof c === 'object' && typeof c.name === 'string' && c.name !== '';
const count = (n) => (Number.isSafeInteger(n) && n >= 0 ? n : 0);

// What a merge did or will do, in the words the page uses for both.
export function mergeSummary(c) {
  return `追加 ${count(c.added)}件、更新 ${count(c.updated)}件、削除 ${count(c.deleted)}件、競合 ${count(c.conflicts)}件`;
}

// Asks for the conflict copies beside the data file: at start and after every change made
// elsewhere (a sync engine's copy arrives as one). A question that fails changes nothing.
export async function checkConflicts() {
  let list;
  try {
    list = await bridge.ListConflicts();
  } catch {
    return;
  }
  const offered = Array.isArray(list) ? list.filter(isConflict) : [];
  update((s) => {
    s.conflicts = offered;
  });
}

// A conflict copy may arrive while the data file itself stays as it was (the engine kept this
// machine's version): the desktop shells' watch of the folder tells that as a change, a bridge
// that follows only the file does not, so the page also looks again whenever it is shown.
export function watchConflicts() {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible' && uiState.recovery === null) checkConflicts();
  });
}

// Merges the copy `name` into the collection; the notification offers to take it back.
export async function mergeConflict(name) {
  if (uiState.syncBusy) return;
  // Asked before the button is disabled for the call, which takes the focus off it.
  const hadFocus = focusOnBanner();
  update((s) => {
    s.syncBusy = true;
  });
  let result;
  try {
    result = await bridge.MergeConflict(name);
    result.snippets = expectRecordList(result?.snippets);
  } catch (err) {
    update((s) => {
      s.syncBusy = false;
    });
    showToast(`統合に失敗しました: ${errorMessage(err)}`, 'error');
    await checkConflicts();
    return;
  }
  update((s) => {
    s.syncBusy = false;
    s.snippets = result.snippets;
    s.conflicts = s.conflicts.filter((c) => c.name !== name);
  });
  afterBanner(hadFocus);
  const backup = typeof result.backup === 'string' && result.backup !== '' ? result.backup : null;
  offerUndo(`別のPCの変更を統合しました（${mergeSummary(result)}）`, 'success', backup ? () => undoImport(backup, '統合') : null);
  await checkConflicts();
}

// 保存先を変更…: the folder chooser, then the move; a folder that holds a data file already asks
// first what to do with it.
export async function chooseDataFolder() {
  if (uiState.syncBusy) return;
  let choice;
  try {
    choice = await bridge.ChooseDataFolder();
  } catch (err) {
    showToast(`フォルダーを選べませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  if (!choice || choice.cancelled === true || typeof choice.folder !== 'string' || choice.folder === '') return;
  if (choice.hasDataFile === true) {
    update((s) => {
      s.folderChoice = { folder: choice.folder, count: Number.isSafeInteger(choice.count) ? choice.count : -1 };
      s.modal = { type: 'none' };
    });
    // The settings close on a question: the keyboard goes to its answers.
    flush();
    document.querySelector('#folder-choice [data-action="folder-use"]')?.focus();
    return;
  }
  await moveDataFolder(choice.folder, 'move');
}

// The answer to a folder that holds a data file: 'use', 'merge', or anything else to cancel.
export async function answerFolderChoice(mode) {
  const choice = uiState.folderChoice;
  const hadFocus = focusOnBanner();
  update((s) => {
    s.folderChoice = null;
  });
  afterBanner(hadFocus);
  if (choice && (mode === 'use' || mode === 'merge')) await moveDataFolder(choice.folder, mode);
}

async function moveDataFolder(folder, mode) {
  update((s) => {
    s.syncBusy = true;
  });
  let result;
  try {
    result = await bridge.MoveDataFolder(folder, mode);
    result.snippets = expectRecordList(result?.snippets);
  } catch (err) {
    update((s) => {
      s.syncBusy = false;
    });
    showToast(`保存先を変更できませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  const fromSettings = uiState.modal.type === 'settings';
  update((s) => {
    s.syncBusy = false;
    s.recovery = null;
    s.snippets = result.snippets;
    if (typeof result.path === 'string') s.dataFilePath = result.path;
    s.modal = { type: 'none' };
  });
  if (fromSettings) {
    flush();
    restoreFocus();
  }
  const merged = result.merged && typeof result.merged === 'object' ? `（${mergeSummary(result.merged)}）` : '';
  showToast(`保存先を変更しました${merged}: ${result.path}`, 'success');
  await checkConflicts();
}

// The way back from a chosen folder that cannot be reached: try again, or the default place.
export async function retryLocation() {
  let list;
  try {
    list = expectRecordList(await bridge.ListSnippets());
  } catch (err) {
    showToast(`まだ接続できません: ${errorMessage(err)}`, 'error');
    return;
  }
  update((s) => {
    s.recovery = null;
    s.snippets = list;
  });
  flush();
  focusSearchIfLost();
  await checkConflicts();
}

export async function useDefaultLocation() {
  let list, path;
  try {
    list = expectRecordList(await bridge.UseDefaultDataFolder());
    path = await bridge.GetDataFilePath();
  } catch (err) {
    showToast(`既定の保存先を開けませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  update((s) => {
    s.recovery = null;
    s.snippets = list;
    if (typeof path === 'string') s.dataFilePath = path;
  });
  flush();
  focusSearchIfLost();
}
