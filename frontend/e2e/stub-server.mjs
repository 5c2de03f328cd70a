#!/usr/bin/env node
// A stand-in for the native devserver, for the browser tests: it serves dist/,
// answers POST /bridge/<Op> like the native service (same operations, results and
// error texts), keeps the collection in $XDG_CONFIG_HOME/orvask/snippets.json in
// the data file's exact document form, and offers the test-shell endpoints:
//   GET  /test/clipboard       the in-memory clipboard, as {"text": "..."}
//   POST /test/dialog          {"path": "..."} queues the next file dialog's answer ("" = cancel)
//   POST /test/fail-clipboard  the next clipboard write fails
//   GET  /test/log             the error-log lines, as a JSON array
//   GET  /test/opened          the folders opened, as a JSON array
// ORVASK_STUB_FAIL="Op,Op" makes the named operations fail. Prints its URL as
// the first line on stdout.
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { closeSync, mkdirSync, openSync, readFileSync, renameSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { homedir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function argValue(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const port = Number(argValue('--port', '0'));
const root = resolve(argValue('--root', join(here, '..', 'dist')));
const csp = readFileSync(join(here, '..', 'csp.txt'), 'utf8').trim();
const configHome = process.env.XDG_CONFIG_HOME || join(homedir(), '.config');
const dataFile = join(configHome, 'orvask', 'snippets.json');
const forcedFailures = new Set((process.env.ORVASK_STUB_FAIL || '').split(',').filter(Boolean));

// ---- Records and the data file ----

const now = () => new Date().toISOString().replace(/\.\d+Z$/, 'Z');
const newID = () => randomBytes(8).toString('hex');
const wrap = (prefix, err) => new Error(prefix + (err?.message ?? String(err)));

function seedSnippets() {
  const stamp = now();
  const rows = [
    ['sample-greeting', '挨拶・おつかれさま', 'お疲れさまです！ご連絡ありがとうございます。内容確認いたしました。', true],
    ['sample-ack', '承知・確認します', '承知いたしました。こちらで確認のうえ、追ってご連絡いたします。', true],
    ['sample-thanks', 'お礼・助かります', 'ご対応いただきありがとうございます！とても助かりました。', false],
    ['sample-away', '一時離席の連絡', '少々席を外します。戻り次第、確認・返信いたします。', false],
    ['sample-review', 'レビュー依頼', 'お時間のあるときで構いませんので、内容をご確認いただけますでしょうか？よろしくお願いいたします。', false],
  ];
  return rows.map(([id, title, body, favorite], order) => ({
    id, title, body, favorite, useCount: 0, lastUsedAt: '', order, createdAt: stamp, updatedAt: stamp,
  }));
}

const kFields = {
  id: 'string', title: 'string', body: 'string', favorite: 'boolean', useCount: 'integer',
  lastUsedAt: 'string', order: 'integer', createdAt: 'string', updatedAt: 'string',
};

function emptyRecord() {
  return { id: '', title: '', body: '', favorite: false, useCount: 0, lastUsedAt: '', order: 0, createdAt: '', updatedAt: '' };
}

function fieldOf(key) {
  if (Object.hasOwn(kFields, key)) return key;
  return Object.keys(kFields).find((f) => f.toLowerCase() === key.toLowerCase()) ?? null;
}

function readRecord(value, index) {
  const record = emptyRecord();
  if (value === null) return record;
  if (typeof value !== 'object' || Array.isArray(value)) throw new Error(`snippets[${index}]: not an object`);
  for (const [key, v] of Object.entries(value)) {
    const field = fieldOf(key);
    if (!field || v === null) continue;
    const want = kFields[field];
    const ok = want === 'integer' ? Number.isSafeInteger(v) : typeof v === want;
    if (!ok) throw new Error(`snippets[${index}].${key}: wrong type`);
    record[field] = v;
  }
  return record;
}

// Either a bare array of records or a document with "snippets".
function parseSnippetsJSON(text) {
  const trimmed = text.trim();
  if (trimmed === '') return [];
  const doc = JSON.parse(trimmed);
  let list;
  if (Array.isArray(doc)) list = doc;
  else if (doc === null) list = null;
  else if (typeof doc === 'object') list = doc.snippets ?? null;
  else throw new Error('not a document');
  if (list === null) return [];
  if (!Array.isArray(list)) throw new Error('"snippets" is not an array');
  return list.map(readRecord);
}

function normalizeSnippets(list) {
  const stamp = now();
  const seen = new Set();
  for (const r of list) {
    if (r.id.trim() === '' || seen.has(r.id)) r.id = newID();
    seen.add(r.id);
    if (r.createdAt === '') r.createdAt = stamp;
    if (r.updatedAt === '') r.updatedAt = r.createdAt;
    if (r.useCount < 0) r.useCount = 0;
  }
  list.sort((a, b) => a.order - b.order);
  list.forEach((r, i) => (r.order = i));
}

function recordJSON(r) {
  const out = { id: r.id, title: r.title, body: r.body, favorite: r.favorite, useCount: r.useCount };
  if (r.lastUsedAt) out.lastUsedAt = r.lastUsedAt;
  Object.assign(out, { order: r.order, createdAt: r.createdAt, updatedAt: r.updatedAt });
  return out;
}

// The document form: two-space indentation, "<", ">", "&", U+2028 and U+2029 escaped.
// The only places these characters can stand are inside strings.
function documentText(snippets, exportedAt = '') {
  const doc = { version: 1 };
  if (exportedAt) doc.exportedAt = exportedAt;
  doc.snippets = snippets.map(recordJSON);
  return (
    JSON.stringify(doc, null, 2)
      .replaceAll('<', '\\u003c')
      .replaceAll('>', '\\u003e')
      .replaceAll('&', '\\u0026')
      .replaceAll('\u2028', '\\u2028')
      .replaceAll('\u2029', '\\u2029') + '\n'
  );
}

const sortedCopy = (list) => list.map((r) => ({ ...r })).sort((a, b) => a.order - b.order);

// ---- The store ----

let store = null; // { snippets } once opened

function save() {
  const folder = dirname(dataFile);
  try {
    mkdirSync(folder, { recursive: true, mode: 0o755 });
  } catch (err) {
    throw wrap('保存フォルダの作成に失敗しました: ', err);
  }
  const text = documentText(store.snippets);
  let tmp;
  let fd;
  try {
    tmp = join(folder, `snippets-${randomBytes(6).toString('hex')}.tmp`);
    fd = openSync(tmp, 'wx', 0o600);
  } catch (err) {
    throw wrap('一時ファイルの作成に失敗しました: ', err);
  }
  try {
    writeSync(fd, text);
  } catch (err) {
    try { closeSync(fd); } catch { /* ignored */ }
    rmSync(tmp, { force: true });
    throw wrap('データ書き込みに失敗しました: ', err);
  }
  closeSync(fd);
  try {
    renameSync(tmp, dataFile);
  } catch (first) {
    try {
      rmSync(dataFile, { force: true });
      renameSync(tmp, dataFile);
    } catch {
      throw wrap('データファイルの保存に失敗しました: ', first);
    }
  }
}

function ensureStore() {
  if (store) return store;
  let text;
  try {
    text = readFileSync(dataFile, 'utf8');
  } catch (err) {
    if (err.code !== 'ENOENT' && err.code !== 'ENOTDIR') throw wrap('データファイルの読み込みに失敗しました: ', err);
    store = { snippets: seedSnippets() };
    try {
      save();
    } catch (saveErr) {
      store = null;
      throw saveErr;
    }
    return store;
  }
  let list;
  try {
    list = parseSnippetsJSON(text);
  } catch (err) {
    throw wrap('JSONの解析に失敗しました: ', err);
  }
  normalizeSnippets(list);
  store = { snippets: list };
  return store;
}

function find(id) {
  const r = store.snippets.find((s) => s.id === id);
  if (!r) throw new Error('対象の定型文が見つかりません');
  return r;
}

function validated(input) {
  const title = String(input?.title ?? '').trim();
  const body = String(input?.body ?? '').trim();
  if (title === '') throw new Error('タイトルを入力してください');
  if (body === '') throw new Error('本文を入力してください');
  return { title, body, favorite: input?.favorite === true };
}

// ---- The test shell ----

const shell = { clipboard: '', failClipboard: false, dialogs: [], log: [], opened: [] };

function dialogAnswer() {
  return shell.dialogs.length > 0 ? shell.dialogs.shift() : '';
}

// ---- Import ----

function importFromFile(path, mode) {
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (err) {
    throw wrap('インポートファイルの読み込みに失敗しました: ', err);
  }
  let incoming;
  try {
    incoming = parseSnippetsJSON(text);
  } catch (err) {
    throw wrap('JSON形式が正しくありません: ', err);
  }
  const stamp = now();
  const counts = { added: 0, updated: 0, skipped: 0 };
  const fresh = (r, id, order) => ({
    id, title: r.title.trim(), body: r.body.trim(), favorite: r.favorite, useCount: Math.max(0, r.useCount),
    lastUsedAt: r.lastUsedAt, order, createdAt: r.createdAt || stamp, updatedAt: r.updatedAt || stamp,
  });
  const valid = (r) => r.title.trim() !== '' && r.body.trim() !== '';
  if (mode === 'replace') {
    const used = new Set();
    const next = [];
    for (const r of incoming) {
      if (!valid(r)) { counts.skipped += 1; continue; }
      let id = r.id.trim();
      if (id === '' || used.has(id)) id = newID();
      used.add(id);
      next.push(fresh(r, id, next.length));
      counts.added += 1;
    }
    store.snippets = next;
  } else {
    const index = new Map(store.snippets.map((s, i) => [s.id, i]));
    const keys = new Set(store.snippets.map((s) => `${s.title}\0${s.body}`));
    let nextOrder = 0;
    for (const s of store.snippets) if (nextOrder <= s.order) nextOrder = s.order + 1;
    for (const r of incoming) {
      if (!valid(r)) { counts.skipped += 1; continue; }
      const id = r.id.trim();
      const title = r.title.trim();
      const body = r.body.trim();
      if (id !== '' && index.has(id)) {
        const s = store.snippets[index.get(id)];
        Object.assign(s, { title, body, favorite: r.favorite, updatedAt: stamp, useCount: Math.max(s.useCount, r.useCount) });
        if (r.lastUsedAt > s.lastUsedAt) s.lastUsedAt = r.lastUsedAt;
        counts.updated += 1;
        continue;
      }
      const key = `${title}\0${body}`;
      if (keys.has(key)) { counts.skipped += 1; continue; }
      const added = fresh(r, id || newID(), nextOrder);
      nextOrder += 1;
      store.snippets.push(added);
      index.set(added.id, store.snippets.length - 1);
      keys.add(key);
      counts.added += 1;
    }
  }
  save();
  const snippets = sortedCopy(store.snippets);
  return { cancelled: false, ...counts, total: snippets.length, snippets: snippets.map(recordJSON) };
}

// ---- Operations: name -> [argument count, handler] ----

const kOperations = {
  ListSnippets: [0, () => sortedCopy(ensureStore().snippets).map(recordJSON)],
  GetDataFilePath: [0, () => (ensureStore(), dataFile)],
  CreateSnippet: [1, (input) => {
    ensureStore();
    const { title, body, favorite } = validated(input);
    const stamp = now();
    let order = 0;
    for (const s of store.snippets) if (s.order >= order) order = s.order + 1;
    const r = { id: newID(), title, body, favorite, useCount: 0, lastUsedAt: '', order, createdAt: stamp, updatedAt: stamp };
    store.snippets.push(r);
    save();
    return recordJSON(r);
  }],
  UpdateSnippet: [2, (id, input) => {
    ensureStore();
    const { title, body, favorite } = validated(input);
    const r = find(id);
    Object.assign(r, { title, body, favorite, updatedAt: now() });
    save();
    return recordJSON(r);
  }],
  DeleteSnippet: [1, (id) => {
    ensureStore();
    find(id);
    store.snippets = store.snippets.filter((s) => s.id !== id);
    store.snippets.forEach((s, i) => (s.order = i));
    save();
    return null;
  }],
  ToggleFavorite: [1, (id) => {
    ensureStore();
    const r = find(id);
    r.favorite = !r.favorite;
    r.updatedAt = now();
    save();
    return recordJSON(r);
  }],
  CopySnippet: [1, (id) => {
    ensureStore();
    const r = find(id);
    if (shell.failClipboard) {
      shell.failClipboard = false;
      throw new Error('クリップボードへのコピーに失敗しました: the test shell refused the write');
    }
    shell.clipboard = r.body;
    r.useCount += 1;
    r.lastUsedAt = now();
    save();
    return recordJSON(r);
  }],
  ReorderSnippets: [1, (ids) => {
    ensureStore();
    if (!Array.isArray(ids)) throw new Error('引数の形式が正しくありません');
    const byId = new Map(store.snippets.map((s) => [s.id, s]));
    const placed = new Set();
    let counter = 0;
    for (const id of ids) {
      if (placed.has(id) || !byId.has(id)) continue;
      byId.get(id).order = counter++;
      placed.add(id);
    }
    for (const s of sortedCopy(store.snippets)) if (!placed.has(s.id)) byId.get(s.id).order = counter++;
    store.snippets.sort((a, b) => a.order - b.order);
    save();
    return sortedCopy(store.snippets).map(recordJSON);
  }],
  ExportJSON: [0, () => {
    ensureStore();
    const path = dialogAnswer();
    if (path === '') return { cancelled: true, count: 0 };
    const snippets = sortedCopy(store.snippets);
    try {
      writeFileSync(path, documentText(snippets, now()), { mode: 0o644 });
    } catch (err) {
      throw wrap('ファイルの書き出しに失敗しました: ', err);
    }
    return { cancelled: false, path, count: snippets.length };
  }],
  ImportJSON: [1, (mode) => {
    ensureStore();
    const path = dialogAnswer();
    if (path === '') return { cancelled: true, added: 0, updated: 0, skipped: 0, total: 0, snippets: null };
    return importFromFile(path, String(mode));
  }],
  OpenDataFolder: [0, () => {
    ensureStore();
    shell.opened.push(dirname(dataFile));
    return null;
  }],
};

// ---- HTTP ----

const kJson = 'application/json; charset=utf-8';

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
  res.end(body);
}

function readBody(req) {
  return new Promise((resolveBody) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => resolveBody(body));
  });
}

