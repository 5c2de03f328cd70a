import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, fakeLinuxWindow, LINUX_WINDOW_URL, snippet } from './helpers.mjs';
import { uiState, createUiState } from '../src/state.js';
import { setAppRoot } from '../src/shell.js';
import { startApp } from '../src/startup.js';

// Each case gets a fresh document and state; the bridge is the Linux window's scheme,
// answering each operation from `replies`.
let replies;
let calls;

function boot() {
  installDom(undefined, LINUX_WINDOW_URL);
  Object.assign(uiState, createUiState({ sortMode: 'manual', pinFavorites: true }));
  calls = [];
  fakeLinuxWindow((op, args) => {
    calls.push({ op, args });
    // The native preferences go out beside the load; their answer is not the subject here.
    if (op === 'SetShellPreferences' && !replies[op]) return Promise.resolve('{"result":{}}');
    return replies[op]();
  });
  setAppRoot(document.getElementById('app'));
}

const $ = (sel) => document.querySelector(sel);
const toasts = () => [...document.querySelectorAll('#toast-root .toast')].map((t) => [t.className, t.textContent]);

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));

test('the skeleton is drawn at once and shows the loading state until both calls answer', async () => {
  let finish;
  const pending = new Promise((r) => (finish = r));
  replies = {
    ListSnippets: () => pending.then(() => JSON.stringify({ result: [snippet('a', { title: '件名', favorite: true })] })),
    GetDataFilePath: () => Promise.resolve(JSON.stringify({ result: '/home/u/.config/orvask/snippets.json' })),
  };
  boot();
  const done = startApp();
  const load = calls.filter((c) => c.op !== 'SetShellPreferences');
  assert.deepEqual(load.map((c) => c.op).sort(), ['GetDataFilePath', 'ListSnippets']);
  assert.deepEqual(load.map((c) => c.args), [[], []]);
  assert.deepEqual(
    calls.filter((c) => c.op === 'SetShellPreferences').map((c) => c.args),
    [[{ globalKey: '<Ctrl><Alt>space', closeToTray: false, afterCopy: 'none', keyOpens: 'quick', restoreClipboard: false, placeholders: true }]],
    'the native preferences, defaults with nothing stored, are sent at start',
  );
  assert.equal($('#list-root').textContent, '読み込み中...');
  assert.equal($('#footer-path-text').textContent, '-');
  assert.equal($('#total-count-pill').textContent, '0件');
  assert.equal(uiState.loading, true);

  finish();
  await done;
  assert.equal(uiState.loading, false);
  assert.equal($('#total-count-pill').textContent, '1件');
  assert.equal($('#count-fav').textContent, '1');
  assert.equal($('.card-title').textContent, '件名');
  assert.equal($('#footer-path-text').textContent, '/home/u/.config/orvask/snippets.json');
  assert.equal($('#footer-path-text').title, '/home/u/.config/orvask/snippets.json');
  assert.deepEqual(toasts(), []);
  mock.timers.reset();
});

test('one failure shows one notification and applies neither result', async () => {
  const cases = [
    ['path fails', { result: [snippet('a')] }, { error: 'パスを取得できません' }, 'パスを取得できません'],
    ['list fails', { error: 'データファイルが壊れています' }, { result: '/p' }, 'データファイルが壊れています'],
    ['both fail', { error: 'first' }, { error: 'first' }, 'first'],
    ['reply is not JSON', { raw: 'oops' }, { result: '/p' }, 'ListSnippets: 応答の形式が正しくありません'],
    ['list of the wrong type', { result: { not: 'a list' } }, { result: '/p' }, '一覧の形式が正しくありません'],
  ];
  for (const [name, list, path, message] of cases) {
    const answer = (r) => () => Promise.resolve(r.raw ?? JSON.stringify(r));
    replies = { ListSnippets: answer(list), GetDataFilePath: answer(path) };
    boot();
    await startApp();
    assert.deepEqual(toasts(), [['toast error', `データの読み込みに失敗しました: ${message}`]], name);
    assert.deepEqual(uiState.snippets, [], name);
    assert.equal(uiState.dataFilePath, '', name);
    assert.equal(uiState.loading, false, name);
    assert.equal($('#footer-path-text').textContent, '-', name);
    assert.equal($('.empty-title').textContent, '定型文がまだありません', name);
  }
  mock.timers.reset();
});

test('a call the window could not take is a failure of its own clear text', async () => {
  replies = {
    ListSnippets: () => Promise.reject(new Error('handler gone')),
    GetDataFilePath: () => Promise.resolve(JSON.stringify({ result: '/p' })),
  };
  boot();
  await startApp();
  assert.deepEqual(toasts(), [
    ['toast error', 'データの読み込みに失敗しました: ListSnippets: ネイティブ側を呼び出せませんでした (handler gone)'],
  ]);
  mock.timers.reset();
});

test('an empty collection ends in the empty-collection state with 0件', async () => {
  replies = {
    ListSnippets: () => Promise.resolve('{"result":[]}'),
    GetDataFilePath: () => Promise.resolve('{"result":"/p"}'),
  };
  boot();
  await startApp();
  assert.equal($('#total-count-pill').textContent, '0件');
  assert.equal($('.empty-title').textContent, '定型文がまだありません');
  assert.equal($('#footer-path-text').textContent, '/p');
  mock.timers.reset();
});

test('the shell’s data-changed event fetches the list again; an answer older than a local change is dropped', async () => {
  let lists = [[snippet('a')]];
  const pending = [];
  replies = {
    ListSnippets: () => {
      if (lists.length) return Promise.resolve(JSON.stringify({ result: lists.shift() }));
      return new Promise((r) => pending.push(r));
    },
    GetDataFilePath: () => Promise.resolve('{"result":"/p"}'),
  };
  boot();
  await startApp();
  const flush = () => new Promise((r) => setImmediate(r));
  const listCalls = () => calls.filter((c) => c.op === 'ListSnippets').length;

  window.dispatchEvent(new window.Event('orvask:data-changed'));
  window.dispatchEvent(new window.Event('orvask:data-changed'));  // folds into the one running
  await flush();
  assert.equal(listCalls(), 2);
  // A command's result lands while the call runs: the answer may predate it.
  uiState.snippets = [snippet('a'), snippet('local')];
  pending.shift()(JSON.stringify({ result: [snippet('a')] }));
  await flush();
  assert.equal(listCalls(), 3, 'fetched once more');
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['a', 'local']);
  pending.shift()(JSON.stringify({ result: [snippet('a'), snippet('local'), snippet('theirs')] }));
  await flush();
  assert.equal(listCalls(), 3, 'the folded event was served by the fetch after it');
  assert.deepEqual([...document.querySelectorAll('.snippet-card')].map((c) => c.dataset.id), ['a', 'local', 'theirs']);
  mock.timers.reset();
});
