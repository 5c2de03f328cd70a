// The commands of tags: the editor's tag field and the reading it takes from the input method,
// and renaming or removing a tag across the collection with an undo offer.
import { uiState } from './state.js';
import { flush, update } from './store.js';
import { errorMessage } from './text.js';
import { showToast } from './notify.js';
import { offerUndo } from './safety.js';
import * as bridge from './bridge.js';
import { expectRecordList } from './records.js';
import { tagKey } from './tags.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';

const editing = () => uiState.modal.type === 'edit';

// Adds the tag field's text as a tag, unless the editor has it already.
export function addEditorTag(value = uiState.modal.tagDraft) {
  if (!editing()) return;
  const name = String(value ?? '').trim();
  update((s) => {
    const tags = s.modal.tags ?? [];
    if (name !== '' && !tags.some((t) => tagKey(t) === tagKey(name))) s.modal.tags = [...tags, name];
    s.modal.tagDraft = '';
  });
}

export function removeEditorTag(index) {
  if (!editing()) return;
  update((s) => {
    s.modal.tags = (s.modal.tags ?? []).filter((_, i) => i !== Number(index));
  });
}

export function editTagDraft(value) {
  if (!editing()) return;
  // A suggestion picked from the list arrives as the whole text of one tag.
  update((s) => {
    s.modal.tagDraft = value;
  });
}

export function editReading(value) {
  if (!editing()) return;
  update((s) => {
    s.modal.reading = value;
    s.modal.readingTyped = true;
  });
}

// The reading is what the user typed into the input method for the title, before conversion:
// the last composition text that was still kana. It goes on filling the reading as the title
// grows, until the user types into the reading field.
const kKanaOnly = /^[\u3041-\u309F\u30A0-\u30FF\u30FC\s]+$/u;
let pendingKana = '';

export function titleComposing(data) {
  const text = String(data ?? '');
  if (kKanaOnly.test(text)) pendingKana = text;
  else if (text === '') pendingKana = '';
}

export function titleComposed() {
  const kana = pendingKana.trim();
  pendingKana = '';
  if (!editing() || kana === '' || uiState.modal.readingTyped === true) return;
  update((s) => {
    s.modal.reading = `${s.modal.reading ?? ''}${kana}`;
  });
}

// Renaming: a small dialog with the new name.
export function askRenameTag(name, from) {
  noteOpener(from ?? document.activeElement);
  update((s) => {
    s.modal = { type: 'rename-tag', from: String(name ?? ''), value: String(name ?? ''), error: '' };
  });
  flush();
  // The one thing to do here is type the new name: the field takes the keys at once, the old
  // name selected so that typing replaces it.
  const input = document.getElementById('rename-tag-input');
  if (input) {
    input.focus();
    input.select();
  }
  if (document.activeElement !== input) focusDialog();
}

export function editRenameValue(value) {
  if (uiState.modal.type !== 'rename-tag') return;
  update((s) => {
    s.modal.value = value;
  });
}

async function changeTags(call, done, undoMessage) {
  let list;
  try {
    list = expectRecordList(await call());
  } catch (err) {
    showToast(`タグを変更できませんでした: ${errorMessage(err)}`, 'error');
    return false;
  }
  update((s) => {
    s.snippets = list;
    done(s);
  });
  offerUndo(undoMessage, 'info', undoTagChange);
  return true;
}

export async function confirmRenameTag() {
  const m = uiState.modal;
  if (m.type !== 'rename-tag') return;
  const to = String(m.value ?? '').trim();
  if (to === '') {
    update(() => {
      m.error = 'タグ名を入力してください。';
    });
    return;
  }
  const ok = await changeTags(
    () => bridge.RenameTag(m.from, to),
    (s) => {
      if (s.tag === tagKey(m.from)) s.tag = tagKey(to);
    },
    `タグ「${m.from}」を「${to}」に変更しました`,
  );
  if (ok && uiState.modal === m) {
    update((s) => {
      s.modal = { type: 'none' };
    });
    restoreFocus();
  }
}

export function deleteTag(name) {
  return changeTags(
    () => bridge.DeleteTag(name),
    (s) => {
      if (s.tag === tagKey(name)) s.tag = '';
    },
    `タグ「${name}」を削除しました`,
  );
}

export async function undoTagChange() {
  let list;
  try {
    list = expectRecordList(await bridge.UndoTagChange());
  } catch (err) {
    showToast(`元に戻せませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  update((s) => {
    s.snippets = list;
  });
  showToast('タグの変更を元に戻しました', 'success');
}
