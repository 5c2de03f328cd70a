// The click dispatcher and the commands without a dialog: copy with its copied
// state, favourite, export, import, open folder.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { bootPage, settle, drawn, toastTexts, click, snippet } from './helpers.mjs';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const $ = (sel) => document.querySelector(sel);
const card = (id) => $(`.snippet-card[data-id="${id}"]`);
const copiedCards = () => [...document.querySelectorAll('.snippet-card.copied-flash')].map((c) => c.dataset.id);

function copyingService() {
  const uses = {};
  return {
    CopySnippet: (id) => {
      uses[id] = (uses[id] ?? 0) + 1;
      return snippet(id, { title: `件名${id}`, useCount: uses[id], lastUsedAt: new Date().toISOString() });
    },
  };
}

test('the copied look moves to the latest copy and lasts 1500 ms from it', async () => {
  const { uiState } = await bootPage({ snippets: [snippet('a', { order: 0 }), snippet('b', { order: 1 })], service: copyingService() });
  click('.snippet-card[data-id="a"] .card-text'); // the body area copies, as the button does
  await settle();
  assert.deepEqual(copiedCards(), ['a']);
  assert.equal(card('a').querySelector('.btn-copy').className, 'btn btn-copy copied');
  assert.equal(card('a').querySelector('.btn-copy').textContent, 'コピー済み');
  assert.match(card('a').querySelector('.card-meta').textContent, /1回使用たった今/);
  assert.deepEqual(toastTexts(), [['success', '「件名a」をコピーしました']]);

  mock.timers.tick(1000);
  await drawn();
  click('.snippet-card[data-id="b"] .btn-copy svg'); // an icon inside the button
  await settle();
  assert.deepEqual(copiedCards(), ['b']);
  assert.equal(card('a').querySelector('.btn-copy').textContent, 'コピー');

  mock.timers.tick(1000);
  click('.snippet-card[data-id="b"] .btn-copy');
  await settle();
  mock.timers.tick(1499);
  await drawn();
  assert.deepEqual(copiedCards(), ['b'], 'a second copy restarts the 1500 ms');
  assert.match(card('b').querySelector('.card-meta').textContent, /2回使用/);
  mock.timers.tick(1);
  await drawn();
  assert.deepEqual(copiedCards(), []);
  assert.equal(uiState.copiedId, null);
});

test('a failed copy keeps the list, the copied card and its timer', async () => {
  const service = copyingService();
  const { uiState } = await bootPage({ snippets: [snippet('a'), snippet('b', { order: 1 })], service });
  click('.snippet-card[data-id="a"] .btn-copy');
  await settle();
  mock.timers.tick(1000);
  service.CopySnippet = () => {
    throw new Error('クリップボードへのコピーに失敗しました: busy');
  };
  click('.snippet-card[data-id="b"] .btn-copy');
  await settle();
  assert.equal(uiState.copiedId, 'a');
  assert.equal(uiState.snippets[1].useCount, 0);
  // The first copy's look ends when it would have.
  mock.timers.tick(499);
  await drawn();
  assert.deepEqual(copiedCards(), ['a']);
  mock.timers.tick(1);
  await drawn();
  assert.deepEqual(copiedCards(), []);
  assert.deepEqual(toastTexts().at(-1), ['error', 'コピーに失敗しました: クリップボードへのコピーに失敗しました: busy']);
});

test('clicks that run nothing: disabled buttons and their icons, drag handle, inside a dialog box', async () => {
  const { calls, uiState } = await bootPage({ snippets: [snippet('a'), snippet('b', { order: 1 })] });
  click('.snippet-card[data-id="a"] [data-action="move-up"]');
  click('.snippet-card[data-id="a"] [data-action="move-up"] svg');
  click('.snippet-card[data-id="a"] .drag-handle');
  click('.snippet-card[data-id="a"] .card-actions');
  assert.deepEqual(calls, []);

  click('[data-action="open-import"]');
  click('.modal-title');
  click('.modal-body');
  assert.equal(uiState.modal.type, 'import');
  click('.modal-backdrop');
  assert.equal(uiState.modal.type, 'none');
  assert.equal($('#modal-root').childElementCount, 0);
});

