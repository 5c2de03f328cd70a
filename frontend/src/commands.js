// The commands that change the collection or the view without a dialog, and the timed
// notifications. Each changes `uiState` through the store's `update`, which draws the page.
import { uiState, savePrefs } from './state.js';
import { errorMessage } from './text.js';
import { flush, markFor, update } from './store.js';
import * as bridge from './bridge.js';
import { expectRecord, expectRecordList, replaceRecord } from './records.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';
import { shownKeys } from './shown.js';
import { noteView, scrollToIndex, scrollToTop } from './listwindow.js';
import { CARD_SELECTOR } from './list.js';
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
  noteCopied(updated, id);
}

// What every copy shows once the service put it on the clipboard and counted it.
export function noteCopied(updated, id) {
  update((s) => {
    s.snippets = replaceRecord(s.snippets, updated);
  });
  markFor('copiedId', id, COPIED_MS);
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
  update((s) => {
    s.snippets = replaceRecord(s.snippets, updated);
  });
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
  update((s) => {
    s.modal = { type: 'import' };
  });
  flush();
  focusDialog();
}

// The list of the page's keys, opened from the header's ? button.
export function openShortcuts(from) {
  noteOpener(from ?? document.activeElement);
  update((s) => {
    s.modal = { type: 'shortcuts' };
  });
  flush();
  focusDialog();
}

export async function importSnippets(mode) {
  // The chooser closes before the service opens its file dialog.
  update((s) => {
    s.modal = { type: 'none' };
  });
  flush();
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
  update((s) => {
    s.snippets = snippets;
  });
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
}

export function setFilter(value) {
  const filter = value || 'all';
  showNewList(uiState.filter !== filter);
  update((s) => {
    s.filter = filter;
  });
}

// A second click on the chosen tag clears it.
export function setTag(key) {
  update((s) => {
    s.tag = !key || s.tag === key ? '' : key;
  });
  savePrefs(uiState);
}

// From the empty list's button: the tag filter off, and the keyboard back in the search box
// (the button goes with the empty list).
export function clearTag() {
  setTag('');
  flush();
  document.getElementById('search-input')?.focus();
}

export function setSearch(value) {
  showNewList(uiState.search !== value);
  update((s) => {
    s.search = value;
  });
}

export function setSortMode(mode) {
  showNewList(uiState.sortMode !== mode);
  update((s) => {
    s.sortMode = mode;
  });
  savePrefs(uiState);
}

export function setPinFavorites(on) {
  showNewList(uiState.pinFavorites !== on);
  update((s) => {
    s.pinFavorites = on;
  });
  savePrefs(uiState);
}

export function clearSearch() {
  showNewList(uiState.search !== '');
  update((s) => {
    s.search = '';
  });
  flush();
  document.getElementById('search-input')?.focus();
}

// The list area scrolled or changed its size: a long list draws the cards that came near.
// The state is as it was; only what is drawn of it moves.
export function followList(root) {
  if (noteView(root)) update();
}

export function redrawList() {
  update();
}

const drawnCard = (id) => [...document.querySelectorAll(CARD_SELECTOR)].find((c) => c.dataset.id === id);

// The card of `id` as an element of the page, or null when it is not shown. A long list draws
// only the cards near the view, so one far from it is first scrolled to and drawn.
export function revealCard(id) {
  const card = drawnCard(id);
  if (card) return card;
  const keys = shownKeys();
  const at = keys.indexOf(id);
  if (at < 0) return null;
  scrollToIndex(keys, at);
  update();
  flush();
  return drawnCard(id) ?? null;
}
