// The commands of the three dialogs: opening and closing them, the editor's typing, saving
// and deleting. The dialog shown is whatever they leave in `uiState.modal`.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { flush, markFor, update } from './store.js';
import { revealCard, showToast } from './commands.js';
import { offerUndo, undoDelete } from './safety.js';
import * as bridge from './bridge.js';
import { expectRecord, renumbered, replaceRecord } from './records.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';
import { refreshPreview } from './preview.js';
import { readingOf, tagsOf, tagKey } from './tags.js';

// How long a snippet just added stays marked in the list.
export const ADDED_MS = 1600;

function focusTitleSoon() {
  setTimeout(() => document.getElementById('snippet-title-input')?.focus(), 0);
}

// The editor on `title` and `body`; what it opened with tells a changed editor from an
// untouched one when it is about to be closed.
function editorState(fields) {
  return { ...fields, error: '', openedTitle: fields.title, openedBody: fields.body, asking: false, preview: null };
}

// Shows `modal` as the dialog, drawn at once: the focus goes into it next.
function openDialog(modal) {
  update((s) => {
    s.modal = modal;
  });
  flush();
  focusDialog();
}

// `from`: the control that asked for the dialog, which takes the focus back when it closes.
export function openCreate(from) {
  noteOpener(from ?? document.activeElement);
  openDialog(editorState({
    type: 'edit',
    mode: 'create',
    title: '',
    body: '',
    favorite: uiState.filter === 'favorites',
    tags: [],
    reading: '',
  }));
  focusTitleSoon();
}

export function openEdit(record, from) {
  noteOpener(from ?? document.activeElement);
  openDialog(editorState({
    type: 'edit',
    mode: 'update',
    id: record.id,
    title: String(record.title ?? ''),
    body: String(record.body ?? ''),
    favorite: record.favorite === true,
    tags: tagsOf(record),
    reading: readingOf(record),
    // A reading already there is the user's: composing the title adds nothing to it.
    readingTyped: readingOf(record) !== '',
  }));
  refreshPreview();
  focusTitleSoon();
}

export function openDelete(record, from) {
  noteOpener(from ?? document.activeElement);
  openDialog({ type: 'delete', id: record.id, title: String(record.title ?? '') });
}

// The dialog goes, drawn at once: the focus goes back to the page next.
export function closeModal() {
  update((s) => {
    s.modal = { type: 'none' };
  });
  flush();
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
  update(() => {
    m.asking = true;
  });
  flush();
  document.querySelector('#modal-root [data-action="keep-editing"]')?.focus();
}

export function keepEditing() {
  const m = uiState.modal;
  if (m.type !== 'edit' || !m.asking) return;
  update(() => {
    m.asking = false;
  });
  flush();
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

// The new card is marked for a moment, and brought into sight once drawn: far down a long list
// it would otherwise land where nobody sees it.
function revealAdded(id) {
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
  // The same record: a save on its way knows its editor by it.
  update((s) => {
    s.modal[field] = value;
  });
  if (field === 'body') refreshPreview();
}

// The arrows walk the insert list's buttons, wrapping at its ends; true when the key was theirs.
export function walkInsertList(event) {
  const el = event.target;
  if (!(el instanceof Element) || !el.matches('.placeholder-insert')) return false;
  const buttons = [...el.parentElement.querySelectorAll('.placeholder-insert')];
  const at = buttons.indexOf(el) + (event.key === 'ArrowDown' ? 1 : -1);
  buttons[(at + buttons.length) % buttons.length].focus();
  event.preventDefault();
  return true;
}

// Puts `text` (a placeholder) where the body's caret is, replacing a selection, and leaves the
// caret after it; a fill-in field's label is selected, to be typed over.
export function insertPlaceholder(text) {
  const m = uiState.modal;
  if (m.type !== 'edit' || typeof text !== 'string') return;
  const area = document.getElementById('snippet-body-input');
  const body = String(m.body ?? '');
  const from = area ? area.selectionStart : body.length;
  const to = area ? area.selectionEnd : body.length;
  editField('body', body.slice(0, from) + text + body.slice(to));
  flush();
  if (!area) return;
  area.focus();
  const label = /^\{入力:(.*)\}$/u.exec(text);
  if (label) area.setSelectionRange(from + 4, from + 4 + label[1].length);
  else area.setSelectionRange(from + text.length, from + text.length);
}

// The editor whose save is on its way to the service. A second save of the same
// editor before the answer would, in mode "create", add the snippet twice.
let savingEditor = null;

// String.prototype.trim removes exactly the blanks the editor ignores: tab, vertical
// tab, form feed, space, no-break space, the byte-order mark, every other space
// separator (U+3000 among them) and the line breaks LF, CR, U+2028 and U+2029.
const trimmed = (text) => String(text ?? '').trim();

// The editor's two rules, each with its one message. The service checks the same rules over a
// slightly different set of blanks (it trims U+0085, keeps U+FEFF) and words them without the
// full stop; its answer for a rule is shown as the editor's own message for it.
export const EDITOR_RULES = Object.freeze([
  { field: 'title', message: 'タイトルを入力してください。' },
  { field: 'body', message: '本文を入力してください。' },
]);
const kServiceWording = new Map(EDITOR_RULES.map((r) => [r.message.replace(/。$/, ''), r.message]));

// What the editor's error box shows for a save that failed.
function saveError(err) {
  const text = errorMessage(err);
  return kServiceWording.get(text) ?? text;
}

export async function saveEditor() {
  const m = uiState.modal;
  if (m.type !== 'edit' || savingEditor === m) return;
  // `modal` keeps the texts as typed; only the copies sent are trimmed.
  const input = { title: trimmed(m.title), body: trimmed(m.body), favorite: m.favorite === true };
  // A tag still being typed when the editor is saved is one of its tags.
  const tags = [...(m.tags ?? [])];
  const draft = trimmed(m.tagDraft);
  if (draft !== '' && !tags.some((t) => tagKey(t) === tagKey(draft))) tags.push(draft);
  if (tags.length > 0) input.tags = tags;
  if (trimmed(m.reading) !== '' || m.mode !== 'create') input.reading = trimmed(m.reading);
  if (m.mode !== 'create') input.tags = tags;
  const broken = EDITOR_RULES.find((r) => input[r.field] === '');
  if (broken) {
    update(() => {
      m.error = broken.message;
    });
    return;
  }
  savingEditor = m;
  let added = null;
  try {
    if (m.mode === 'create') {
      const created = expectRecord(await bridge.CreateSnippet(input));
      // A list fetched again meanwhile may hold the new record already.
      update((s) => {
        s.snippets = [...s.snippets.filter((r) => r.id !== created.id), created];
      });
      added = created.id;
      showToast(`「${created.title}」を追加しました`, 'success');
    } else if (m.id) {
      const updated = expectRecord(await bridge.UpdateSnippet(m.id, input));
      update((s) => {
        s.snippets = replaceRecord(s.snippets, updated);
      });
      showToast(`「${updated.title}」を更新しました`, 'success');
    }
  } catch (err) {
    // Shown in whichever editor is open now, never as a notification.
    if (uiState.modal.type === 'edit') {
      update((s) => {
        s.modal.error = saveError(err);
      });
    }
    return;
  } finally {
    if (savingEditor === m) savingEditor = null;
  }
  if (added !== null) markFor('addedId', added, ADDED_MS);
  closeModal();
  if (added !== null) revealAdded(added);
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
  update((s) => {
    s.snippets = renumbered(s.snippets.filter((r) => r.id !== id));
  });
  offerUndo(`「${title}」を削除しました`, 'info', () => undoDelete(id, title));
  closeModal();
}
