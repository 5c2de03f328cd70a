// Start-up: draw the page in its loading state, then load the list and the data file path
// together.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { showToast } from './commands.js';
import { flush, update } from './store.js';
import * as bridge from './bridge.js';
import { applyShellPrefs, wireQuickAccess } from './quickaccess.js';
import { checkRecovery } from './safety.js';
import { checkConflicts, watchConflicts } from './sync.js';

export async function startApp() {
  // The skeleton and its loading state are on the page before anything is asked for.
  update();
  flush();
  wireQuickAccess();
  // Beside the load: the global key works even while the list is still coming.
  applyShellPrefs();
  try {
    // Issued together; the first failure ends the wait and neither result is applied.
    const [list, path] = await Promise.all([bridge.ListSnippets(), bridge.GetDataFilePath()]);
    if (list != null && !Array.isArray(list)) throw new Error('一覧の形式が正しくありません');
    update((s) => {
      s.snippets = (list ?? []).filter((r) => r !== null && typeof r === 'object');
      s.dataFilePath = typeof path === 'string' ? path : '';
    });
    // An empty list may be a data file left blank by accident, with backups that hold records.
    if (uiState.snippets.length === 0) await checkRecovery();
  } catch (err) {
    // A data file that does not read gets the recovery panel rather than an error over an
    // empty list.
    if (!(await checkRecovery())) showToast(`データの読み込みに失敗しました: ${errorMessage(err)}`, 'error');
  }
  update((s) => {
    s.loading = false;
  });
  if (uiState.recovery === null) await checkConflicts();
  // A change made elsewhere may come with a conflict copy beside the data file. Looked for here
  // rather than in the reload, which also follows a failed call: a question that fails must
  // not start another reload.
  bridge.onDataChanged(async () => {
    await reloadSnippets();
    if (uiState.recovery === null) await checkConflicts();
  });
  watchConflicts();
}

let reloading = false;
let reloadAgain = false;

// Fetches the list again after a change made elsewhere and redraws. Only `snippets` is replaced:
// the dialog and its texts, the search, the sort, the scroll position and focus stay, as the
// cards are keyed by id. A list that changed here while the call ran (a command's result) may
// be newer than the answer, so the answer is dropped and the list fetched once more.
export async function reloadSnippets() {
  if (reloading) {
    reloadAgain = true;
    return;
  }
  reloading = true;
  try {
    do {
      reloadAgain = false;
      const before = uiState.snippets;
      let list;
      try {
        list = await bridge.ListSnippets();
      } catch {
        continue;  // the file is unreadable now; the user's next command says why
      }
      if (!Array.isArray(list)) continue;
      if (uiState.snippets !== before) {
        reloadAgain = true;
        continue;
      }
      const fresh = list.filter((s) => s !== null && typeof s === 'object');
      // A file changed elsewhere that gives the same list may be one that does not read (the
      // list is then the last one that did); with the panel shown, the file may have been
      // mended; an empty list may be a file left blank. Only then is the file looked at again,
      // so that a large collection is not read twice for every change.
      const unchanged = JSON.stringify(fresh) === JSON.stringify(before);
      update((s) => {
        s.snippets = fresh;
      });
      if (unchanged || fresh.length === 0 || uiState.recovery !== null) await checkRecovery();
    } while (reloadAgain);
  } finally {
    reloading = false;
  }
}
