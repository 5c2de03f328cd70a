#!/usr/bin/env node
// A small stand-in for the native devserver, for the browser tests: it serves
// dist/ and answers POST /bridge/<Op> from an in-memory collection.
//
// The collection comes from $XDG_CONFIG_HOME/orvask/snippets.json as the real
// service reads it; a missing file gives the five samples (kept in memory only), a file that
// does not parse makes ListSnippets fail. ORVASK_STUB_FAIL="Op,Op" makes the
// named operations fail. Prints its URL as the first line on stdout.
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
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

function seedSnippets() {
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  const rows = [
    ['sample-greeting', '挨拶・おつかれさま', 'お疲れさまです！ご連絡ありがとうございます。内容確認いたしました。', true],
    ['sample-ack', '承知・確認します', '承知いたしました。こちらで確認のうえ、追ってご連絡いたします。', true],
    ['sample-thanks', 'お礼・助かります', 'ご対応いただきありがとうございます！とても助かりました。', false],
    ['sample-away', '一時離席の連絡', '少々席を外します。戻り次第、確認・返信いたします。', false],
    ['sample-review', 'レビュー依頼', 'お時間のあるときで構いませんので、内容をご確認いただけますでしょうか？よろしくお願いいたします。', false],
  ];
  return rows.map(([id, title, body, favorite], order) => ({
    id, title, body, favorite, useCount: 0, order, createdAt: now, updatedAt: now,
  }));
}

// The collection, or the text of why it could not be read.
function loadCollection() {
  let text;
  try {
    text = readFileSync(dataFile, 'utf8');
  } catch (err) {
    if (err.code !== 'ENOENT') return { error: `データファイルを読み込めませんでした: ${err.message}` };
    // Seeded in memory only: the stub never writes the data file.
    return { snippets: seedSnippets() };
  }
  try {
    const doc = text.trim() === '' ? [] : JSON.parse(text);
    const snippets = Array.isArray(doc) ? doc : (doc?.snippets ?? []);
    if (!Array.isArray(snippets)) throw new Error('"snippets" is not an array');
    return { snippets };
  } catch (err) {
    return { error: `データファイルの解析に失敗しました: ${err.message}` };
  }
}

const collection = loadCollection();

const operations = {
  ListSnippets: () => {
    if (collection.error) throw new Error(collection.error);
    return [...collection.snippets].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  },
  GetDataFilePath: () => dataFile,
};

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', ...extra });
  res.end(body);
}

function answerBridge(req, res, name) {
  let body = '';
  req.setEncoding('utf8');
  req.on('data', (chunk) => (body += chunk));
  req.on('end', () => {
    const json = 'application/json; charset=utf-8';
    let args;
    try {
      args = JSON.parse(body || '[]');
    } catch {
      return send(res, 400, json, JSON.stringify({ error: '引数を読み取れませんでした' }));
    }
    if (!Array.isArray(args)) return send(res, 400, json, JSON.stringify({ error: '引数は配列で渡してください' }));
    if (!Object.hasOwn(operations, name)) {
      return send(res, 400, json, JSON.stringify({ error: `unknown operation: ${name}` }));
    }
    try {
      if (forcedFailures.has(name)) throw new Error(`${name} failed on purpose`);
      send(res, 200, json, JSON.stringify({ result: operations[name](...args) ?? null }));
    } catch (err) {
      send(res, 200, json, JSON.stringify({ error: err.message }));
    }
  });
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
  if (req.method === 'GET' || req.method === 'HEAD') return serveFile(res, url.pathname);
  send(res, 405, 'text/plain', 'method not allowed');
});

server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});

for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
