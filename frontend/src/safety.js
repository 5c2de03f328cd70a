// The safety net as the page sees it: the recovery of a data file that does not read, the undo
// that follows a delete or an import, and the warnings that ride in the service's replies.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { flush, update } from './store.js';
import * as bridge from './bridge.js';
import { showToast } from './notify.js';
import { expectRecordList } from './records.js';
import { focusDialog, focusSearchIfLost, noteOpener, restoreFocus } from './focus.js';

// How long a notification offering 元に戻す stays: long enough to notice and reach the button.
export const UNDO_MS = 8000;

const isBackup = (b) =>
  b !== null && typeof b === 'object' && typeof b.name === 'string' && typeof b.takenAt === 'string';

// The service's recovery state as `uiState.recovery` holds it: null while the file reads.
function recoveryOf(state) {
  if (state === null || typeof state !== 'object' || state.broken !== true) return null;
  return {
    error: String(state.error ?? ''),
    offset: Number.isSafeInteger(state.offset) ? state.offset : -1,
    backups: Array.isArray(state.backups) ? state.backups.filter(isBackup) : [],
    blank: state.blank === true,
    unreachable: state.unreachable === true,
  };
}

// Asks whether the data file reads, and shows the recovery panel when it does not (or takes it
// away when someone mended the file meanwhile). Resolves to whether the panel is shown; a
// question that fails changes nothing.
export async function checkRecovery() {
  const shown = uiState.recovery !== null;
  let state;
  try {
    state = await bridge.GetRecoveryState();
  } catch {
    return shown;
  }
  const recovery = recoveryOf(state);
  update((s) => {
    if (typeof state?.path === 'string' && state.path !== '' && s.dataFilePath === '') s.dataFilePath = state.path;
    s.recovery = recovery;
  });
  return recovery !== null;
}

async function recover(call, announce) {
  if (uiState.recovering) return;
  update((s) => {
    s.recovering = true;
  });
  let list;
  try {
    list = expectRecordList(await call());
  } catch (err) {
    update((s) => {
      s.recovering = false;
    });
    showToast(`復元に失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  let path = null;
  try {
    path = await bridge.GetDataFilePath();
  } catch {
    // The footer keeps what it showed; the list is what matters here.
  }
  // The panel stays as it was until the path is in, and then the page changes at once.
  update((s) => {
    s.recovering = false;
    s.recovery = null;
    s.snippets = list;
    if (typeof path === 'string') s.dataFilePath = path;
  });
  flush();
  focusSearchIfLost();
  showToast(announce(list), 'success');
}

// A backup that holds no record would leave the list empty: that is asked first (`confirmed`
// once the user has said yes), as it is seldom what a restore is for.
export function restoreBackup(name, confirmed = false) {
  const backup = uiState.recovery?.backups.find((b) => b.name === name);
  if (!confirmed && backup !== undefined && !(Number(backup.count) > 0)) {
    noteOpener(document.activeElement);
    update((st) => {
      st.modal = { type: 'restore-empty', name };
    });
    flush();
    focusDialog();
    return Promise.resolve();
  }
  return recover(
    () => bridge.RestoreBackup(name),
    (list) => `バックアップから${list.length}件の定型文を復元しました`,
  );
}

// The yes to the question of restoreBackup.
export function confirmRestoreEmpty() {
  const m = uiState.modal;
  if (m.type !== 'restore-empty') return Promise.resolve();
  update((st) => {
    st.modal = { type: 'none' };
  });
  flush();
  restoreFocus();
  return restoreBackup(m.name, true);
}

export function startEmpty() {
  return recover(
    () => bridge.StartEmpty(),
    () => '空の一覧で始めました。読み込めなかったファイルは保存フォルダに残してあります',
  );
}

// A notification of `kind` that offers `undo` (when given) under 元に戻す for UNDO_MS.
export function offerUndo(message, kind, undo) {
  if (undo) {
    showToast(message, kind, { undo, ms: UNDO_MS });
  } else {
    showToast(message, kind);
  }
}

// An undo through the service `call`, which answers with the whole list as it now stands.
async function putBack(call, announce) {
  let list;
  try {
    list = expectRecordList(await call());
  } catch (err) {
    showToast(`元に戻せませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  update((s) => {
    s.snippets = list;
  });
  showToast(announce(list), 'success');
}

// Puts the deleted record back as it was, in its place, through the service.
export function undoDelete(id, title) {
  return putBack(
    () => bridge.UndoDelete(id),
    () => `「${title}」を元に戻しました`,
  );
}

// Takes the import out again, from the backup taken just before it; what anyone changed since
// stays. The collection as it stands now is backed up first, so this too can be undone by a
// restore. `what` names the step taken back (a merge of a conflict copy goes the same way).
export function undoImport(backup, what = 'インポート') {
  return putBack(
    () => bridge.UndoImport(backup),
    (list) => `${what}前の${list.length}件に戻しました`,
  );
}

// Shows what the service has to warn about, as a reply brought it (a backup it could not write).
export function showNotices(notes) {
  for (const note of notes) showToast(note, 'warning');
}