test('the star toggles the mark; the counts and the favourites tab follow', async () => {
  const marked = new Set(['b']);
  await bootPage({
    snippets: [snippet('a'), snippet('b', { favorite: true })],
    service: {
      ToggleFavorite: (id) => {
        if (!marked.delete(id)) marked.add(id);
        return snippet(id, { favorite: marked.has(id) });
      },
    },
  });
  const star = (id) => `.snippet-card[data-id="${id}"] [data-action="favorite"]`;
  click(star('b'));
  await settle();
  assert.equal($('#count-fav').textContent, '0');
  click(star('a'));
  await settle();
  click(star('b'));
  await settle();
  assert.equal($('#count-fav').textContent, '2');
  click(star('b'));
  await settle();
  assert.equal($('#count-fav').textContent, '1');
  assert.equal($('[data-action="favorite"]').title, 'お気に入りを解除');
  click('#tab-favorites');
  assert.equal(document.querySelectorAll('.snippet-card').length, 1);
  assert.deepEqual(toastTexts(), []);
});

test('import: the chooser closes first; the summary lists only the parts that count', async () => {
  const cases = [
    ['merge', { added: 3, updated: 0, skipped: 2, total: 5 }, 'インポート完了: 追加3件 / スキップ2件'],
    ['merge', { added: 0, updated: 0, skipped: 0, total: 0 }, 'インポート完了: 追加0件'],
    ['merge', { added: 0, updated: 4, skipped: 0, total: 4 }, 'インポート完了: 追加0件 / 更新4件'],
    ['merge', { added: 1, updated: 2, skipped: 3, total: 9 }, 'インポート完了: 追加1件 / 更新2件 / スキップ3件'],
    ['replace', { added: 2, updated: 0, skipped: 1, total: 2 }, 'インポート完了: 2件で置き換えました'],
  ];
  for (const [mode, counts, want] of cases) {
    const imported = [snippet('n1', { title: '新' })];
    let modalWhileCalling;
    const { calls, uiState } = await bootPage({
      snippets: [snippet('old')],
      service: {
        ImportJSON: () => {
          modalWhileCalling = document.getElementById('modal-root').childElementCount;
          return { cancelled: false, ...counts, snippets: imported };
        },
      },
    });
    click('[data-action="open-import"]');
    click(`[data-action="import-${mode}"] .import-option-desc`);
    await settle();
    assert.equal(modalWhileCalling, 0, mode);
    assert.deepEqual(calls, [['ImportJSON', [mode]]]);
    assert.deepEqual(uiState.snippets, imported);
    assert.deepEqual(toastTexts(), [['success', want]]);
  }
});

test('a cancelled export or import shows nothing and changes nothing', async () => {
  const { uiState } = await bootPage({
    snippets: [snippet('a')],
    service: {
      ExportJSON: () => ({ cancelled: true, count: 0 }),
      ImportJSON: () => ({ cancelled: true, added: 0, updated: 0, skipped: 0, total: 0, snippets: null }),
    },
  });
  click('[data-action="export"]');
  click('[data-action="open-import"]');
  click('[data-action="import-replace"]');
  await settle();
  assert.deepEqual(toastTexts(), []);
  assert.equal(uiState.modal.type, 'none');
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['a']);
});

test('every failed command says which one failed and keeps the list', async () => {
  const fail = (text) => () => {
    throw new Error(text);
  };
  const cases = [
    ['[data-action="favorite"]', 'ToggleFavorite', 'お気に入り変更に失敗しました: '],
    ['[data-action="export"]', 'ExportJSON', 'エクスポートに失敗しました: '],
    ['[data-action="import-merge"]', 'ImportJSON', 'インポートに失敗しました: '],
    ['[data-action="open-folder"]', 'OpenDataFolder', 'フォルダを開けませんでした: '],
  ];
  for (const [selector, op, prefix] of cases) {
    const { uiState } = await bootPage({ snippets: [snippet('a')], service: { [op]: fail('理由<b>') } });
    if (op === 'ImportJSON') click('[data-action="open-import"]');
    click(selector);
    await settle();
    assert.deepEqual(toastTexts(), [['error', `${prefix}理由<b>`]], op);
    assert.equal(document.querySelector('#toast-root b'), null);
    assert.deepEqual(uiState.snippets, [snippet('a')]);
    assert.equal(uiState.modal.type, 'none');
  }
});

test('an answer of the wrong shape is reported, not applied', async () => {
  const { uiState } = await bootPage({
    snippets: [snippet('a')],
    service: { CopySnippet: () => null, ImportJSON: () => ({ cancelled: false, snippets: [null] }) },
  });
  click('.btn-copy');
  click('[data-action="open-import"]');
  click('[data-action="import-merge"]');
  await settle();
  assert.deepEqual(toastTexts(), [
    ['error', 'コピーに失敗しました: 応答の形式が正しくありません'],
    ['error', 'インポートに失敗しました: 応答の形式が正しくありません'],
  ]);
  assert.deepEqual(uiState.snippets, [snippet('a')]);
});

