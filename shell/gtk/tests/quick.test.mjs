// Quick access in the real window under Xvfb: the global key brings the window up with the
// search ready, `orvask-cli show` raises the open window (a second start still opens a second
// one), a copy can hide the window and paste into the window that had the focus, and without a
// tray host closing still ends the app.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';

import {
  appEnv,
  closeWindow,
  findMainWindow,
  findWindowByName,
  focus,
  key,
  makeHome,
  startApp,
  startDisplay,
  startDriven,
  type,
  waitFor,
  x,
} from './harness.mjs';

const run = promisify(execFile);
const cli = process.env.ORVASK_CLI;
const pasteTarget = process.env.ORVASK_PASTE_TARGET;
const kKey = '<Ctrl><Alt>space';

let xvfb;
let home;
let app;
let page;
let windowId;
let target;

const visibleIds = async (name) =>
  (await x(xvfb.display, 'xdotool', ['search', '--onlyvisible', '--name', name]).catch(() => '')).split(/\s+/).filter(Boolean);
const focused = async () => (await x(xvfb.display, 'xdotool', ['getwindowfocus'])).trim();
const searchState = () =>
  page.exec(
    "const e = document.getElementById('search-input');" +
      'return {active: document.activeElement === e, value: e.value, start: e.selectionStart, end: e.selectionEnd};',
  );

async function show() {
  try {
    const { stdout, stderr } = await run(cli, ['show'], { env: appEnv(xvfb, home) });
    return { code: 0, stdout, stderr };
  } catch (err) {
    return { code: err.code, stdout: err.stdout, stderr: err.stderr };
  }
}

// The window is up when it is mapped and has the keyboard.
const raised = () => waitFor('the window to be raised and focused', async () => (await visibleIds('^Orvask$')).includes(windowId) && (await focused()) === windowId);

function startTarget() {
  const child = spawn(pasteTarget, [], { env: appEnv(xvfb, home), stdio: ['ignore', 'pipe', 'pipe'] });
  const out = { text: '' };
  child.stdout.on('data', (c) => (out.text += c));
  return { child, out };
}

before(async () => {
  xvfb = await startDisplay();
  home = makeHome();
});
after(async () => {
  target?.child.kill('SIGKILL');
  await app?.stop().catch(() => {});
  home?.remove();
  await xvfb?.stop();
});

describe('quick access', () => {
  test('orvask-cli show says so when no window is open', async () => {
    const r = await show();
    assert.equal(r.code, 1);
    assert.equal(r.stderr, 'Orvask のウィンドウは開いていません\n');
  });

  test('the global key brings the hidden window up with the search text selected', async () => {
    app = await startDriven(xvfb, home);
    page = app.session;
    windowId = await findMainWindow(xvfb.display);
    await page.cards(5);
    // The page sends the default key at start; the shell says it holds it.
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, closeToTray: false, afterCopy: 'none' }]);
    assert.deepEqual(JSON.parse(answer.reply).result, { session: 'x11', globalKey: true, keyError: '', tray: false, paste: true });
    await page.exec(
      "const e = document.getElementById('search-input'); e.value = 'お礼'; e.dispatchEvent(new Event('input', {bubbles: true})); e.blur();",
    );

    target = startTarget();
    await waitFor('the paste target', () => target.out.text.includes('ready'));
    const targetId = await findWindowByName(xvfb.display, '^paste-target$');
    await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', windowId]);
    await focus(xvfb.display, targetId);

    await key(xvfb.display, 'ctrl+alt+space');
    await raised();
    await waitFor('the search box focused with its text selected', async () => {
      const s = await searchState();
      return s.active && s.value === 'お礼' && s.start === 0 && s.end === 2;
    });
  });

  test('orvask-cli show raises the open window; a second start still opens a second one', async () => {
    const second = startApp(xvfb, home);
    try {
      await waitFor('a second window', async () => (await visibleIds('^Orvask$')).length === 2, 60000);
      await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', windowId]);
      const r = await show();
      assert.equal(r.code, 0, r.stderr);
      // The first window owns the name; the second one waits for it.
      await raised();
    } finally {
      await second.kill();
    }
  });

  test('hide and paste: Enter on a card hides the window and pastes the body where the focus was', async () => {
    const body = '貼り付けの確認です\n2行目 \\ 記号';
    const created = await page.call('CreateSnippet', [{ title: 'pastecheck', body, favorite: false }]);
    assert.ok(JSON.parse(created.reply).result, created.reply);
    await page.exec(
      "const e = document.getElementById('search-input'); e.value = ''; e.dispatchEvent(new Event('input', {bubbles: true}));" +
        "window.dispatchEvent(new Event('orvask:data-changed'))",
    );
    await page.cards(6);
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, closeToTray: false, afterCopy: 'paste' }]);
    assert.equal(JSON.parse(answer.reply).result.paste, true);

    const targetId = await findWindowByName(xvfb.display, '^paste-target$');
    await focus(xvfb.display, targetId);
    await key(xvfb.display, 'ctrl+alt+space');
    await raised();
    await waitFor('the search box focused', async () => (await searchState()).active);
    await type(xvfb.display, 'pastecheck');
    await page.cards(1);
    await key(xvfb.display, 'Down');
    await key(xvfb.display, 'Return');

    const want = `text: ${body.replaceAll('\\', '\\\\').replaceAll('\n', '\\n')}\n`;
    await waitFor('the body pasted into the other window', () => target.out.text.endsWith(want), 15000).catch((err) => {
      throw new Error(`${err.message}; the target printed ${JSON.stringify(target.out.text)}`);
    });
    assert.deepEqual(await visibleIds('^Orvask$'), [], 'our window is hidden');
    assert.equal(await focused(), targetId);
  });

  test('without a tray host the app says so once, and closing still ends it even when asked to go to the tray', async () => {
    assert.match(app.stderr(), /no tray host \(StatusNotifierWatcher\)/);
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, closeToTray: true, afterCopy: 'none' }]);
    assert.equal(JSON.parse(answer.reply).result.tray, false);
    const r = await show();
    assert.equal(r.code, 0, r.stderr);
    await raised();
    await closeWindow(xvfb.display, windowId);
    assert.equal((await app.exited()).code, 0);
    assert.equal(app.stderr().match(/no tray host/g).length, 1);
  });
});