async function answerBridge(req, res, name) {
  const body = await readBody(req);
  const reject = (text) => send(res, 400, kJson, JSON.stringify({ error: text }));
  let args;
  try {
    args = JSON.parse(body || '[]');
  } catch {
    return reject('引数を読み取れませんでした');
  }
  if (!Array.isArray(args)) return reject('引数は配列で渡してください');
  if (!Object.hasOwn(kOperations, name)) return reject(`unknown operation: ${name}`);
  const [count, run] = kOperations[name];
  if (args.length !== count) return reject(`${name}: ${count}個の引数が必要です`);
  try {
    if (forcedFailures.has(name)) throw new Error(`${name} failed on purpose`);
    send(res, 200, kJson, JSON.stringify({ result: run(...args) ?? null }));
  } catch (err) {
    send(res, 200, kJson, JSON.stringify({ error: err.message }));
  }
}

async function answerTest(req, res, what) {
  const ok = (value) => send(res, 200, kJson, JSON.stringify(value));
  if (req.method === 'GET' && what === 'clipboard') return ok({ text: shell.clipboard });
  if (req.method === 'GET' && what === 'log') return ok(shell.log);
  if (req.method === 'GET' && what === 'opened') return ok(shell.opened);
  if (req.method === 'POST' && what === 'fail-clipboard') {
    shell.failClipboard = true;
    return ok({});
  }
  if (req.method === 'POST' && what === 'dialog') {
    try {
      const { path } = JSON.parse(await readBody(req));
      shell.dialogs.push(String(path ?? ''));
      return ok({});
    } catch {
      return send(res, 400, kJson, JSON.stringify({ error: 'expected {"path": "..."}' }));
    }
  }
  return send(res, 404, 'text/plain', 'not found');
}

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

function serveFile(res, urlPath) {
  const relative = normalize(decodeURIComponent(urlPath === '/' ? '/index.html' : urlPath));
  const file = join(root, relative);
  if (file !== root && !file.startsWith(root + sep)) return send(res, 404, 'text/plain', 'not found');
  let data;
  try {
    data = readFileSync(file);
  } catch {
    return send(res, 404, 'text/plain', 'not found');
  }
  send(res, 200, kTypes[extname(file)] ?? 'application/octet-stream', data, { 'Content-Security-Policy': csp });
}

const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  const bridge = url.pathname.match(/^\/bridge\/([A-Za-z]+)$/);
  if (bridge && req.method === 'POST') return answerBridge(req, res, bridge[1]);
  const testShell = url.pathname.match(/^\/test\/([a-z-]+)$/);
  if (testShell) return answerTest(req, res, testShell[1]);
  if (req.method === 'GET' || req.method === 'HEAD') return serveFile(res, url.pathname);
  send(res, 405, 'text/plain', 'method not allowed');
});

// Opened at start as the real service's start-up does; a failure goes to the log
// and every call tries again.
try {
  ensureStore();
} catch (err) {
  shell.log.push(`failed to initialize store: ${err.message}`);
}

server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
