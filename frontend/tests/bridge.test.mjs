import { test, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, LINUX_WINDOW_URL } from './helpers.mjs';
import * as bridge from '../src/bridge.js';

// Served from anywhere but the Linux window's scheme, the bridge posts to the devserver.
installDom();
const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  installDom();
});

function fakeFetch(status, body, seen = []) {
  globalThis.fetch = async (url, init) => {
    seen.push({ url, init });
    return { ok: status >= 200 && status < 300, status, text: async () => body };
  };
  return seen;
}

test('each bound operation posts its name and its arguments as a JSON array', async () => {
  const seen = fakeFetch(200, '{"result":null}');
  const input = { title: 't', body: 'b', favorite: true };
  await bridge.ListSnippets();
  await bridge.CreateSnippet(input);
  await bridge.UpdateSnippet('id1', input);
  await bridge.DeleteSnippet('id1');
  await bridge.ToggleFavorite('id1');
  await bridge.CopySnippet('id1');
  await bridge.ReorderSnippets(['b', 'a']);
  await bridge.ExportJSON();
  await bridge.ImportJSON('replace');
  await bridge.GetDataFilePath();
  await bridge.OpenDataFolder();
  assert.deepEqual(
    seen.map((s) => [s.url, JSON.parse(s.init.body)]),
    [
      ['/bridge/ListSnippets', []],
      ['/bridge/CreateSnippet', [input]],
      ['/bridge/UpdateSnippet', ['id1', input]],
      ['/bridge/DeleteSnippet', ['id1']],
      ['/bridge/ToggleFavorite', ['id1']],
      ['/bridge/CopySnippet', ['id1']],
      ['/bridge/ReorderSnippets', [['b', 'a']]],
      ['/bridge/ExportJSON', []],
      ['/bridge/ImportJSON', ['replace']],
      ['/bridge/GetDataFilePath', []],
      ['/bridge/OpenDataFolder', []],
    ],
  );
  assert.equal(seen[0].init.method, 'POST');
  assert.equal(seen[0].init.headers['Content-Type'], 'application/json');
});

test('HTTP replies: result resolves, error rejects with its text only, anything else is a clear failure', async () => {
  const cases = [
    [200, '{"result":[1,2]}', { value: [1, 2] }],
    [200, '{"result":null}', { value: null }],
    [200, '{"error":"対象の定型文が見つかりません"}', { error: '対象の定型文が見つかりません' }],
    [400, '{"error":"引数が正しくありません"}', { error: '引数が正しくありません' }],
    [500, 'Internal Server Error', { error: 'CopySnippet: サーバーがエラーを返しました (HTTP 500)' }],
    [404, '{"result":1}', { error: 'CopySnippet: サーバーがエラーを返しました (HTTP 404)' }],
    [200, '<html>', { error: 'CopySnippet: 応答の形式が正しくありません' }],
    [200, '{"other":1}', { error: 'CopySnippet: 応答の形式が正しくありません' }],
    [200, '[]', { error: 'CopySnippet: 応答の形式が正しくありません' }],
  ];
  for (const [status, body, want] of cases) {
    fakeFetch(status, body);
    const got = await bridge.CopySnippet('x').then(
      (value) => ({ value }),
      (err) => {
        assert.ok(err instanceof Error);
        return { error: err.message };
      },
    );
    assert.deepEqual(got, want, `${status} ${body}`);
  }
});

test('notices ride in any reply, over fetch and WebView2 alike, and are heard before the call settles', async () => {
  const heard = [];
  bridge.onNotices((texts) => heard.push(texts));
  try {
    fakeFetch(200, '{"result":1,"notices":["a","",7]}');
    assert.equal(await bridge.ToggleFavorite('x').then((v) => (heard.push('settled'), v)), 1);
    fakeFetch(200, '{"error":"e","notices":["b"]}');
    await assert.rejects(bridge.CopySnippet('x'), { message: 'e' });
    fakeFetch(200, '{"result":2,"notices":[]}');
    await bridge.ListSnippets();
    const { webview, posted, answer } = fakeWebView();
    window.chrome = { webview };
    const copy = bridge.CopySnippet('x');
    answer({ id: posted[0].id, result: null, notices: ['c'] });
    assert.equal(await copy, null);
    assert.deepEqual(heard, [['a'], 'settled', ['b'], ['c']]);
  } finally {
    bridge.onNotices(null);
    delete window.chrome;
  }
});

