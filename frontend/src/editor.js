// The commands of the three dialogs: opening and closing them, the editor's typing, saving
// and deleting. The dialog shown is whatever they leave in `uiState.modal`.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { renderAll } from './shell.js';
import { revealCard, showToast } from './commands.js';
import { offerUndo, undoDelete } from './safety.js';
import * as bridge from './bridge.js';
import { expectRecord, renumbered, replaceRecord } from './records.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';

// How long a snippet just added stays marked in the list.
export const ADDED_MS = 1600;
let addedTimer = null;

function focusTitleSoon() {
  setTimeout(() => document.getElementById('snippet-title-input')?.focus(), 0);
}

// The editor on `title` and `body`; what it opened with tells a changed editor from an
// untouched one when it is about to be closed.
function editorState(fields) {
  return { ...fields, error: '', openedTitle: fields.title, openedBody: fields.body, asking: false };
}

// `from`: the control that asked for the dialog, which takes the focus back when it closes.
export function openCreate(from) {
  noteOpener(from ?? document.activeElement);
  uiState.modal = editorState({
    type: 'edit',
    mode: 'create',
    title: '',
    body: '',
    favorite: uiState.filter === 'favorites',
  });
  renderAll();
  focusDialog();
  focusTitleSoon();
}

export function openEdit(record, from) {
  noteOpener(from ?? document.activeElement);
  uiState.modal = editorState({
    type: 'edit',
    mode: 'update',
    id: record.id,
    title: String(record.title ?? ''),
    body: String(record.body ?? ''),
    favorite: record.favorite === true,
  });
  renderAll();
  focusDialog();
  focusTitleSoon();
}

export function openDelete(record, from) {
  noteOpener(from ?? document.activeElement);
  uiState.modal = { type: 'delete', id: record.id, title: String(record.title ?? '') };
  renderAll();
  focusDialog();
}

export function closeModal() {
  uiState.modal = { type: 'none' };
  renderAll();
  restoreFocus();
}

const edited = (m) => m.title !== m.openedTitle || m.body !== m.openedBody;

// The field the user was in when the question came, to go back to if they keep editing.
let fieldBeforeAsking = null;

// Escape and the backdrop: a slip of the hand there must not lose what was typed, so a changed
// editor asks first. Asked already, the same gesture answers "keep editing".
export function dismissModal() {
  const m = uiState.modal;
  if (m.type !== 'edit') {
    closeModal();
    return;
  }
  if (m.asking) {
    keepEditing();
    return;
  }
  if (!edited(m)) {
    closeModal();
    return;
  }
  fieldBeforeAsking = document.activeElement;
  m.asking = true;
  renderAll();
  document.querySelector('#modal-root [data-action="keep-editing"]')?.focus();
}

export function keepEditing() {
  const m = uiState.modal;
  if (m.type !== 'edit' || !m.asking) return;
  m.asking = false;
  renderAll();
  const back = fieldBeforeAsking;
  fieldBeforeAsking = null;
  if (back?.isConnected && back.closest?.('#modal-root')) back.focus();
  else document.getElementById('snippet-title-input')?.focus();
}

export function discardEdit() {
  if (uiState.modal.type !== 'edit') return;
  fieldBeforeAsking = null;
  closeModal();
}

// The new card is brought into sight and marked for a moment; far down a long list it would
// otherwise land where nobody sees it.
function markAdded(id) {
  uiState.addedId = id;
  if (addedTimer !== null) clearTimeout(addedTimer);
  addedTimer = setTimeout(() => {
    addedTimer = null;
    uiState.addedId = null;
    renderAll();
  }, ADDED_MS);
  renderAll();
  const reveal = () => {
    const card = revealCard(id);
    if (typeof card?.scrollIntoView === 'function') card.scrollIntoView({ block: 'nearest' });
  };
  reveal();
  // Cards laid out for the first time on the way may change their height; look once more.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(reveal);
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
  let added = null;
  try {
    if (m.mode === 'create') {
      const created = expectRecord(await bridge.CreateSnippet(input));
      // A list fetched again meanwhile may hold the new record already.
      uiState.snippets = [...uiState.snippets.filter((s) => s.id !== created.id), created];
      added = created.id;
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
  restoreFocus();
  if (added !== null) markAdded(added);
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
  restoreFocus();
  offerUndo(`「${title}」を削除しました`, 'info', () => undoDelete(id, title));
}
