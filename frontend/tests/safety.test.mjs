// The undo that follows a delete or an import, the count the replace option states beforehand,
// and the service's warnings after a change.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { bootPage, settle, drawn, toastTexts, click, snippet } from './helpers.mjs';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const $ = (sel) => document.querySelector(sel);
const undoButtons = () => document.querySelectorAll('#toast-root .toast-action');
const three = () => [snippet('a', { order: 0 }), snippet('b', { order: 1 }), snippet('c', { order: 2 })];

test('a delete offers 元に戻す for 8 s; undoing puts back what the service returns, once', async () => {
  const { calls, uiState } = await bootPage({
    snippets: three(),
    service: { DeleteSnippet: () => null, UndoDelete: () => three() },
  });
  click('.snippet-card[data-id="b"] [data-action="delete"]');
  click('[data-action="confirm-delete"]');
  await settle();
  assert.deepEqual(toastTexts(), [['info', '「b」を削除しました']]);
  assert.equal(undoButtons().length, 1);
  assert.equal(undoButtons()[0].textContent, '元に戻す');
  // Longer than the usual notification, and not for ever.
  mock.timers.tick(2700);
  await drawn();
  assert.equal(undoButtons().length, 1);
  mock.timers.tick(5400);
  await drawn();
  assert.equal(undoButtons().length, 0);

  click('.snippet-card[data-id="a"] [data-action="delete"]');
  click('[data-action="confirm-delete"]');
  await settle();
  const button = undoButtons()[0];
  click(button);
  click(button);
  await settle();
  assert.deepEqual(
    calls.filter(([op]) => op === 'UndoDelete'),
    [['UndoDelete', ['a']]],
  );
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['a', 'b', 'c']);
  assert.deepEqual(toastTexts(), [['success', '「a」を元に戻しました']]);
});

test('an undo the service refuses says why and changes nothing', async () => {
  const { uiState } = await bootPage({
    snippets: three(),
    service: {
      DeleteSnippet: () => null,
      UndoDelete: () => {
        throw new Error('元に戻せませんでした: 同じIDの定型文がすでにあります');
      },
    },
  });
  click('.snippet-card[data-id="c"] [data-action="delete"]');
  click('[data-action="confirm-delete"]');
  await settle();
  click(undoButtons()[0]);
  await settle();
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['a', 'b']);
  assert.deepEqual(toastTexts(), [['error', '元に戻せませんでした: 元に戻せませんでした: 同じIDの定型文がすでにあります']]);
});

test('an import offers to go back to the backup taken before it, in both modes', async () => {
  for (const mode of ['merge', 'replace']) {
    const before = three();
    const { calls, uiState } = await bootPage({
      snippets: before,
      service: {
        ImportJSON: () => ({
          cancelled: false, added: 1, updated: 0, skipped: 0, total: 1,
          snippets: [snippet('n')], backup: 'snippets-20250314-050709-000.json',
        }),
        RestoreBackup: () => before,
      },
    });
    click('[data-action="open-import"]');
    if (mode === 'replace') {
      assert.equal($('#import-replace-count').textContent, 'いまの3件がすべて置き換わります。');
    }
    click(`[data-action="import-${mode}"]`);
    await settle();
    assert.deepEqual(uiState.snippets.map((s) => s.id), ['n']);
    click(undoButtons()[0]);
    await settle();
    assert.deepEqual(calls.at(-1), ['RestoreBackup', ['snippets-20250314-050709-000.json']]);
    assert.deepEqual(uiState.snippets.map((s) => s.id), ['a', 'b', 'c']);
    assert.deepEqual(toastTexts().at(-1), ['success', 'インポート前の3件に戻しました']);
    mock.timers.tick(10000);
  }
});

test('an import without a backup offers no undo', async () => {
  await bootPage({
    service: {
      ImportJSON: () => ({ cancelled: false, added: 0, updated: 0, skipped: 0, total: 0, snippets: [] }),
    },
  });
  click('[data-action="open-import"]');
  click('[data-action="import-replace"]');
  await settle();
  assert.deepEqual(toastTexts(), [['success', 'インポート完了: 0件で置き換えました']]);
  assert.equal(undoButtons().length, 0);
});

test('after a change the service warnings are shown, and only after changes', async () => {
  const { calls } = await bootPage({
    snippets: three(),
    service: {
      ToggleFavorite: () => snippet('a', { favorite: true }),
      TakeNotices: () => ['バックアップを作成できませんでした（変更はそのまま保存しました）: open x: denied'],
      ListSnippets: () => three(),
    },
  });
  const { onChangeDone, ListSnippets } = await import('../src/bridge.js');
  const { collectNotices } = await import('../src/safety.js');
  onChangeDone(collectNotices);
  await ListSnippets();
  await settle();
  assert.equal(calls.filter(([op]) => op === 'TakeNotices').length, 0);
  click('.snippet-card[data-id="a"] [data-action="favorite"]');
  await settle();
  assert.equal(calls.filter(([op]) => op === 'TakeNotices').length, 1);
  assert.deepEqual(toastTexts(), [['warning', 'バックアップを作成できませんでした（変更はそのまま保存しました）: open x: denied']]);
  onChangeDone(null);
});
