// Shared set-up of the browser tests: the native devserver over a data file of the
// test's choosing, and Debian's chromium driven by playwright-core.
//
// ORVASK_DEVSERVER, when set, is the command that starts the devserver and prints its URL as
// the first stdout line; otherwise the one the build makes, build/bin/orvask-devserver. The
// devserver serves the page built into it, so it is built again after the page changes.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { childPids, ownBrowser, ownChild, ownFolder, perTest } from './owned.mjs';

export { describe, test } from './owned.mjs';

// What a test starts ends with it, however it ends.
perTest();

const here = dirname(fileURLToPath(import.meta.url));
const frontend = join(here, '..');

const kBuiltDevserver = join(frontend, '..', 'build', 'bin', 'orvask-devserver');

function devserverCommand() {
  if (process.env.ORVASK_DEVSERVER) return process.env.ORVASK_DEVSERVER;
  if (existsSync(kBuiltDevserver)) return `'${kBuiltDevserver.replaceAll("'", "'\\''")}' --port 0`;
  throw new Error(`no devserver: set ORVASK_DEVSERVER or build ${kBuiltDevserver}`);
}

export const artifactsDir = process.env.ORVASK_E2E_ARTIFACTS || join(tmpdir(), 'orvask-e2e-artifacts');

export function record({ id, title, body, favorite = false, useCount = 0, lastUsedAt, order }) {
  const stamp = '2025-01-01T00:00:00Z';
  const r = { id, title, body, favorite, useCount, order, createdAt: stamp, updatedAt: stamp };
  if (lastUsedAt) r.lastUsedAt = lastUsedAt;
  return r;
}

// The first `n` of the plain records a, b, c...: titled "A件名", bodied "A本文", in that order.
export const lettered = (n) =>
  [...'abcdefghijklmnopqrstuvwxyz'.slice(0, n)].map((id, order) =>
    record({ id, title: `${id.toUpperCase()}件名`, body: `${id.toUpperCase()}本文`, order }));

// The selector of the card of record `id`.
export const cardSel = (id) => `.snippet-card[data-id="${id}"]`;