test('a network failure rejects with its own text', async () => {
  globalThis.fetch = async () => {
    throw new TypeError('Failed to fetch');
  };
  await assert.rejects(bridge.ListSnippets(), { message: 'ListSnippets: サーバーに接続できませんでした (Failed to fetch)' });
});

test('in the Linux window each call is a POST to its scheme, read like the devserver but for its texts', async () => {
  installDom(undefined, LINUX_WINDOW_URL);
  const seen = [];
  const replies = [
    [200, '{"result":{"id":"a"}}'],
    [200, '{"error":"クリップボードにコピーできませんでした"}'],
    [405, '{"error":"bridge: a call is a POST of its arguments, not a GET"}'],
    [200, '<html>'],
  ];
  globalThis.fetch = async (url, init) => {
    seen.push({ url, init });
    const [status, body] = replies.shift();
    return { ok: status === 200, status, text: async () => body };
  };
  assert.deepEqual(await bridge.UpdateSnippet('a', { title: 't', body: 'b', favorite: false }), { id: 'a' });
  await assert.rejects(bridge.CopySnippet('a'), { message: 'クリップボードにコピーできませんでした' });
  await assert.rejects(bridge.ListSnippets(), { message: 'bridge: a call is a POST of its arguments, not a GET' });
  await assert.rejects(bridge.ListSnippets(), { message: 'ListSnippets: 応答の形式が正しくありません' });
  assert.equal(seen[0].url, '/bridge/UpdateSnippet');
  assert.equal(seen[0].init.method, 'POST');
  assert.deepEqual(JSON.parse(seen[0].init.body), ['a', { title: 't', body: 'b', favorite: false }]);
  // A request that fails, or a body that cannot be read, is a failed call, not a server's error.
  globalThis.fetch = async () => {
    throw new TypeError('Load failed');
  };
  await assert.rejects(bridge.DeleteSnippet('a'), { message: 'DeleteSnippet: ネイティブ側を呼び出せませんでした (Load failed)' });
  globalThis.fetch = async () => ({ ok: true, status: 200, text: async () => { throw new Error('cut short'); } });
  await assert.rejects(bridge.DeleteSnippet('a'), { message: 'DeleteSnippet: ネイティブ側を呼び出せませんでした (cut short)' });
});

// A stand-in for WebView2's window.chrome.webview: keeps what the page posts and lets the test
// answer as the window would.
function fakeWebView() {
  const target = new EventTarget();
  const posted = [];
  target.postMessage = (message) => posted.push(structuredClone(message));
  const answer = (data) => {
    const event = new Event('message');
    event.data = data;
    target.dispatchEvent(event);
  };
  return { webview: target, posted, answer };
}

function settled(promise) {
  return promise.then(
    (value) => ({ value }),
    (err) => ({ error: err.message }),
  );
}

test('under WebView2 each call is a message with its own id, and answers settle their calls in any order', async () => {
  const { webview, posted, answer } = fakeWebView();
  globalThis.fetch = async () => assert.fail('must not use HTTP under WebView2');
  window.chrome = { webview };
  try {
    const list = settled(bridge.ListSnippets());
    const copy = settled(bridge.CopySnippet('a'));
    const update = settled(bridge.UpdateSnippet('a', { title: 't', body: 'b', favorite: false }));
    assert.deepEqual(
      posted.map((m) => [m.op, m.args]),
      [
        ['ListSnippets', []],
        ['CopySnippet', ['a']],
        ['UpdateSnippet', ['a', { title: 't', body: 'b', favorite: false }]],
      ],
    );
    const [l, c, u] = posted.map((m) => m.id);
    assert.equal(new Set([l, c, u]).size, 3);
    // Not answers to any call: left alone.
    answer({ id: 999999, result: 1 });
    answer('text');
    answer(null);
    answer({ id: u, other: 1 });
    answer({ id: c, error: 'クリップボードへのコピーに失敗しました: x' });
    answer({ id: l, result: [] });
    answer({ id: l, result: ['a second answer is ignored'] });
    assert.deepEqual(await list, { value: [] });
    assert.deepEqual(await copy, { error: 'クリップボードへのコピーに失敗しました: x' });
    assert.deepEqual(await update, { error: 'UpdateSnippet: 応答の形式が正しくありません' });
  } finally {
    delete window.chrome;
  }
});