test('export and open folder on success', async () => {
  const { calls } = await bootPage({
    service: { ExportJSON: () => ({ cancelled: false, path: '/tmp/x.json', count: 12 }), OpenDataFolder: () => null },
  });
  click('[data-action="export"]');
  click('[data-action="open-folder"] svg');
  await settle();
  assert.deepEqual(calls, [['ExportJSON', []], ['OpenDataFolder', []]]);
  assert.deepEqual(toastTexts(), [['success', '12件の定型文をエクスポートしました']]);
});

// A redraw that changes nothing in the list still brings its last-used texts up to date, and
// only those cards whose text has moved on are touched.
test('a redraw after time has passed shows the last-used texts as of then', async () => {
  mock.timers.reset();
  mock.timers.enable({ apis: ['setTimeout', 'Date'], now: Date.parse('2025-03-14T12:00:00Z') });
  const at = (iso) => snippet(iso, { order: 0, title: iso, lastUsedAt: iso });
  const { uiState } = await bootPage({
    snippets: [at('2025-03-14T11:59:30Z'), at('2025-03-14T11:00:00Z'), at('2025-03-01T00:00:00Z')],
    service: {},
  });
  const { renderAll } = await import('../src/shell.js');
  const texts = () => [...document.querySelectorAll('.meta-item[title="最終使用日時"]')].map((e) => e.textContent);
  assert.deepEqual(texts(), ['たった今', '1時間前', '2025/03/01']);
  mock.timers.tick(29 * 1000);
  renderAll();
  assert.deepEqual(texts(), ['たった今', '1時間前', '2025/03/01']);
  mock.timers.tick(1000);
  uiState.toasts = [{ id: 99, message: 'x', kind: 'info' }];
  renderAll();
  assert.deepEqual(texts(), ['1分前', '1時間前', '2025/03/01']);
  mock.timers.tick(60 * 60 * 1000);
  renderAll();
  assert.deepEqual(texts(), ['1時間前', '2時間前', '2025/03/01']);
});

// Every change a step makes before its task ends is drawn together: one redraw per answer.
test('a copy, a favourite, a save and a delete each draw the page once after the answer', async () => {
  const { setRenderer } = await import('../src/store.js');
  const { renderAll } = await import('../src/shell.js');
  const service = {
    ...copyingService(),
    ToggleFavorite: (id) => snippet(id, { favorite: true }),
    UpdateSnippet: (id, input) => snippet(id, input),
    CreateSnippet: (input) => snippet('new', { ...input, order: 2 }),
    DeleteSnippet: () => null,
  };
  const cases = [
    ['copy', () => click('.snippet-card[data-id="a"] .btn-copy')],
    ['favourite', () => click('.snippet-card[data-id="a"] [data-action="favorite"]')],
    ['save', () => {
      click('.snippet-card[data-id="a"] [data-action="edit"]');
      click('[data-action="save-modal"]');
    }],
    ['create', () => {
      click('[data-action="open-create"]');
      document.getElementById('snippet-title-input').value = 't';
      document.getElementById('snippet-title-input').dispatchEvent(new window.Event('input', { bubbles: true }));
      document.getElementById('snippet-body-input').value = 'b';
      document.getElementById('snippet-body-input').dispatchEvent(new window.Event('input', { bubbles: true }));
      click('[data-action="save-modal"]');
    }],
    ['delete', () => {
      click('.snippet-card[data-id="b"] [data-action="delete"]');
      click('[data-action="confirm-delete"]');
    }],
  ];
  try {
    for (const [name, act] of cases) {
      await bootPage({ snippets: [snippet('a', { order: 0, body: '本文' }), snippet('b', { order: 1 })], service });
      act();
      let draws = 0;
      setRenderer(() => {
        draws += 1;
        renderAll();
      });
      await settle();
      assert.equal(draws, 1, name);
      // The notification of the answer is drawn in that same redraw (a favourite has none).
      assert.equal(document.querySelectorAll('#toast-root .toast').length, name === 'favourite' ? 0 : 1, name);
      setRenderer(renderAll);
    }
  } finally {
    setRenderer(renderAll);
  }
});
