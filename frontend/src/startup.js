// Start-up: draw the page in its loading state, then load the list and the data file path
// together.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { showToast } from './commands.js';
import { renderAll } from './shell.js';
import * as bridge from './bridge.js';

export async function startApp() {
  renderAll();
  try {
    // Issued together; the first failure ends the wait and neither result is applied.
    const [list, path] = await Promise.all([bridge.ListSnippets(), bridge.GetDataFilePath()]);
    if (list != null && !Array.isArray(list)) throw new Error('一覧の形式が正しくありません');
    uiState.snippets = (list ?? []).filter((s) => s !== null && typeof s === 'object');
    uiState.dataFilePath = typeof path === 'string' ? path : '';
  } catch (err) {
    showToast(`データの読み込みに失敗しました: ${errorMessage(err)}`, 'error');
  }
  uiState.loading = false;
  renderAll();
}
