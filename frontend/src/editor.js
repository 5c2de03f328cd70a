// The commands of the three dialogs: opening and closing them, the editor's typing, saving
// and deleting. The dialog shown is whatever they leave in `uiState.modal`.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { renderAll } from './shell.js';
import { showToast } from './commands.js';
import * as bridge from './bridge.js';
import { expectRecord, renumbered, replaceRecord } from './records.js';

function focusTitleSoon() {
  setTimeout(() => document.getElementById('snippet-title-input')?.focus(), 0);
}

export function openCreate() {
  uiState.modal = {
    type: 'edit',
    mode: 'create',
    title: '',
    body: '',
    favorite: uiState.filter === 'favorites',
    error: '',
  };
  renderAll();
  focusTitleSoon();
}

export function openEdit(record) {
  uiState.modal = {
    type: 'edit',
    mode: 'update',
    id: record.id,
    title: String(record.title ?? ''),
    body: String(record.body ?? ''),
    favorite: record.favorite === true,
    error: '',
  };
  renderAll();
  focusTitleSoon();
}

export function openDelete(record) {
  uiState.modal = { type: 'delete', id: record.id, title: String(record.title ?? '') };
  renderAll();
}

export function closeModal() {
  uiState.modal = { type: 'none' };
  renderAll();
}

// The editor's fields keep `modal` current while the user types ("title", "body", "favorite").
export function editField(field, value) {
  if (uiState.modal.type !== 'edit') return;
  uiState.modal[field] = value;
  renderAll();
}

// The editor whose save is on its way to the service. A second save of the same
// editor before the answer would, in mode "create", add the snippet twice.
let savingEditor = null;

// String.prototype.trim removes exactly the blanks the editor ignores: tab, vertical
// tab, form feed, space, no-break space, the byte-order mark, every other space
// separator (U+3000 among them) and the line breaks LF, CR, U+2028 and U+2029.
const trimmed = (text) => String(text ?? '').trim();

export async function saveEditor() {
  const m = uiState.modal;
  if (m.type !== 'edit' || savingEditor === m) return;
  const title = trimmed(m.title);
  const body = trimmed(m.body);
  // `modal` keeps the texts as typed; only the copies sent are trimmed.
  if (title === '') {
    m.error = 'タイトルを入力してください。';
    renderAll();
    return;
  }
  if (body === '') {
    m.error = '本文を入力してください。';
    renderAll();
    return;
  }
  const input = { title, body, favorite: m.favorite === true };
  savingEditor = m;
  try {
    if (m.mode === 'create') {
      const created = expectRecord(await bridge.CreateSnippet(input));
      uiState.snippets = [...uiState.snippets, created];
      showToast(`「${created.title}」を追加しました`, 'success');
    } else if (m.id) {
      const updated = expectRecord(await bridge.UpdateSnippet(m.id, input));
      uiState.snippets = replaceRecord(uiState.snippets, updated);
      showToast(`「${updated.title}」を更新しました`, 'success');
    }
  } catch (err) {
    // Shown in whichever editor is open now, never as a notification.
    if (uiState.modal.type === 'edit') {
      uiState.modal.error = errorMessage(err);
      renderAll();
    }
    return;
  } finally {
    if (savingEditor === m) savingEditor = null;
  }
  uiState.modal = { type: 'none' };
  renderAll();
}

export async function confirmDelete() {
  const m = uiState.modal;
  if (m.type !== 'delete') return;
  const { id, title } = m;
  try {
    await bridge.DeleteSnippet(id);
  } catch (err) {
    // The confirmation stays open as it was.
    showToast(`削除に失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = renumbered(uiState.snippets.filter((s) => s.id !== id));
  uiState.modal = { type: 'none' };
  renderAll();
  showToast(`「${title}」を削除しました`, 'info');
}
