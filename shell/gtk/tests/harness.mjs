// Shared set-up of the window tests: an Xvfb display of their own, the real app started in a
// fresh home, WebKitWebDriver attached to its web view, and the X tools that a person's hands
// stand in for (xdotool for the mouse and keys, xclip for the clipboard).
//
// Environment (set by CTest): ORVASK_APP (the product binary), ORVASK_DRIVEN_APP (the same app
// built to let WebKitWebDriver attach), ORVASK_XTOOL, ORVASK_WINDOW_ARTIFACTS.
import { execFile, spawn } from 'node:child_process';
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ownChild, ownFolder, ownPid } from '../../../frontend/e2e/owned.mjs';

// Every test with a timeout of its own; everything started here is ended with the test file,
// or at once if the run is stopped.
export { describe, test, ownChild, ownFolder, ownProcessesWith } from '../../../frontend/e2e/owned.mjs';

const run = promisify(execFile);

export const appBinary = process.env.ORVASK_APP;
export const drivenBinary = process.env.ORVASK_DRIVEN_APP;
const xtool = process.env.ORVASK_XTOOL;
export const artifactsDir = process.env.ORVASK_WINDOW_ARTIFACTS || join(tmpdir(), 'orvask-window-artifacts');

export const SCREEN = { width: 1280, height: 900 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns a truthy value; fails with `what` after `timeoutMs`.
export async function waitFor(what, probe, timeoutMs = 30000, everyMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${last ? ` (last error: ${last.message})` : ''}`);
    }
    await sleep(everyMs);
  }
}

// The account that a test runs its user's programs as: null to run them as this process's own
// user; as root, the unprivileged `nobody`, which every Debian system has (some programs, such
// as an input method's conversion server, refuse to run as root). Undefined when root and there
// is no such account.
export function unprivilegedUser() {
  if (process.getuid() !== 0) return null;
  const line = readFileSync('/etc/passwd', 'utf8').split('\n').find((l) => l.startsWith('nobody:'));
  if (!line) return undefined;
  const [, , uid, gid] = line.split(':');
  return { name: 'nobody', uid: Number(uid), gid: Number(gid) };
}

// spawn()'s options that run a child as `user` (from unprivilegedUser; null: as ourselves).
export const asUser = (user) => (user ? { uid: user.uid, gid: user.gid } : {});

// Watches `probe` for `forMs` and fails with `what` the first time it is false: for what must
// not happen (a navigation, a menu), which no state can be waited for, seen throughout the
// time rather than once at its end.
export async function holds(what, probe, forMs = 500, everyMs = 50) {
  const until = Date.now() + forMs;
  do {
    if (!(await probe())) throw new Error(`${what} did not hold`);
    await sleep(everyMs);
  } while (Date.now() < until);
}

// One Xvfb server on a display number that it picks itself, so tests never race for one. With
// `user`, the session bus and its runtime folder are that user's: the server itself takes any
// local client.
export async function startDisplay({ user = null } = {}) {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${SCREEN.width}x${SCREEN.height}x24`, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const stopServer = ownChild('Xvfb', server);
  let log = '';
  server.stderr.on('data', (c) => (log += c));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display in 30 s\n${log}`)), 30000);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(':' + text.trim());
      }
    });
    server.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}\n${log}`));
    });
  });
  // A session bus of the display's own: nothing is autolaunched behind the tests' backs, and
  // the accessibility bus that it may start keeps its socket in this display's runtime folder.
  const runtime = mkdtempSync(join(tmpdir(), 'orvask-runtime-'));
  const removeRuntime = ownFolder(runtime);
  chmodSync(runtime, 0o700);
  if (user) chownSync(runtime, user.uid, user.gid);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${join(runtime, 'bus')}`], {
    stdio: ['ignore', 'pipe', 'pipe'],
    ...asUser(user),
  });
  const stopBus = ownChild('the session bus', bus);
  const busAddress = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('dbus-daemon gave no address in 30 s')), 30000);
    bus.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    bus.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`dbus-daemon exited with ${code}`));
    });
  });
  return {
    display,
    env: { DISPLAY: display, XDG_RUNTIME_DIR: runtime, DBUS_SESSION_BUS_ADDRESS: busAddress },
    async stop() {
      await stopBus();
      await stopServer();
      await removeRuntime();
    },
  };
}

// A fresh user: HOME and the XDG folders in a temporary folder of their own; with `user` (from
// unprivilegedUser), owned by that account.
export function makeHome({ user = null } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'orvask-window-'));
  const removeRoot = ownFolder(root);
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'home', '.config'),
    data: join(root, 'home', '.local', 'share'),
    cache: join(root, 'home', '.cache'),
  };
  mkdirSync(dirs.home, { recursive: true, mode: 0o700 });
  if (user) for (const d of [root, dirs.home]) chownSync(d, user.uid, user.gid);
  dirs.dataFile = join(dirs.config, 'orvask', 'snippets.json');
  // The web view's helper processes may still be writing their caches for a moment after the
  // app has gone; a folder that cannot be removed is left to the system's temporary folder.
  dirs.remove = removeRoot;
  return dirs;
}

// The environment of an app on `screen` (from startDisplay) living in `home` (from makeHome).
export function appEnv(screen, home, extra = {}) {
  const env = { ...process.env };
  for (const name of ['WAYLAND_DISPLAY', 'WEBKIT_INSPECTOR_SERVER', 'WEBKIT_INSPECTOR_HTTP_SERVER', 'GTK_DEBUG', 'AT_SPI_BUS_ADDRESS']) {
    delete env[name];
  }
  return {
    ...env,
    ...screen.env,
    HOME: home.home,
    XDG_CONFIG_HOME: home.config,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
    ...extra,
  };
}

export function readDataFile(home) {
  return JSON.parse(readFileSync(home.dataFile, 'utf8'));
}

export async function x(display, command, args, options = {}) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 15000, ...options });
  return stdout;
}

// The app's main window: visible, titled exactly "Orvask" (xdotool matches case-blind and
// also finds the toolkit's hidden leader window and tooltips).
export async function findMainWindow(display, timeoutMs = 60000) {
  return waitFor('the main window', async () => {
    let ids;
    try {
      ids = (await x(display, 'xdotool', ['search', '--onlyvisible', '--name', '^Orvask$'])).split(/\s+/).filter(Boolean);
    } catch {
      return null;  // xdotool exits 1 while nothing matches
    }
    for (const id of ids) {
      if ((await x(display, 'xdotool', ['getwindowname', id])).trim() === 'Orvask') return id;
    }
    return null;
  }, timeoutMs, 200);
}

export async function findWindowByName(display, name, timeoutMs = 30000) {
  return waitFor(`a window named ${name}`, async () => {
    try {
      const ids = (await x(display, 'xdotool', ['search', '--onlyvisible', '--name', name])).split(/\s+/).filter(Boolean);
      return ids[0] || null;
    } catch {
      return null;
    }
  }, timeoutMs, 200);
}

export async function windowGone(display, id) {
  try {
    await x(display, 'xdotool', ['search', '--onlyvisible', '--name', '.']).then((out) => {
      if (out.split(/\s+/).includes(id)) throw new Error('still there');
    });
    return true;
  } catch (err) {
    return err.message !== 'still there';
  }
}

export async function windowGeometry(display, id) {
  const out = await x(display, 'xdotool', ['getwindowgeometry', '--shell', id]);
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
  return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
}

export const closeWindow = (display, id) => x(display, xtool, ['close', id]);

export async function screenshot(display, name) {
  mkdirSync(artifactsDir, { recursive: true });
  const file = join(artifactsDir, name);
  await x(display, xtool, ['screenshot', file]);
  return file;
}

// Waits until the window shows a drawn page: the first frame can come a while after the page's
// document is complete, more so on a fresh display.
export async function waitPainted(display, windowId, timeoutMs = 30000) {
  const g = await windowGeometry(display, windowId);
  await waitFor('the window to be painted', async () => {
    try {
      await x(display, xtool, ['painted', String(g.x), String(g.y), String(g.width), String(g.height)]);
      return true;
    } catch {
      return false;
    }
  }, timeoutMs, 200);
}

export async function readClipboard(display) {
  try {
    return await x(display, 'xclip', ['-o', '-selection', 'clipboard'], { timeout: 5000 });
  } catch {
    return null;
  }
}

export async function click(display, screenX, screenY, button = 1) {
  await x(display, 'xdotool', ['mousemove', String(Math.round(screenX)), String(Math.round(screenY)), 'click', String(button)]);
}

export const key = (display, ...keys) => x(display, 'xdotool', ['key', '--clearmodifiers', ...keys]);
export const type = (display, text) => x(display, 'xdotool', ['type', '--delay', '30', text]);

// Focuses an X window (no window manager runs, so nothing else would).
export const focus = (display, id) => x(display, 'xdotool', ['windowfocus', '--sync', id]);

// Fills a file dialog's name field with `path` and accepts. The pauses let the toolkit's
// location entry settle (its completion would otherwise swallow the last keys).
export async function answerFileDialog(display, title, path, { keysFirst = [] } = {}) {
  const dialog = await findWindowByName(display, title);
  await focus(display, dialog);
  for (const k of keysFirst) {
    await key(display, k);
    await sleep(300);
  }
  await key(display, 'ctrl+l');
  await sleep(300);
  await key(display, 'ctrl+a');
  await type(display, path);
  await sleep(300);
  await key(display, 'Return');
  await waitFor(`the dialog "${title}" to close`, () => windowGone(display, dialog), 15000);
}

// Chooses `folder` in a folder chooser. It opens on the recent files, where no folder can be
// chosen and Enter on a typed folder does nothing: Alt+Home goes to a real folder first.
export const answerFolderDialog = (display, title, folder) =>
  answerFileDialog(display, title, folder.endsWith('/') ? folder : folder + '/', { keysFirst: ['alt+Home'] });

// A port that nothing listens on now; whoever binds it next may still lose it to another run.
export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// Starts the product binary directly: its exit status and standard error are the test's.
export function startApp(screen, home, { binary = appBinary, env = {} } = {}) {
  const child = spawn(binary, [], { env: appEnv(screen, home, env), stdio: ['ignore', 'pipe', 'pipe'] });
  const stop = ownChild('the app', child, 'SIGKILL');
  const out = { stdout: '', stderr: '' };
  child.stdout.on('data', (c) => (out.stdout += c));
  child.stderr.on('data', (c) => (out.stderr += c));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    out,
    exited,
    kill: stop,
  };
}

// Starts the app through WebKitWebDriver. The driver runs a small wrapper that starts the app,
// so that the test still learns its process id, exit status and standard error. With `user`,
// the driver and the app run as that account (its home from makeHome with the same user).
export async function startDriven(screen, home, { env = {}, user = null, binary = drivenBinary } = {}) {
  const files = {
    wrapper: join(home.root, 'driven-app.sh'),
    pid: join(home.root, 'driven.pid'),
    status: join(home.root, 'driven.status'),
    stderr: join(home.root, 'driven.stderr'),
  };
  for (const f of [files.pid, files.status]) rmSync(f, { force: true });
  // Each file is written whole and then renamed into place: a reader never sees it empty.
  writeFileSync(
    files.wrapper,
    '#!/bin/sh\n' +
      `"${binary}" 2>>"${files.stderr}" &\n` +
      `echo $! >"${files.pid}.new" && mv "${files.pid}.new" "${files.pid}"\n` +
      'wait $!\n' +
      `echo $? >"${files.status}.new" && mv "${files.status}.new" "${files.status}"\n`,
  );
  chmodSync(files.wrapper, 0o755);
  const { port, stopDriver, log: driverLog } = await startDriver(appEnv(screen, home, env), user ? { ...asUser(user), cwd: home.root } : {});
  const base = `http://127.0.0.1:${port}`;
  let created;
  try {
    created = await wdRequest(`${base}/session`, 'POST', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: files.wrapper, args: [] } } },
    });
  } catch (err) {
    await stopDriver();
    const stderr = existsSync(files.stderr) ? readFileSync(files.stderr, 'utf8') : '';
    throw new Error(`no WebDriver session: ${err.message}\napp: ${stderr}\ndriver: ${driverLog.text}`);
  }
  const session = new Session(`${base}/session/${created.sessionId}`, screen.display);
  const pid = Number(await waitFor('the app to start', () => existsSync(files.pid) && readFileSync(files.pid, 'utf8').trim()));
  const stopApp = ownPid('the driven app', pid);
  const app = {
    session,
    pid,
    stderr: () => (existsSync(files.stderr) ? readFileSync(files.stderr, 'utf8') : ''),
    status: () => (existsSync(files.status) ? Number(readFileSync(files.status, 'utf8').trim()) : null),
    driverLog: () => driverLog.text,
    // Waits for the app to end by itself and gives its exit status.
    async exited(timeoutMs = 60000) {
      return waitFor('the app to exit', () => (app.status() === null ? null : { code: app.status() }), timeoutMs);
    },
    // Ends the app (if still running) and the driver; waits until both are gone.
    async stop() {
      await stopApp();
      await stopDriver();
    },
  };
  return app;
}

