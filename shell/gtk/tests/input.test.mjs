// The real window in a Japanese locale, with each input-method setup that can run here: the
// screen, not only the page, must show the typed text and the opened dialog once a text field
// has the focus.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { click, closeWindow, findMainWindow, makeHome, ownChild, ownFolder, screenshot, startApp, startDisplay, test, type, waitFor, waitPainted, windowGeometry, x } from './harness.mjs';

const xtool = process.env.ORVASK_XTOOL;
let xvfb;
let locales;
let imHome;
let imEnv;
let fcitx;
const homes = [];

// An ibus daemon on the test display's session bus with the Japanese engine selected, or the
// reason it cannot run here.
function startIbus() {
  const which = spawnSync('sh', ['-c', 'command -v ibus-daemon && command -v ibus'], { encoding: 'utf8' });
  if (which.status !== 0) return 'ibus is not installed';
  imHome = mkdtempSync(join(tmpdir(), 'orvask-ibus-'));
  ownFolder(imHome);
  const env = { ...process.env, ...xvfb.env, HOME: imHome, XDG_CONFIG_HOME: join(imHome, 'config'), XDG_CACHE_HOME: join(imHome, 'cache') };
  imEnv = env;
  const started = spawnSync('ibus-daemon', ['--daemonize', '--replace', '--xim', '--panel=disable'], { env, timeout: 15000 });
  if (started.status !== 0) return `ibus-daemon did not start: ${started.stderr}`;
  // `ibus engine NAME` may say it failed while the daemon is still coming up, so the engine in
  // use is asked for until it is the Japanese one.
  for (let i = 0; i < 100; i++) {
    spawnSync('ibus', ['engine', 'mozc-jp'], { env, timeout: 5000 });
    const now = spawnSync('ibus', ['engine'], { env, timeout: 5000, encoding: 'utf8' });
    if (now.status === 0 && now.stdout.trim() === 'mozc-jp') return null;
    spawnSync('sleep', ['0.2']);
  }
  return 'ibus took no engine mozc-jp';
}

// fcitx5 on the test display's session bus with the Japanese engine in its group, or the reason
// it cannot run here. Under Xvfb it never marks a client's context focused (a plain GTK entry
// fares the same), so it stays in direct input: what is typed goes through its module as is.
async function startFcitx() {
  const which = spawnSync('sh', ['-c', 'command -v fcitx5'], { encoding: 'utf8' });
  if (which.status !== 0) return 'fcitx5 is not installed';
  const home = mkdtempSync(join(tmpdir(), 'orvask-fcitx-'));
  homes.push({ remove: ownFolder(home) });
  mkdirSync(join(home, 'config', 'fcitx5'), { recursive: true });
  writeFileSync(join(home, 'config', 'fcitx5', 'profile'), [
    '[Groups/0]', 'Name=Default', 'Default Layout=us', 'DefaultIM=mozc', '',
    '[Groups/0/Items/0]', 'Name=keyboard-us', 'Layout=', '',
    '[Groups/0/Items/1]', 'Name=mozc', 'Layout=', '',
    '[GroupOrder]', '0=Default', ''].join('\n'));
  const env = { ...process.env, ...xvfb.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: join(home, 'data') };
  fcitx = spawn('fcitx5', ['--replace'], { env, stdio: 'ignore' });
  ownChild('fcitx5', fcitx);
  const asked = ['--session', '--print-reply', '--dest=org.fcitx.Fcitx5', '/controller', 'org.fcitx.Fcitx.Controller1.InputMethodGroupInfo', 'string:Default'];
  for (let i = 0; i < 100; i++) {
    const group = spawnSync('dbus-send', asked, { env, timeout: 5000, encoding: 'utf8' });
    if (group.status === 0 && group.stdout.includes('"mozc"')) return null;
    await new Promise((r) => setTimeout(r, 200));
  }
  return 'fcitx5 did not come up with mozc in its group';
}

