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
        UndoImport: () => before,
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
    assert.deepEqual(calls.at(-1), ['UndoImport', ['snippets-20250314-050709-000.json']]);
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

test('a click is one round trip: the warnings the service has ride in its answer', async () => {
  const warning = 'バックアップを作成できませんでした（変更はそのまま保存しました）: open x: denied';
  const { calls } = await bootPage({
    snippets: three(),
    service: {
      ToggleFavorite: () => snippet('a', { favorite: true }),
      CopySnippet: () => snippet('b', { useCount: 1 }),
    },
    notices: { ToggleFavorite: [warning] },
  });
  const { onNotices } = await import('../src/bridge.js');
  const { showNotices } = await import('../src/safety.js');
  onNotices(showNotices);
  try {
    click('.snippet-card[data-id="b"] .btn-copy');
    await settle();
    assert.deepEqual(calls, [['CopySnippet', ['b']]]);
    assert.ok(toastTexts().every(([kind]) => kind !== 'warning'));
    click('.snippet-card[data-id="a"] [data-action="favorite"]');
    await settle();
    assert.deepEqual(calls.map(([op]) => op), ['CopySnippet', 'ToggleFavorite']);
    assert.deepEqual(toastTexts().filter(([kind]) => kind === 'warning'), [['warning', warning]]);
  } finally {
    onNotices(null);
  }
});

test('the recovery panel asks before it restores a backup without records, and only then', async () => {
  const backups = [
    { name: 'snippets-20250314-050709-000.json', takenAt: '2025-03-14T05:07:09Z', count: 0 },
    { name: 'snippets-20250313-050709-000.json', takenAt: '2025-03-13T05:07:09Z', count: 2 },
  ];
  const { calls } = await bootPage({
    state: { recovery: { error: 'x', offset: -1, backups, blank: false } },
    service: { RestoreBackup: () => three(), GetDataFilePath: () => '/d/snippets.json' },
  });
  const restores = () => calls.filter(([op]) => op === 'RestoreBackup').map(([, args]) => args[0]);
  const rows = () => document.querySelectorAll('[data-action="restore-backup"]');

  click(rows()[0]);
  await settle();
  assert.deepEqual(restores(), []);
  assert.equal($('.modal-title').textContent, '空のバックアップから復元しますか？');
  click('[data-action="close-modal"]');
  await settle();
  assert.equal($('.modal-title'), null);
  assert.deepEqual(restores(), []);

  click(rows()[0]);
  click('[data-action="confirm-restore-empty"]');
  await settle();
  assert.deepEqual(restores(), [backups[0].name]);
  assert.equal($('.modal-title'), null);
});

test('a backup with records is restored without a question', async () => {
  const backups = [{ name: 'snippets-20250313-050709-000.json', takenAt: '2025-03-13T05:07:09Z', count: 2 }];
  const { calls } = await bootPage({
    state: { recovery: { error: 'x', offset: -1, backups, blank: false } },
    service: { RestoreBackup: () => three(), GetDataFilePath: () => '/d/snippets.json' },
  });
  click('[data-action="restore-backup"]');
  await settle();
  assert.deepEqual(calls.filter(([op]) => op === 'RestoreBackup'), [['RestoreBackup', [backups[0].name]]]);
  assert.equal($('.modal-title'), null);
});

test('after a change that failed the list is fetched again, as the service holds it', async () => {
  const onDisk = [snippet('a', { order: 0 }), snippet('x', { order: 1 })];
  const { calls, uiState } = await bootPage({
    snippets: three(),
    service: {
      ToggleFavorite: () => {
        throw new Error('データ書き込みに失敗しました: write x: No space left on device');
      },
      ListSnippets: () => onDisk,
    },
  });
  const { onCallFailed } = await import('../src/bridge.js');
  const { reloadSnippets } = await import('../src/startup.js');
  onCallFailed(reloadSnippets);
  const listsBefore = calls.filter(([op]) => op === 'ListSnippets').length;
  click('.snippet-card[data-id="a"] [data-action="favorite"]');
  await settle();
  assert.equal(calls.filter(([op]) => op === 'ListSnippets').length, listsBefore + 1);
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['a', 'x']);
  assert.deepEqual(toastTexts(), [['error', 'お気に入り変更に失敗しました: データ書き込みに失敗しました: write x: No space left on device']]);
  onCallFailed(null);
});