// Whether process `pid` holds the socket listening on TCP `port` of the loopback address: a
// driver of a run beside this one may answer on a port this one's driver failed to bind.
function listensOn(pid, port) {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      // local address HEX_IP:HEX_PORT, state 0A = LISTEN, inode in the tenth field
      if (f.length > 9 && f[3] === '0A' && Number.parseInt(f[1].split(':')[1], 16) === port) inodes.add(f[9]);
    }
  }
  if (inodes.size === 0) return false;
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return false;
  }
  return fds.some((fd) => {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      return m !== null && inodes.has(m[1]);
    } catch {
      return false;
    }
  });
}

// WebKitWebDriver on a free port, listening: started again on another port when the one picked
// was taken between the pick and the bind.
async function startDriver(env, spawnOptions = {}) {
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'], ...spawnOptions });
    const stopDriver = ownChild('WebKitWebDriver', driver, 'SIGKILL');
    const log = { text: '' };
    driver.stdout.on('data', (c) => (log.text += c));
    driver.stderr.on('data', (c) => (log.text += c));
    const up = await waitFor('WebKitWebDriver to listen', () => {
      if (driver.exitCode !== null || driver.signalCode !== null) return 'ended';
      return listensOn(driver.pid, port) ? 'listening' : null;
    }, 30000);
    if (up === 'listening') return { port, stopDriver, log };
    await stopDriver();
    if (attempt === 3) throw new Error(`WebKitWebDriver ended before it listened: ${log.text}`);
  }
}

