// The dialog root and the window's keyboard shortcuts. The dialog shown is
// whatever `uiState.modal` names; with type "none" the root is empty.
import { uiState } from './state.js';
import { escapeHtml, errorMessage } from './text.js';
import { showToast } from './toasts.js';
import { icons } from './icons.js';
import { renderAll } from './shell.js';
import { CreateSnippet, UpdateSnippet, DeleteSnippet } from './bridge.js';
import { expectRecord, renumbered, replaceRecord } from './records.js';

// UTF-16 code units, as the input's maxlength counts them.
export const TITLE_MAX = 120;

const charCount = (body) => `${String(body ?? '').length}文字 / Ctrl+Enterで保存`;

function frame(boxClass, title, body, footer) {
  return (
    '<div class="modal-backdrop" data-action="backdrop-close">' +
    `<div class="${boxClass}" role="dialog" aria-modal="true">` +
    '<div class="modal-header">' +
    `<h2 class="modal-title">${title}</h2>` +
    `<button type="button" class="btn-icon" data-action="close-modal" title="閉じる">${icons.close}</button>` +
    '</div>' +
    `<div class="modal-body">${body}</div>` +
    `<div class="modal-footer">${footer}</div>` +
    '</div>' +
    '</div>'
  );
}

const kCancel = '<button type="button" class="btn btn-secondary" data-action="close-modal">キャンセル</button>';

function editorMarkup(m) {
  const creating = m.mode === 'create';
  const error = m.error ? `<div class="form-error">${escapeHtml(m.error)}</div>` : '';
  const body =
    error +
    '<div class="field">' +
    '<div class="field-label-row">' +
    '<label class="field-label" for="snippet-title-input">タイトル</label>' +
    '<span class="field-hint">一覧で見つけやすい短い名前</span>' +
    '</div>' +
    `<input type="text" id="snippet-title-input" class="text-input" maxlength="${TITLE_MAX}" ` +
    `placeholder="例: 承知・確認します" autocomplete="off" value="${escapeHtml(m.title)}">` +
    '</div>' +
    '<div class="field">' +
    '<div class="field-label-row">' +
    '<label class="field-label" for="snippet-body-input">本文</label>' +
    `<span class="field-hint" id="body-char-count">${charCount(m.body)}</span>` +
    '</div>' +
    // The parser drops one line feed straight after <textarea>, so one is given
    // for it to drop and a body that starts with a line break keeps it.
    '<textarea id="snippet-body-input" class="textarea-input" ' +
    `placeholder="コピーしたいチャット定型文を入力してください">\n${escapeHtml(m.body)}</textarea>` +
    '</div>' +
    '<label class="checkbox-row">' +
    `<input type="checkbox" id="snippet-fav-input"${m.favorite ? ' checked' : ''}>お気に入りに登録する` +
    '</label>';
  const footer =
    kCancel +
    `<button type="button" class="btn btn-primary" data-action="save-modal">${creating ? '追加する' : '保存する'}</button>`;
  return frame('modal', creating ? '定型文を新規追加' : '定型文を編集', body, footer);
}

function importOption(classes, action, title, desc) {
  return (
    `<button type="button" class="${classes}" data-action="${action}">` +
    `<span class="import-option-title">${title}</span>` +
    `<span class="import-option-desc">${desc}</span>` +
    '</button>'
  );
}

const kImportChooser = frame(
  'modal modal-sm',
  'JSON インポート方法を選択',
  importOption(
    'import-option',
    'import-merge',
    '既存に追加・更新（マージ・推奨）',
    '今ある定型文を残したまま追加します。同じIDは更新し、タイトルと本文が完全一致する項目はスキップします。',
  ) +
    importOption(
      'import-option danger',
      'import-replace',
      '現在の内容をすべて置き換え',
      '現在登録されている定型文を削除し、選択した JSON ファイルの内容に入れ替えます。',
    ),
  kCancel,
);

function deleteMarkup(m) {
  return frame(
    'modal modal-sm',
    '定型文を削除しますか？',
    `<div class="delete-target-box">${escapeHtml(m.title)}</div><p>この操作は元に戻せません。</p>`,
    kCancel + '<button type="button" class="btn btn-danger" data-action="confirm-delete">削除する</button>',
  );
}