test('under WebView2 a message that cannot be posted rejects at once', async () => {
  window.chrome = {
    webview: {
      addEventListener() {},
      postMessage() {
        throw new Error('closed');
      },
    },
  };
  try {
    await assert.rejects(bridge.DeleteSnippet('a'), { message: 'DeleteSnippet: ネイティブ側を呼び出せませんでした (closed)' });
  } finally {
    delete window.chrome;
  }
});

test('the Linux window wins over WebView2, and WebView2 over HTTP', async () => {
  const { webview, posted } = fakeWebView();
  installDom(undefined, LINUX_WINDOW_URL);
  window.chrome = { webview };
  globalThis.fetch = async () => ({ ok: true, status: 200, text: async () => '{"result":"gtk"}' });
  assert.equal(await bridge.GetDataFilePath(), 'gtk');
  assert.equal(posted.length, 0);
  installDom();
  window.chrome = { webview };
  const path = bridge.GetDataFilePath();
  assert.equal(posted[0].op, 'GetDataFilePath');
  webview.dispatchEvent(Object.assign(new Event('message'), { data: { id: posted[0].id, result: 'webview2' } }));
  assert.equal(await path, 'webview2');
  // A chrome object without the web view (a plain browser) still goes to the devserver.
  window.chrome = { runtime: {} };
  fakeFetch(200, '{"result":"http"}');
  assert.equal(await bridge.GetDataFilePath(), 'http');
});

test("under WebView2 the window's own messages become the page's window events, before any call", async () => {
  const { webview, answer } = fakeWebView();
  window.chrome = { webview };
  const heard = [];
  const onSummon = () => heard.push('summon');
  window.addEventListener(bridge.SUMMON_EVENT, onSummon);
  try {
    bridge.onDataChanged(() => heard.push('data-changed'));
    answer({ event: 'data-changed' });
    answer({ event: 'summon' });
    answer({ event: 'format-disk' }); // not one the page knows: ignored
    answer({ event: 'data-changed', id: 12345 }); // an answer (to no call), never an event
    answer({ event: 42 });
    assert.deepEqual(heard, ['data-changed', 'summon']);
  } finally {
    window.removeEventListener(bridge.SUMMON_EVENT, onSummon);
    delete window.chrome;
  }
});

test("the Linux window's news: one question kept open, each answer's names become window events", async () => {
  const win = installDom(undefined, LINUX_WINDOW_URL);
  // Each question the page asks waits here until the test answers it.
  const questions = [];
  globalThis.fetch = (url, init) => {
    assert.equal(url, '/events');
    assert.equal(init, undefined, 'a plain GET');
    return new Promise((resolve, reject) => questions.push({ resolve, reject }));
  };
  const answer = async (body) => {
    questions.shift().resolve({ ok: true, status: 200, text: async () => body });
    await new Promise((r) => setImmediate(r));
  };
  const heard = [];
  win.addEventListener(bridge.SUMMON_EVENT, () => heard.push('summon'));
  win.addEventListener(bridge.FILL_IN_EVENT, (e) => heard.push(`fill-in ${e.detail}`));
  bridge.onDataChanged(() => heard.push('data-changed'));
  bridge.listenForShellEvents(); // a second start asks no second question
  assert.equal(questions.length, 1);
  await answer('{"result":["data-changed","summon"]}');
  assert.deepEqual(heard, ['data-changed', 'summon']);
  assert.equal(questions.length, 1, 'asked again at once');
  await answer('{"result":["format-disk", 42, "summon"]}'); // names it does not know are ignored
  assert.deepEqual(heard, ['data-changed', 'summon', 'summon']);
  await answer('{"result":["fill-in:snip-1"]}'); // the record whose copy waits for its values
  assert.deepEqual(heard.splice(3), ['fill-in snip-1']);
  // A failed question is asked again a little later, not at once.
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    questions.shift().reject(new TypeError('Load failed'));
    await new Promise((r) => setImmediate(r));
    assert.equal(questions.length, 0);
    mock.timers.tick(1000);
    await new Promise((r) => setImmediate(r));
    assert.equal(questions.length, 1);
    await answer('not json');
    assert.equal(questions.length, 0);
    mock.timers.tick(1000);
    await new Promise((r) => setImmediate(r));
    assert.equal(questions.length, 1);
  } finally {
    mock.timers.reset();
  }
  await answer('{"result":["data-changed"]}');
  assert.deepEqual(heard, ['data-changed', 'summon', 'summon', 'data-changed']);
  // The last question stays open: the loop waits on it for as long as the module lives.
});