before(async () => {
  xvfb = await startDisplay();
  // A fresh machine has only C.UTF-8: the Japanese locale is compiled for these tests alone.
  locales = mkdtempSync(join(tmpdir(), 'orvask-locales-'));
  ownFolder(locales);
  execFileSync('localedef', ['-i', 'ja_JP', '-f', 'UTF-8', join(locales, 'ja_JP.UTF-8')]);
});
after(async () => {
  fcitx?.kill();
  if (imHome) {
    if (imEnv) spawnSync('ibus', ['exit'], { env: imEnv, timeout: 5000 });
    rmSync(imHome, { recursive: true, force: true });
  }
  await xvfb?.stop();
  for (const h of homes) h.remove();
  if (locales) rmSync(locales, { recursive: true, force: true });
});

const digest = async (area) => (await x(xvfb.display, xtool, ['digest', ...area.map((n) => String(Math.round(n)))])).trim();

// What `area` shows while nothing happens, over a little more than a caret's blink, so that a
// blinking caret is not taken for typed text.
async function restingLooks(area) {
  const seen = new Set();
  for (let i = 0; i < 12; i++) {
    seen.add(await digest(area));
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen;
}

// Waits until `area` shows the same twice in a row: a dialog that opens is drawn over a few
// frames, later on a busy machine.
async function settles(what, area) {
  let last = await digest(area);
  await waitFor(what, async () => {
    await new Promise((r) => setTimeout(r, 100));
    const now = await digest(area);
    const same = now === last;
    last = now;
    return same;
  }, 15000, 0);
}

// Waits until what the screen shows in `area` is none of the looks in `before`.
const changes = (what, area, before) => waitFor(what, async () => !before.has(await digest(area)), 15000, 200);

const kSetups = [
  // GTK's default for a Japanese locale is XIM; with no server, the X library's own method.
  ['no input method running', {}],
  ['XIM named, with no server behind it', { GTK_IM_MODULE: 'xim', XMODIFIERS: '@im=none' }],
  ['the simple built-in method', { GTK_IM_MODULE: 'gtk-im-context-simple' }],
  // The Japanese engine starts in direct input: what is typed goes through the daemon as is.
  ['ibus with mozc', { GTK_IM_MODULE: 'ibus' }, startIbus],
  ['fcitx5 with mozc', { GTK_IM_MODULE: 'fcitx', XMODIFIERS: '@im=fcitx' }, startFcitx],
];

for (const [name, setupEnv, service] of kSetups) {
  test(`ja_JP.UTF-8, ${name}: the search box and the editor show what is typed`, async (t) => {
    const missing = service ? await service() : null;
    if (missing) {
      t.skip(missing);
      return;
    }
    const home = makeHome();
    homes.push(home);
    const app = startApp(xvfb, home, { env: { LANG: 'ja_JP.UTF-8', LOCPATH: locales, ...setupEnv } });
    try {
      const id = await findMainWindow(xvfb.display);
      await waitPainted(xvfb.display, id);
      const g = await windowGeometry(xvfb.display, id);
      const search = [g.x + g.width - 250, g.y + 80, 240, 40];
      const list = [g.x + 20, g.y + 180, g.width - 60, 300];
      const [searchBefore, listBefore] = [await restingLooks(search), await restingLooks(list)];

      // Focus in the search box, then a word that matches nothing: the box shows it and the list
      // gives way to the empty state.
      await click(xvfb.display, g.x + g.width - 135, g.y + 100);
      await type(xvfb.display, 'zzzz');
      await changes('the typed text in the search box', search, searchBefore);
      await changes('the list filtered on the screen', list, listBefore);
      const tag = name.replace(/\W+/g, '-');
      await screenshot(xvfb.display, `ja-${tag}-search.png`);

      // The editor opens over the list and takes what is typed into its title.
      const listFiltered = await restingLooks(list);
      await click(xvfb.display, g.x + g.width - 70, g.y + 36);
      await changes('the editor on the screen', list, listFiltered);
      const dialog = [g.x + g.width / 2 - 260, g.y + 120, 520, 360];
      await settles('the editor to be drawn whole', dialog);
      const dialogBefore = await restingLooks(dialog);
      await type(xvfb.display, 'abc');
      await changes('the typed title in the editor', dialog, dialogBefore);
      await screenshot(xvfb.display, `ja-${tag}-editor.png`);

      await closeWindow(xvfb.display, id);
      assert.equal((await app.exited).code, 0);
    } finally {
      await app.kill();
    }
  });
}