async function wdRequest(url, method, body) {
  const response = await fetch(url, {
    method,
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(90000),
  });
  const reply = await response.json();
  if (!response.ok || (reply.value && reply.value.error)) {
    throw new Error(`WebDriver ${method} ${url}: ${JSON.stringify(reply.value)}`);
  }
  return reply.value;
}

// The few WebDriver commands the tests use.
export class Session {
  constructor(url, display) {
    this.url = url;
    this.display = display;
  }
  exec(script, ...args) {
    return wdRequest(`${this.url}/execute/sync`, 'POST', { script, args });
  }
  // `script` ends by calling arguments[arguments.length - 1] with its result.
  execAsync(script, ...args) {
    return wdRequest(`${this.url}/execute/async`, 'POST', { script, args });
  }
  currentUrl() {
    return wdRequest(`${this.url}/url`, 'GET');
  }
  // Waits for the page to have drawn its list of `count` cards. A long list draws only the cards
  // near the view; its hint row counts them all.
  async cards(count, timeoutMs = 60000) {
    return waitFor(`${count} snippet cards`, async () => {
      const n = await this.exec(
        "const drawn = document.querySelectorAll('.snippet-card').length;" +
          "const hint = document.querySelector('.reorder-hint span:last-child');" +
          'return drawn > 0 && hint ? Number.parseInt(hint.textContent, 10) : drawn;',
      );
      return n === count ? n : null;
    }, timeoutMs, 200);
  }
  // The centre of the first element matching `selector`, in screen pixels, once it has stopped
  // moving (the page may still be redrawing or scrolling).
  async centre(selector, windowId) {
    const measure = () =>
      this.exec(
        'const e = document.querySelector(arguments[0]); if (!e) return null;' +
          // Out of the window, or hidden at its centre (below the list's view, under the footer).
          'const r0 = e.getBoundingClientRect(); const hit = document.elementFromPoint(r0.x + r0.width / 2, r0.y + r0.height / 2);' +
          'if (r0.top < 0 || r0.bottom > innerHeight || !(hit && e.contains(hit))) e.scrollIntoView({block: "center"});' +
          'const r = e.getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2};',
        selector,
      );
    let last = await measure();
    const rect = await waitFor(`${selector} to stand still`, async () => {
      await sleep(100);
      const now = await measure();
      const still = now && last && now.x === last.x && now.y === last.y;
      last = now;
      return still ? now : null;
    }, 15000, 0);
    const origin = await windowGeometry(this.display, windowId);
    return { x: origin.x + rect.x, y: origin.y + rect.y };
  }
  // A real click (X pointer events through xdotool) on the element.
  async click(selector, windowId) {
    const { x: cx, y: cy } = await this.centre(selector, windowId);
    await click(this.display, cx, cy);
  }
  // Clicks until `done` holds: for a control that opens something, where a click that lands
  // while the page redraws would be lost.
  async clickUntil(selector, windowId, what, done) {
    await waitFor(what, async () => {
      if (await done()) return true;
      await this.click(selector, windowId);
      return waitFor(what, done, 2000).catch(() => false);
    }, 30000, 0);
  }
  // Waits until the element's value is `value` (typed keys may still be on their way).
  async valueIs(selector, value) {
    let seen;
    try {
      await waitFor(`${selector} to read ${JSON.stringify(value)}`, async () => {
        seen = await this.exec('return document.querySelector(arguments[0]).value', selector);
        return seen === value;
      }, 15000);
    } catch (err) {
      throw new Error(`${err.message}; it reads ${JSON.stringify(seen)}`);
    }
  }
  // Presses `keys` (xdotool's names) and returns once the page has had the key up of `heard` (a
  // key as the page names it): the page hears a key after xdotool returns, so a read made at
  // once can come before the key did anything. Keys go to the window in the order pressed, so a
  // key the page hears after others shows that those were handled too, including keys that the
  // window keeps from the page.
  async press(keys, heard) {
    await this.exec(
      'if (!window.orvaskKeysUp) { window.orvaskKeysUp = [];' +
        " addEventListener('keyup', (e) => window.orvaskKeysUp.push(e.key), true); }" +
        'window.orvaskKeysUp.length = 0;',
    );
    await key(this.display, keys);
    await waitFor(`the page to hear ${heard}`, () => this.exec('return window.orvaskKeysUp.includes(arguments[0])', heard), 15000);
  }
  // Returns once the keys and the button presses sent so far have reached the page (a button's
  // release can come later: the web view hands on one pointer event at a time).
  inputHandled() {
    return this.press('shift', 'Shift');
  }
  // A bound call straight to the window's scheme, as the page's bridge sends it.
  call(op, args) {
    return this.post(`/bridge/${encodeURIComponent(op)}`, { body: JSON.stringify(args) });
  }
  // One request from the page to `path` of its own scheme: {status, reply} with the reply's
  // text, or {rejected} with the failure's.
  post(path, init = {}) {
    return this.execAsync(
      'const done = arguments[arguments.length - 1];' +
        "fetch(arguments[0], Object.assign({method: 'POST'}, arguments[1]))" +
        '.then(async (r) => done({status: r.status, reply: await r.text()}), (err) => done({rejected: String(err)}));',
      path,
      init,
    );
  }
  toasts() {
    return this.exec("return [...document.querySelectorAll('.toast')].map((t) => t.className + ': ' + t.textContent)");
  }
}
