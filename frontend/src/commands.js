// The commands that change the collection or the view without a dialog, and the timed
// notifications. Each changes `uiState`, then brings the page to it with `renderAll`.
import { uiState, savePrefs } from './state.js';
import { errorMessage } from './text.js';
import { renderAll } from './shell.js';
import * as bridge from './bridge.js';
import { expectRecord, expectRecordList, replaceRecord } from './records.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';
import { shownKeys } from './shown.js';
import { noteView, scrollToIndex, scrollToTop } from './listwindow.js';
import { showToast } from './notify.js';
import { offerUndo, undoImport } from './safety.js';

export const COPIED_MS = 1500;
export { showToast, TOAST_MS, runToastUndo } from './notify.js';

// Copies the body through the service, which also counts the use; the card is
// drawn as copied until 1500 ms after the latest copy.
export async function copySnippet(id) {
  let updated;
  try {
    updated = expectRecord(await bridge.CopySnippet(id));
  } catch (err) {
    showToast(`コピーに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = replaceRecord(uiState.snippets, updated);
  uiState.copiedId = id;
  if (uiState.copiedTimer !== null) clearTimeout(uiState.copiedTimer);
  uiState.copiedTimer = setTimeout(() => {
    uiState.copiedId = null;
    uiState.copiedTimer = null;
    renderAll();
  }, COPIED_MS);
  renderAll();
  showToast(`「${updated.title}」をコピーしました`, 'success');
}

export async function toggleFavorite(id) {
  let updated;
  try {
    updated = expectRecord(await bridge.ToggleFavorite(id));
  } catch (err) {
    showToast(`お気に入り変更に失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = replaceRecord(uiState.snippets, updated);
  renderAll();
}

export async function exportSnippets() {
  let result;
  try {
    result = await bridge.ExportJSON();
    if (result === null || typeof result !== 'object') throw new Error('応答の形式が正しくありません');
  } catch (err) {
    showToast(`エクスポートに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  if (result.cancelled === true) return;
  showToast(`${Number(result.count) || 0}件の定型文をエクスポートしました`, 'success');
}

// "{label}{n}件", n as plain digits.
const countPart = (label, n) => `${label}${Number(n) || 0}件`;

export function openImportChooser(from) {
  noteOpener(from ?? document.activeElement);
  uiState.modal = { type: 'import' };
  renderAll();
  focusDialog();
}

export async function importSnippets(mode) {
  // The chooser closes before the service opens its file dialog.
  uiState.modal = { type: 'none' };
  renderAll();
  restoreFocus();
  let result;
  let snippets;
  try {
    result = await bridge.ImportJSON(mode);
    if (result === null || typeof result !== 'object') throw new Error('応答の形式が正しくありません');
    if (result.cancelled === true) return;
    snippets = expectRecordList(result.snippets);
  } catch (err) {
    showToast(`インポートに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = snippets;
  renderAll();
  // The backup taken just before the import is what undoes it; without one there is no undo.
  const backup = typeof result.backup === 'string' && result.backup !== '' ? result.backup : null;
  const undo = backup ? () => undoImport(backup) : null;
  if (mode === 'replace') {
    offerUndo(`インポート完了: ${Number(result.total) || 0}件で置き換えました`, 'success', undo);
    return;
  }
  const parts = [countPart('追加', result.added)];
  if (result.updated > 0) parts.push(countPart('更新', result.updated));
  if (result.skipped > 0) parts.push(countPart('スキップ', result.skipped));
  offerUndo(`インポート完了: ${parts.join(' / ')}`, 'success', undo);
}

export function openFolder() {
  // Not awaited: success shows nothing, a failure a notification.
  bridge.OpenDataFolder().catch((err) => showToast(`フォルダを開けませんでした: ${errorMessage(err)}`, 'error'));
}

// A new search, filter or order is a new list, read from its top: the scroll position is
// reset where one of them changes, never for a redraw of the same list (a copy, a favourite,
// a change made elsewhere).
function showNewList(changed) {
  if (changed) scrollToTop();
  renderAll();
}

export function setFilter(value) {
  const filter = value || 'all';
  const changed = uiState.filter !== filter;
  uiState.filter = filter;
  showNewList(changed);
}

export function setSearch(value) {
  const changed = uiState.search !== value;
  uiState.search = value;
  showNewList(changed);
}

export function setSortMode(mode) {
  const changed = uiState.sortMode !== mode;
  uiState.sortMode = mode;
  savePrefs({ sortMode: uiState.sortMode, pinFavorites: uiState.pinFavorites });
  showNewList(changed);
}

export function setPinFavorites(on) {
  const changed = uiState.pinFavorites !== on;
  uiState.pinFavorites = on;
  savePrefs({ sortMode: uiState.sortMode, pinFavorites: uiState.pinFavorites });
  showNewList(changed);
}

export function clearSearch() {
  const changed = uiState.search !== '';
  uiState.search = '';
  showNewList(changed);
  document.getElementById('search-input')?.focus();
}

// The list area scrolled or changed its size: a long list draws the cards that came near.
export function followList(root) {
  if (noteView(root)) renderAll();
}

export function redrawList() {
  renderAll();
}

const drawnCard = (id) => [...document.querySelectorAll('#list-root .snippet-card')].find((c) => c.dataset.id === id);

// The card of `id` as an element of the page, or null when it is not shown. A long list draws
// only the cards near the view, so one far from it is first scrolled to and drawn.
export function revealCard(id) {
  const card = drawnCard(id);
  if (card) return card;
  const keys = shownKeys();
  const at = keys.indexOf(id);
  if (at < 0) return null;
  scrollToIndex(keys, at);
  renderAll();
  return drawnCard(id) ?? null;
}
