import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './helpers.mjs';
import * as bridge from '../src/bridge.js';

// Without the shell's message handler the bridge posts to the devserver.
installDom();
const realFetch = globalThis.fetch;
afterEach(() => {
  globalThis.fetch = realFetch;
  delete window.webkit;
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

test('a network failure rejects with its own text', async () => {
  globalThis.fetch = async () => {
    throw new TypeError('Failed to fetch');
  };
  await assert.rejects(bridge.ListSnippets(), { message: 'ListSnippets: サーバーに接続できませんでした (Failed to fetch)' });
});

test('the shell handler gets {op, args} as JSON text and its reply string is read the same way', async () => {
  const posted = [];
  globalThis.fetch = async () => assert.fail('must not use HTTP under the shell');
  window.webkit = {
    messageHandlers: {
      orvask: {
        postMessage: async (text) => {
          posted.push(text);
          return posted.length === 1 ? '{"result":{"id":"a"}}' : '{"error":"クリップボードにコピーできませんでした"}';
        },
      },
    },
  };
  assert.deepEqual(await bridge.UpdateSnippet('a', { title: 't', body: 'b', favorite: false }), { id: 'a' });
  await assert.rejects(bridge.CopySnippet('a'), { message: 'クリップボードにコピーできませんでした' });
  assert.deepEqual(JSON.parse(posted[0]), { op: 'UpdateSnippet', args: ['a', { title: 't', body: 'b', favorite: false }] });
});
