// The one click dispatcher of the page: every control names its command in
// `data-action` (and its snippet in `data-id`); this finds and runs it. Also the
// commands that change the collection without a dialog.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { showToast } from './toasts.js';
import { renderAll } from './shell.js';
import { CopySnippet, ToggleFavorite, ExportJSON, ImportJSON, OpenDataFolder } from './bridge.js';
import { expectRecord, expectRecordList, replaceRecord } from './records.js';
import { openCreate, openEdit, openDelete, closeModal, saveEditor, confirmDelete, renderModal } from './dialogs.js';
import { moveSnippet } from './reorder.js';

export const COPIED_MS = 1500;

// Copies the body through the service, which also counts the use; the card is
// drawn as copied until 1500 ms after the latest copy.
export async function copySnippet(id) {
  let updated;
  try {
    updated = expectRecord(await CopySnippet(id));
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
    updated = expectRecord(await ToggleFavorite(id));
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
    result = await ExportJSON();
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

export async function importSnippets(mode) {
  // The chooser closes before the service opens its file dialog.
  uiState.modal = { type: 'none' };
  renderAll();
  let result;
  let snippets;
  try {
    result = await ImportJSON(mode);
    if (result === null || typeof result !== 'object') throw new Error('応答の形式が正しくありません');
    if (result.cancelled === true) return;
    snippets = expectRecordList(result.snippets);
  } catch (err) {
    showToast(`インポートに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = snippets;
  renderAll();
  if (mode === 'replace') {
    showToast(`インポート完了: ${Number(result.total) || 0}件で置き換えました`, 'success');
    return;
  }
  const parts = [countPart('追加', result.added)];
  if (result.updated > 0) parts.push(countPart('更新', result.updated));
  if (result.skipped > 0) parts.push(countPart('スキップ', result.skipped));
  showToast(`インポート完了: ${parts.join(' / ')}`, 'success');
}

function openFolder() {
  // Not awaited: success shows nothing, a failure a notification.
  OpenDataFolder().catch((err) => showToast(`フォルダを開けませんでした: ${errorMessage(err)}`, 'error'));
}

function setFilter(element) {
  uiState.filter = element.dataset.value || 'all';
  renderAll();
}

function showAll() {
  uiState.filter = 'all';
  renderAll();
}

function clearSearch() {
  uiState.search = '';
  renderAll();
  document.getElementById('search-input')?.focus();
}

function openImportChooser() {
  uiState.modal = { type: 'import' };
  renderModal();
}

const findSnippet = (id) => uiState.snippets.find((s) => s.id === id);

// Command name -> step, given the element that carries the command and its id.
// The asynchronous steps report their own failures and are not awaited.
const kCommands = {
  'open-create': () => openCreate(),
  'open-import': () => openImportChooser(),
  export: () => exportSnippets(),
  filter: (element) => setFilter(element),
  'show-all': () => showAll(),
  'clear-search': () => clearSearch(),
  copy: (_, id) => id !== '' && copySnippet(id),
  favorite: (_, id) => id !== '' && toggleFavorite(id),
  edit: (_, id) => {
    const record = findSnippet(id);
    if (record) openEdit(record);
  },
  delete: (_, id) => {
    const record = findSnippet(id);
    if (record) openDelete(record);
  },
  'move-up': (_, id) => id !== '' && moveSnippet(id, -1),
  'move-down': (_, id) => id !== '' && moveSnippet(id, +1),
  'close-modal': () => closeModal(),
  'save-modal': () => saveEditor(),
  'confirm-delete': () => confirmDelete(),
  'import-merge': () => importSnippets('merge'),
  'import-replace': () => importSnippets('replace'),
  'open-folder': () => openFolder(),
  // Reached only from inside a dialog box: a click there that hits no control.
  'backdrop-close': () => {},
};

export function onAppClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  // Only the backdrop itself closes a dialog; clicks inside the box bubble past it.
  if (target.dataset?.action === 'backdrop-close') {
    closeModal();
    return;
  }
  const element = target.closest('[data-action]');
  if (!element) return;
  if (element instanceof HTMLButtonElement && element.disabled) return;
  const action = element.dataset.action;
  const step = Object.hasOwn(kCommands, action) ? kCommands[action] : null;
  if (step) step(element, element.dataset.id ?? '');
}