// Starts a bridge server. `data`: undefined leaves no data file (the samples are
// seeded), a string is written as the file's text, a list is written as a data file.
// `prepare(dataPath)` then makes whatever else the test needs on disk (the data folder is
// there): it runs before the server starts, so the server reads it from its first moment.
// `deepConfig` puts the configuration folder deep down, for a data path too long to show.
export async function startServer({ data, prepare, env = {}, deepConfig = false } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'orvask-e2e-'));
  const removeHome = ownFolder(home);
  const configHome = join(home, deepConfig ? 'a-rather-long-folder-name-for-testing/'.repeat(6) + 'config' : 'config');
  const dataPath = join(configHome, 'orvask', 'snippets.json');
  if (data !== undefined || prepare) mkdirSync(dirname(dataPath), { recursive: true });
  if (data !== undefined) {
    const text = typeof data === 'string' ? data : JSON.stringify({ version: 1, snippets: data }, null, 2) + '\n';
    writeFileSync(dataPath, text);
  }
  prepare?.(dataPath);
  const command = devserverCommand();
  const childEnv = { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome, ...env };
  const child = spawn('/bin/sh', ['-c', `exec ${command}`], { env: childEnv, stdio: ['ignore', 'pipe', 'pipe'] });
  const stopChild = ownChild('the devserver', child);
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const stop = async () => {
    await stopChild();
    await removeHome();
  };

  const url = await new Promise((resolveUrl, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`server printed no URL in 15 s\n${stderr}`)), 15000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolveUrl(line.trim().replace(/\/?$/, '/'));
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code} before printing its URL\n${stderr}`));
    });
  }).catch(async (err) => {
    await stop();
    throw err;
  });

  const dataFolder = dirname(dataPath);
  const awayFolder = dataFolder + '.away';
  let savesBroken = false;
  const testShell = async (what, body) => {
    const init = body === undefined ? {} : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
    const response = await fetch(url + 'test/' + what, init);
    if (!response.ok) throw new Error(`/test/${what}: HTTP ${response.status}`);
    return response.text();
  };

  return {
    url,
    dataPath,
    home,
    // The data file's bytes (wherever a broken save put the folder), and its records.
    dataText: () => readFileSync(savesBroken ? join(awayFolder, 'snippets.json') : dataPath, 'utf8'),
    data() {
      return JSON.parse(this.dataText()).snippets;
    },
    // Every later save fails: a plain file stands where the data folder belongs,
    // which stops root as well as anyone else. The real folder waits beside it.
    breakSaves() {
      renameSync(dataFolder, awayFolder);
      writeFileSync(dataFolder, 'not a folder\n');
      savesBroken = true;
    },
    mendSaves() {
      rmSync(dataFolder);
      renameSync(awayFolder, dataFolder);
      savesBroken = false;
    },
    // The test shell: what the clipboard holds, the next file dialog's answer, a
    // failing clipboard, the folders opened.
    async clipboard() {
      return clipboardText(await testShell('clipboard'));
    },
    queueDialog: (path) => testShell('dialog', { path }),
    failClipboard: () => testShell('fail-clipboard', {}),
    async opened() {
      return JSON.parse(await testShell('opened'));
    },
    // Ends the server and removes its home; safe to call again.
    stop,
    pid: child.pid,
  };
}

// The clipboard as the test shell reports it: a JSON object with the text, a JSON
// string, or the bare text.
function clipboardText(reply) {
  try {
    const value = JSON.parse(reply);
    if (typeof value === 'string') return value;
    if (value && typeof value === 'object') return String(value.text ?? value.clipboard ?? value.result ?? '');
  } catch {
    // Not JSON: the bare text.
  }
  return reply;
}

function processName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function chromiumPath() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    if (existsSync(candidate)) return candidate;
  }
  return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
}

// A browser of the test's own; `close` ends it (and kills it if closing hangs).
export async function launchBrowser() {
  const before = childPids();
  const browser = await chromium.launch({
    executablePath: chromiumPath(),
    // Its end is the harness's business: on a signal every owned child is killed at once.
    handleSIGINT: false,
    handleSIGTERM: false,
    handleSIGHUP: false,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--font-render-hinting=none',
    ],
  });
  const pid = [...childPids()].find((p) => !before.has(p) && processName(p).startsWith('chrom'));
  const close = ownBrowser(browser, pid);
  return Object.assign(browser, { close, pid });
}

// How the page reaches the service: 'http' (its devserver transport) or 'webview2' (the Windows
// host's web messages, played by fake_webview2.js over the same devserver). ORVASK_E2E_TRANSPORT
// picks it for every page the tests open.
export const kTransports = ['http', 'webview2'];
export const transport = process.env.ORVASK_E2E_TRANSPORT || 'http';
if (!kTransports.includes(transport)) {
  throw new Error(`ORVASK_E2E_TRANSPORT is ${transport}; want one of ${kTransports.join(', ')}`);
}
const kFakeWebView2 = join(here, 'fake_webview2.js');

// Gives every page of `context` the fake WebView2 host before its scripts run. A bound call that
// still goes out as the page's own HTTP request is one of `problems`: the page did not pick the
// host's transport.
export async function useFakeWebView2(context, problems) {
  await context.addInitScript({ path: kFakeWebView2 });
  context.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.startsWith('/bridge/') && request.headers()['x-orvask-transport'] !== 'webview2') {
      problems.push(`${pathname} went out over HTTP, not through window.chrome.webview (the page did not pick the WebView2 transport)`);
    }
  });
}

// A fresh page (own storage) at the window's initial size, failing the test on
// any script error or policy violation the page reports.
export async function openPage(browser, url, { width = 960, height = 720, transport: kind = transport } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'ja-JP' });
  const problems = [];
  if (kind === 'webview2') await useFakeWebView2(context, problems);
  const page = await context.newPage();
  trackBridgeCalls(page);
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  page.on('console', (msg) => {
    // The browser asks for a favicon by itself; the page has none.
    if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) {
      problems.push(`console: ${msg.text()}`);
    }
  });
  await page.goto(url);
  return { page, context, problems };
}

// The page's bound calls in flight. The question for news is always open, so a wait for the
// network to go quiet would never end: a test waits for the calls instead.
const bridgeCalls = new WeakMap(); // page -> { open, quietSince }
function trackBridgeCalls(page) {
  const calls = { open: 0, quietSince: Date.now() };
  bridgeCalls.set(page, calls);
  const isCall = (request) => new URL(request.url()).pathname.startsWith('/bridge/');
  page.on('request', (request) => {
    if (isCall(request)) calls.open += 1;
  });
  const ended = (request) => {
    if (!isCall(request)) return;
    calls.open -= 1;
    calls.quietSince = Date.now();
  };
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
}

// Resolves once `page` has had no bound call in flight for `quietMs` (each command ends in a
// redraw or a notification soon after its last answer).
export async function bridgeSettled(page, quietMs = 500) {
  const calls = bridgeCalls.get(page);
  if (!calls) throw new Error('bridgeSettled: a page that openPage did not open');
  while (calls.open > 0 || Date.now() - calls.quietSince < quietMs) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A fresh page in a browser of its own, for one test: nothing an earlier test did to a browser
// (its processes, windows, caches, input or drag state) can reach it. `close` ends the browser.
export async function openOwnPage(url, viewport) {
  const browser = await launchBrowser();
  try {
    const opened = await openPage(browser, url, viewport);
    return { ...opened, close: () => browser.close(), browserPid: browser.pid };
  } catch (err) {
    await browser.close();
    throw err;
  }
}

// Runs `body` with a server over `options.data` and a page of its own browser on it, once the
// page shows its cards; fails the test on any script error the page reports.
export async function withLoadedPage(options, body) {
  const server = await startServer(options);
  const { page, close, problems } = await openOwnPage(server.url, options.viewport);
  try {
    await page.waitForSelector('.snippet-card');
    await body({ page, server });
    if (problems.length > 0) throw new Error(`the page reported errors: ${problems.join('; ')}`);
  } finally {
    await close();
    await server.stop();
  }
}

export async function screenshot(page, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// The character offsets at which each line of the element's text starts.
export const lineStarts = (page, selector) =>
  page.$eval(selector, (el) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const starts = [];
    let offset = 0;
    let lastTop = null;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; i += 1) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const top = Math.round(range.getBoundingClientRect().top);
        if (lastTop === null || top > lastTop + 2) starts.push(offset + i);
        lastTop = top;
      }
      offset += node.data.length;
    }
    return starts;
  });