// The fields keep `modal` current while the user types; nothing is redrawn, so
// the focus and the caret stay put.
function bindEditorFields() {
  const editing = () => uiState.modal.type === 'edit';
  document.getElementById('snippet-title-input').addEventListener('input', (event) => {
    if (editing()) uiState.modal.title = event.target.value;
  });
  document.getElementById('snippet-body-input').addEventListener('input', (event) => {
    if (editing()) uiState.modal.body = event.target.value;
    const count = document.getElementById('body-char-count');
    if (count) count.textContent = charCount(event.target.value);
  });
  document.getElementById('snippet-fav-input').addEventListener('change', (event) => {
    if (editing()) uiState.modal.favorite = event.target.checked;
  });
}

// The editor field that has the keyboard focus, with its caret, so that a redraw of the open
// editor (the copied look ending, a late result arriving) does not take the focus away while the
// user is typing: keys pressed after such a redraw would otherwise go nowhere.
function editorFocus(root) {
  const el = document.activeElement;
  if (!el || !root.contains(el) || !el.id) return null;
  const hasCaret = el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && el.type === 'text');
  return {
    id: el.id,
    start: hasCaret ? el.selectionStart : null,
    end: hasCaret ? el.selectionEnd : null,
    direction: hasCaret ? el.selectionDirection : null,
  };
}

function restoreFocus(focus) {
  const el = focus && document.getElementById(focus.id);
  if (!el) return;
  el.focus();
  if (focus.start !== null) el.setSelectionRange(focus.start, focus.end, focus.direction);
}

export function renderModal() {
  const root = document.getElementById('modal-root');
  if (!root) return;
  const m = uiState.modal;
  switch (m.type) {
    case 'edit': {
      const focus = editorFocus(root);
      root.innerHTML = editorMarkup(m);
      bindEditorFields();
      restoreFocus(focus);
      break;
    }
    case 'import':
      root.innerHTML = kImportChooser;
      break;
    case 'delete':
      root.innerHTML = deleteMarkup(m);
      break;
    default:
      root.innerHTML = '';
  }
}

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
  renderModal();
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
  renderModal();
  focusTitleSoon();
}

export function openDelete(record) {
  uiState.modal = { type: 'delete', id: record.id, title: String(record.title ?? '') };
  renderModal();
}

export function closeModal() {
  uiState.modal = { type: 'none' };
  renderModal();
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
    renderModal();
    return;
  }
  if (body === '') {
    m.error = '本文を入力してください。';
    renderModal();
    return;
  }
  const input = { title, body, favorite: m.favorite === true };
  savingEditor = m;
  try {
    if (m.mode === 'create') {
      const created = expectRecord(await CreateSnippet(input));
      uiState.snippets = [...uiState.snippets, created];
      showToast(`「${created.title}」を追加しました`, 'success');
    } else if (m.id) {
      const updated = expectRecord(await UpdateSnippet(m.id, input));
      uiState.snippets = replaceRecord(uiState.snippets, updated);
      showToast(`「${updated.title}」を更新しました`, 'success');
    }
  } catch (err) {
    // Shown in whichever editor is open now, never as a notification.
    if (uiState.modal.type === 'edit') {
      uiState.modal.error = errorMessage(err);
      renderModal();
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
    await DeleteSnippet(id);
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

// An input method that is composing owns Escape and Enter: they cancel or
// confirm the conversion, and must not close or save the editor underneath.
const composing = (event) => event.isComposing === true || event.keyCode === 229;

export function onWindowKeyDown(event) {
  if (composing(event)) return;
  const type = uiState.modal.type;
  const withModifier = event.ctrlKey || event.metaKey;
  if (event.key === 'Escape' && type !== 'none') {
    event.preventDefault();
    closeModal();
  } else if (withModifier && event.key === 'Enter' && type === 'edit') {
    event.preventDefault();
    saveEditor();
  } else if (withModifier && (event.key === 'k' || event.key === 'K') && type === 'none') {
    event.preventDefault();
    document.getElementById('search-input')?.focus();
  }
}
