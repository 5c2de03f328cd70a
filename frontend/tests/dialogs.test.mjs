// The three dialogs, saving and deleting, and the window's shortcuts.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bootPage, settle, toastTexts, click, snippet } from './helpers.mjs';
import { EDITOR_RULES, saveEditor } from '../src/editor.js';
import { renderAll } from '../src/shell.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const $ = (sel) => document.querySelector(sel);

function type(selector, value) {
  const el = $(selector);
  el.value = value;
  el.dispatchEvent(new window.Event('input', { bubbles: true }));
}

function key(init) {
  const event = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

test('the editor: create preset from the filter, focus after a 0 ms timer, typing redraws nothing', async () => {
  const { uiState } = await bootPage({ state: { filter: 'favorites' } });
  click('[data-action="open-create"]');
  assert.equal($('.modal-title').textContent, '定型文を新規追加');
  assert.equal($('#snippet-fav-input').checked, true);
  assert.notEqual(document.activeElement?.id, 'snippet-title-input');
  mock.timers.tick(0);
  assert.equal(document.activeElement.id, 'snippet-title-input');
  assert.equal($('.form-error'), null);

  const body = $('#snippet-body-input');
  type('#snippet-title-input', ' 件名 ');
  type('#snippet-body-input', 'a😀\nb');
  assert.equal($('#body-char-count').textContent, '5文字 / Ctrl+Enterで保存', 'UTF-16 code units, a line break counts 1');
  assert.equal($('#snippet-body-input'), body, 'the text area was not redrawn');
  assert.deepEqual([uiState.modal.title, uiState.modal.body], [' 件名 ', 'a😀\nb']);
  $('#snippet-fav-input').click();
  assert.equal(uiState.modal.favorite, false);
});

test('a full redraw while the editor is open keeps the texts, the focus and the caret', async () => {
  const { uiState } = await bootPage();
  click('[data-action="open-create"]');
  mock.timers.tick(0);
  type('#snippet-title-input', 'タイトル');
  type('#snippet-body-input', '一行目\n二行目');
  const field = $('#snippet-body-input');
  field.focus();
  field.setSelectionRange(2, 4);
  renderAll();  // as when the copied look of a card ends
  const rebuilt = $('#snippet-body-input');
  assert.equal(rebuilt, field, 'the field is kept, not drawn again');
  assert.equal(rebuilt.value, '一行目\n二行目');
  assert.equal(document.activeElement, rebuilt);
  assert.deepEqual([rebuilt.selectionStart, rebuilt.selectionEnd], [2, 4]);
  assert.equal(uiState.modal.title, 'タイトル');
  // A redraw while no field has the focus puts none there.
  rebuilt.blur();
  renderAll();
  assert.equal(document.activeElement, document.body);
});

test('the editor on a snippet shows it whole, a title beyond 120 units included', async () => {
  const long = '長'.repeat(130);
  await bootPage({ snippets: [snippet('a', { title: long, body: '\n先頭に改行</textarea><b>x</b>', favorite: true })] });
  click('[data-action="edit"]');
  assert.equal($('.modal-title').textContent, '定型文を編集');
  assert.equal($('#snippet-title-input').value, long);
  assert.equal($('#snippet-title-input').maxLength, 120);
  assert.equal($('#snippet-body-input').value, '\n先頭に改行</textarea><b>x</b>');
  assert.equal($('#modal-root b'), null);
  assert.equal($('#snippet-fav-input').checked, true);
  assert.equal($('[data-action="save-modal"]').textContent, '保存する');
});

// Both sides check the two rules in the same order; the page words each as the service does,
// with a full stop.
test('the editor\'s rules are the store\'s, in its order and its words', () => {
  const store = readFileSync(join(import.meta.dirname, '..', '..', 'store', 'store.cpp'), 'utf8');
  const refusals = [...store.matchAll(/fail\("([^"]*を入力してください)"\)/g)].map((m) => m[1]);
  assert.deepEqual(EDITOR_RULES.map((r) => r.message), refusals.map((text) => `${text}。`));
});

// The service trims a few blanks the page keeps (U+0085): its answer for the same rule reads as
// the page's message, while any other failure is shown as it comes.
test('the service\'s refusal of a blank text shows the editor\'s message for that rule', async () => {
  for (const [refusal, shown] of [
    ['タイトルを入力してください', 'タイトルを入力してください。'],
    ['本文を入力してください', '本文を入力してください。'],
    ['本文を入力してください!', '本文を入力してください!'],
  ]) {
    await bootPage({ service: { CreateSnippet: () => { throw new Error(refusal); } } });
    click('[data-action="open-create"]');
    type('#snippet-title-input', '\u0085');
    type('#snippet-body-input', '\u0085');
    click('[data-action="save-modal"]');
    await settle();
    assert.equal($('.form-error').textContent, shown);
  }
});

test('saving trims the copies sent; blank texts get the page\'s own messages', async () => {
  const blanks = ' \t\v\f\u00a0\ufeff\u3000\u2003\n\r\u2028\u2029';
  const cases = [
    // title, body, error shown (or the input sent)
    [blanks, 'x', 'タイトルを入力してください。'],
    ['', '', 'タイトルを入力してください。'],
    ['x', blanks, '本文を入力してください。'],
    [`${blanks}件名${blanks}`, `\n 一行目\n二行目 \u3000`, { title: '件名', body: '一行目\n二行目', favorite: false }],
  ];
  for (const [title, body, want] of cases) {
    const { calls, uiState } = await bootPage({ service: { CreateSnippet: (input) => snippet('new', input) } });
    click('[data-action="open-create"]');
    type('#snippet-title-input', title);
    type('#snippet-body-input', body);
    click('[data-action="save-modal"]');
    await settle();
    if (typeof want === 'string') {
      assert.equal($('.form-error').textContent, want);
      assert.deepEqual(calls, []);
      // The fields and `modal` still hold the texts as typed, untrimmed.
      assert.deepEqual([uiState.modal.title, uiState.modal.body], [$('#snippet-title-input').value, $('#snippet-body-input').value]);
      assert.equal($('#snippet-body-input').value, body.replace(/\r\n?/g, '\n'));
      assert.ok(!['INPUT', 'TEXTAREA'].includes(document.activeElement.tagName), 'no field keeps the focus');
    } else {
      assert.deepEqual(calls, [['CreateSnippet', [want]]]);
      assert.equal(uiState.modal.type, 'none');
      assert.deepEqual(uiState.snippets.map((s) => s.id), ['new']);
      assert.deepEqual(toastTexts(), [['success', '「件名」を追加しました']]);
    }
  }
});

test('a second save while the first is pending is ignored; a failure shows in the editor only', async () => {
  let answer;
  const { calls, uiState } = await bootPage({
    service: { CreateSnippet: () => new Promise((resolve, reject) => (answer = { resolve, reject })) },
  });
  click('[data-action="open-create"]');
  type('#snippet-title-input', '件名');
  type('#snippet-body-input', '本文');
  click('[data-action="save-modal"]');
  assert.equal(key({ key: 'Enter', ctrlKey: true }), true);
  click('[data-action="save-modal"]');
  await settle();
  assert.equal(calls.length, 1);

  answer.reject(new Error('保存フォルダの作成に失敗しました: <x>'));
  await settle();
  assert.equal($('.form-error').textContent, '保存フォルダの作成に失敗しました: <x>');
  assert.equal($('#snippet-title-input').value, '件名');
  assert.deepEqual(toastTexts(), []);
  assert.deepEqual(uiState.snippets, []);

  // Once answered, saving is possible again.
  click('[data-action="save-modal"]');
  await settle();
  assert.equal(calls.length, 2);
  answer.resolve(JSON.parse(JSON.stringify(snippet('n', { title: '件名' }))));
  await settle();
  assert.equal(uiState.modal.type, 'none');
  assert.deepEqual(toastTexts(), [['success', '「件名」を追加しました']]);
});

test('an update replaces the record in place; an update without id calls nothing and closes', async () => {
  const { calls, uiState } = await bootPage({
    snippets: [snippet('a', { order: 0, body: ' 本文 ', favorite: true }), snippet('b', { order: 1 })],
    service: { UpdateSnippet: (id, input) => snippet(id, { ...input, order: 0 }) },
  });
  click('.snippet-card[data-id="a"] [data-action="edit"]');
  type('#snippet-title-input', '新しい件名');
  click('[data-action="save-modal"]');
  await settle();
  assert.deepEqual(calls, [['UpdateSnippet', ['a', { title: '新しい件名', body: '本文', favorite: true, tags: [], reading: '' }]]]);
  assert.deepEqual(uiState.snippets.map((s) => s.title), ['新しい件名', 'b']);
  assert.deepEqual(toastTexts(), [['success', '「新しい件名」を更新しました']]);

  uiState.modal = { type: 'edit', mode: 'update', title: 't', body: 'b', favorite: false, error: '' };
  await saveEditor();
  assert.equal(calls.length, 1);
  assert.equal(uiState.modal.type, 'none');
});

test('delete: info notification, counts drop and the page renumbers as the store does', async () => {
  const { calls, uiState } = await bootPage({
    snippets: [snippet('a', { order: 0 }), snippet('b', { order: 1 }), snippet('c', { order: 2 })],
    service: { DeleteSnippet: () => null },
  });
  click('.snippet-card[data-id="a"] [data-action="delete"] svg');
  assert.equal($('.modal.modal-sm .modal-title').textContent, '定型文を削除しますか？');
  assert.equal($('.delete-target-box').textContent, 'a');
  click('[data-action="confirm-delete"]');
  await settle();
  assert.deepEqual(calls, [['DeleteSnippet', ['a']]]);
  assert.deepEqual(uiState.snippets.map((s) => [s.id, s.order]), [['b', 0], ['c', 1]]);
  assert.equal($('#total-count-pill').textContent, '2件');
  assert.deepEqual(toastTexts(), [['info', '「a」を削除しました']]);
  assert.equal($('#modal-root').childElementCount, 0);
});

test('a failed delete keeps the confirmation and the list', async () => {
  const { uiState } = await bootPage({
    snippets: [snippet('a')],
    service: {
      DeleteSnippet: () => {
        throw new Error('対象の定型文が見つかりません');
      },
    },
  });
  click('[data-action="delete"]');
  const box = $('.delete-target-box');
  click('[data-action="confirm-delete"]');
  await settle();
  assert.deepEqual(toastTexts(), [['error', '削除に失敗しました: 対象の定型文が見つかりません']]);
  assert.equal($('.delete-target-box'), box);
  assert.deepEqual(uiState.snippets, [snippet('a')]);
});

test('shortcuts by key, modifier, open dialog and input method state', async () => {
  const cases = [
    // dialog open, key event, prevented, dialog after, focus after
    ['none', { key: 'Escape' }, false, 'none', 'body'],
    ['edit', { key: 'Escape' }, true, 'none', 'body'],
    ['import', { key: 'Escape' }, true, 'none', 'body'],
    ['delete', { key: 'Escape' }, true, 'none', 'body'],
    ['edit', { key: 'Escape', isComposing: true }, false, 'edit', 'body'],
    ['edit', { key: 'Escape', keyCode: 229 }, false, 'edit', 'body'],
    ['edit', { key: 'Enter', ctrlKey: true }, true, 'edit', 'body'], // validation keeps it open
    ['edit', { key: 'Enter', metaKey: true }, true, 'edit', 'body'],
    ['edit', { key: 'Enter', ctrlKey: true, isComposing: true }, false, 'edit', 'body'],
    ['edit', { key: 'Enter' }, false, 'edit', 'body'],
    ['import', { key: 'Enter', ctrlKey: true }, false, 'import', 'body'],
    ['delete', { key: 'Enter', ctrlKey: true }, false, 'delete', 'body'],
    ['none', { key: 'k', ctrlKey: true }, true, 'none', 'search-input'],
    ['none', { key: 'K', ctrlKey: true, shiftKey: true }, true, 'none', 'search-input'],
    ['none', { key: 'k', metaKey: true, altKey: true }, true, 'none', 'search-input'],
    ['none', { key: 'k', ctrlKey: true, isComposing: true }, false, 'none', 'body'],
    ['none', { key: 'k' }, false, 'none', 'body'],
    ['edit', { key: 'k', ctrlKey: true }, false, 'edit', 'body'],
    ['delete', { key: 'k', ctrlKey: true }, false, 'delete', 'body'],
  ];
  for (const [dialog, init, prevented, after, focus] of cases) {
    const { uiState } = await bootPage({ snippets: [snippet('a')], state: { search: 'a' } });
    if (dialog === 'edit') click('[data-action="open-create"]');
    if (dialog === 'import') click('[data-action="open-import"]');
    if (dialog === 'delete') click('[data-action="delete"]');
    document.activeElement?.blur();
    const label = `${dialog} ${JSON.stringify(init)}`;
    assert.equal(key(init), prevented, label);
    assert.equal(uiState.modal.type, after, label);
    assert.equal(document.activeElement.id || 'body', focus, label);
    assert.equal(uiState.search, 'a', label);
    if (init.key === 'Enter' && init.ctrlKey && dialog === 'edit' && !init.isComposing) {
      assert.equal($('.form-error').textContent, 'タイトルを入力してください。', label);
    }
  }
});

test('Escape drops the editor and its message without saving', async () => {
  const { calls, uiState } = await bootPage();
  click('[data-action="open-create"]');
  click('[data-action="save-modal"]');
  assert.equal($('.form-error').textContent, 'タイトルを入力してください。');
  key({ key: 'Escape' });
  assert.equal($('#modal-root').childElementCount, 0);
  click('[data-action="open-create"]');
  assert.equal($('.form-error'), null);
  assert.deepEqual(calls, []);
  assert.equal(uiState.modal.error, '');
});
