// Quick access in the real window under Xvfb: the global key brings the window up with the
// search ready, `orvask-cli show` raises the open window (a second start still opens a second
// one), a copy can hide the window and paste into the window that had the focus; without a tray
// host closing still ends the app, and with one (a stand-in on the test's bus) the tray's menu
// lists the favourites, copies, shows and quits.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { promisify } from 'node:util';

import {
  appEnv,
  readClipboard,
  readDataFile,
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
  describe,
  ownChild,
  test,
} from './harness.mjs';

const run = promisify(execFile);
const cli = process.env.ORVASK_CLI;
const pasteTarget = process.env.ORVASK_PASTE_TARGET;
const trayHost = process.env.ORVASK_TRAY_HOST;
const kKey = '<Ctrl><Alt>space';

let xvfb;
let home;
let app;
let page;
let windowId;
let target;
let host;
let second;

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
  ownChild('the paste target', child, 'SIGKILL');
  const out = { text: '', caret: '' };
  child.stdout.on('data', (c) => (out.text += c));
  child.stderr.on('data', (c) => (out.caret += c));
  return { child, out };
}

before(async () => {
  xvfb = await startDisplay();
  home = makeHome();
});
after(async () => {
  target?.child.kill('SIGKILL');
  host?.child.kill('SIGKILL');
  await second?.kill();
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
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, keyOpens: 'main', closeToTray: false, afterCopy: 'none' }]);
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
    second = startApp(xvfb, home);
    await waitFor('a second window', async () => (await visibleIds('^Orvask$')).length === 2, 60000);
    second.windowId = (await visibleIds('^Orvask$')).find((id) => id !== windowId);
    // Out of the way of the tests that follow; it is called up again once the first has gone.
    await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', second.windowId]);
    await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', windowId]);
    const r = await show();
    assert.equal(r.code, 0, r.stderr);
    // The first window owns the name; the second one waits for it.
    await raised();
    assert.deepEqual(await visibleIds('^Orvask$'), [windowId]);
    // The key is the first window's, and the second knows it is held by one of its own kind.
    await waitFor('the second window to find its key taken', () =>
      second.out.stderr.includes(`cannot grab the global key ${kKey} (another Orvask window is open)`));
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
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, keyOpens: 'main', closeToTray: false, afterCopy: 'paste' }]);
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

  test('hide and paste: the caret ends at the mark of a body with one', async () => {
    const created = await page.call('CreateSnippet', [{ title: 'caretcheck', body: '前{カーソル}後の😀\n行', favorite: false }]);
    assert.ok(JSON.parse(created.reply).result, created.reply);
    await page.exec("window.dispatchEvent(new Event('orvask:data-changed'))");
    const before = target.out.text.split('\n').filter((l) => l.startsWith('text: ')).at(-1)?.slice(6) ?? '';
    const targetId = await findWindowByName(xvfb.display, '^paste-target$');
    await focus(xvfb.display, targetId);
    await key(xvfb.display, 'ctrl+alt+space');
    await raised();
    await waitFor('the search box focused', async () => (await searchState()).active);
    await type(xvfb.display, 'caretcheck');
    await page.cards(1);
    await key(xvfb.display, 'Down');
    await key(xvfb.display, 'Return');

    // A one-line entry takes the line break as a space or drops it; either way the caret goes
    // back over "後の😀", the break and "行": five characters from the end.
    await waitFor('the body pasted', () => target.out.text.includes('前後の😀'), 15000);
    const pasted = target.out.text.split('\n').filter((l) => l.startsWith('text: ')).at(-1).slice(6);
    // The target's line escapes its line breaks and backslashes.
    const chars = [...pasted.replace(/\\(.)/gu, (_, c) => (c === 'n' ? '\n' : c))].length;
    const want = `caret: ${chars - (pasted.endsWith('😀行') ? 4 : 5)}\n`;
    await waitFor('the caret at the mark', () => target.out.caret.endsWith(want), 15000).catch((err) => {
      throw new Error(`${err.message}; before ${JSON.stringify(before)}, pasted ${JSON.stringify(pasted)}, caret ${JSON.stringify(target.out.caret.slice(-60))}`);
    });
  });

  test('without a tray host the app says so once, and closing still ends it even when asked to go to the tray', async () => {
    assert.match(app.stderr(), /no tray host \(StatusNotifierWatcher\)/);
    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, keyOpens: 'main', closeToTray: true, afterCopy: 'none' }]);
    assert.equal(JSON.parse(answer.reply).result.tray, false);
    const r = await show();
    assert.equal(r.code, 0, r.stderr);
    await raised();
    await closeWindow(xvfb.display, windowId);
    assert.equal((await app.exited()).code, 0);
    assert.equal(app.stderr().match(/no tray host/g).length, 1);
  });

  test('with the first window gone, the second takes over the name and the key', async () => {
    // The second window's page keeps the default: the key opens its quick pick. It grabs the key
    // once the bus has told it that the first one's name is its own, a moment after the first
    // ended: until then a press goes to the focused window, so it is pressed until the pick shows.
    const pick = await waitFor("the second window's quick pick opened by the key", async () => {
      const ids = await visibleIds('^Orvask .+$');
      if (ids.length === 0) await key(xvfb.display, 'ctrl+alt+space');
      return ids.length === 1 && (await focused()) === ids[0] ? ids[0] : null;
    }, 30000, 500);
    await key(xvfb.display, 'Escape');
    await waitFor('the quick pick closed', async () => !(await visibleIds('^Orvask .+$')).includes(pick));
    await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', second.windowId]);
    const r = await show();
    assert.equal(r.code, 0, r.stderr);
    await waitFor('the second window raised by show', async () => (await visibleIds('^Orvask$')).includes(second.windowId));
    await second.kill();
    second = null;
  });
});

// The tray host's latest reading of the menu: [{id, label}], or null before the first.
function lastMenu() {
  const blocks = host.out.text.split('menu\n').slice(1).filter((b) => b.includes('end\n'));
  if (blocks.length === 0) return null;
  const body = blocks.at(-1).split('end\n')[0];
  return body
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [, id, label] = /^item (\d+) (.*)$/.exec(line);
      return { id: Number(id), label };
    });
}

const menuLabels = () => waitFor('the tray menu', () => lastMenu()?.map((e) => e.label)).catch((err) => {
  throw new Error(`${err.message}; the tray host printed ${JSON.stringify(host.out.text)}; the app: ${JSON.stringify(app.stderr())}`);
});
const clickEntry = (label) => {
  const entry = lastMenu().find((e) => e.label === label);
  assert.ok(entry, `no entry ${label} in ${JSON.stringify(lastMenu())}`);
  host.child.stdin.write(`click ${entry.id}\n`);
};

describe('the tray, where a tray host runs', () => {
  test('lists the favourites in order and follows changes; a click copies; close, 検索して貼り付け, 表示 and 終了', async () => {
    host = { child: spawn(trayHost, [], { env: appEnv(xvfb, home), stdio: ['pipe', 'pipe', 'pipe'] }), out: { text: '' } };
    ownChild('the tray host', host.child, 'SIGKILL');
    host.child.stdout.on('data', (c) => (host.out.text += c));
    await waitFor('the tray host', () => host.out.text.includes('ready'));
    app = await startDriven(xvfb, home);
    page = app.session;
    windowId = await findMainWindow(xvfb.display);
    await page.cards(7);

    const favourites = () => readDataFile(home).snippets.filter((r) => r.favorite).sort((a, b) => a.order - b.order);
    const fixed = ['-', '検索して貼り付け', '表示', '終了'];
    await waitFor('the favourites in the menu', async () => {
      const labels = await menuLabels();
      return JSON.stringify(labels) === JSON.stringify([...favourites().map((r) => r.title), ...fixed]);
    });

    const answer = await page.call('SetShellPreferences', [{ globalKey: kKey, keyOpens: 'main', closeToTray: true, afterCopy: 'none' }]);
    assert.equal(JSON.parse(answer.reply).result.tray, true);

    // The icon is the app's own file in the tree it runs from (here the build tree), named by its
    // path, and the same tree's icons folder is given as the theme path.
    const [, iconName, themePath] = host.out.text.match(/^icon (\S*) (\S*)$/m) ?? [];
    assert.equal(iconName, join(themePath, 'hicolor', '128x128', 'apps', `${process.env.ORVASK_APP_ID}.png`));
    assert.ok(existsSync(iconName), `no icon file ${iconName}`);

    // A new favourite shows in the menu at its place in the order.
    const pastecheck = readDataFile(home).snippets.find((r) => r.title === 'pastecheck');
    await page.call('ToggleFavorite', [pastecheck.id]);
    await waitFor('the new favourite in the menu', async () => (await menuLabels()).includes('pastecheck'));
    assert.deepEqual(await menuLabels(), [...favourites().map((r) => r.title), ...fixed]);

    clickEntry('pastecheck');
    await waitFor('the body on the clipboard', async () => (await readClipboard(xvfb.display)) === pastecheck.body);
    await waitFor('the use counted', () => readDataFile(home).snippets.find((r) => r.id === pastecheck.id).useCount === pastecheck.useCount + 1);

    // One taken out again: the entries after it still do what they say (表示 and 終了 below).
    await page.call('ToggleFavorite', [pastecheck.id]);
    await waitFor('the favourite gone from the menu', async () => !(await menuLabels()).includes('pastecheck'));
    assert.deepEqual(await menuLabels(), [...favourites().map((r) => r.title), ...fixed]);

    // Favourites with more than one tag among them stand in the submenu of their first tag; a
    // click inside one copies as any entry does. Without the tags the menu is flat again.
    const favs = favourites();
    assert.ok(favs.length >= 2, 'the fixture has two favourites');
    const retag = (r, tags) => page.call('UpdateSnippet', [r.id, { title: r.title, body: r.body, favorite: true, tags }]);
    await retag(favs[0], ['社内']);
    await retag(favs[1], ['Slack', '社内']);
    const grouped = ['社内', favs[0].title, 'Slack', favs[1].title, ...favs.slice(2).map((r) => r.title), ...fixed];
    await waitFor('the favourites in submenus', async () => JSON.stringify(await menuLabels()) === JSON.stringify(grouped));
    clickEntry(favs[1].title);
    await waitFor('the body of the favourite in a submenu on the clipboard', async () => (await readClipboard(xvfb.display)) === favs[1].body);
    await retag(favs[0], []);
    await retag(favs[1], []);
    await waitFor('the flat menu again', async () =>
      JSON.stringify(await menuLabels()) === JSON.stringify([...favourites().map((r) => r.title), ...fixed]));

    // Closing goes to the tray: the window hides and the app runs on.
    await closeWindow(xvfb.display, windowId);
    await waitFor('the window hidden', async () => (await visibleIds('^Orvask$')).length === 0);
    assert.equal(app.status(), null, 'the app still runs');
    // 検索して貼り付け opens the quick pick, whatever the key is set to open.
    clickEntry('検索して貼り付け');
    // Mapped first, then given the keyboard: Escape pressed between the two would go elsewhere.
    await waitFor('the quick pick opened from the tray and focused', async () => {
      const ids = await visibleIds('^Orvask .+$');
      return ids.length === 1 && (await focused()) === ids[0];
    });
    assert.deepEqual(await visibleIds('^Orvask$'), [], 'the main window stays hidden');
    await key(xvfb.display, 'Escape');
    await waitFor('the quick pick closed', async () => (await visibleIds('^Orvask .+$')).length === 0);
    clickEntry('表示');
    await raised();

    // A favourite with a fill-in field, chosen in the tray while the window is hidden, brings the
    // window up asking for its value; nothing is copied until it is given.
    const created = await page.call('CreateSnippet', [{ title: 'askcheck', body: '{入力:宛名}様、承知しました', favorite: true }]);
    const ask = JSON.parse(created.reply).result;
    await page.exec("window.dispatchEvent(new Event('orvask:data-changed'))");
    await waitFor('the new favourite in the menu', async () => (await menuLabels()).includes('askcheck'));
    await page.cards(8);
    await closeWindow(xvfb.display, windowId);
    await waitFor('the window hidden', async () => (await visibleIds('^Orvask$')).length === 0);
    const clipboardBefore = await readClipboard(xvfb.display);
    clickEntry('askcheck');
    await raised();
    await waitFor('the fill-in dialog with its field focused', async () =>
      (await page.exec("return document.activeElement?.id ?? ''")) === 'fill-in-0');
    assert.equal(await readClipboard(xvfb.display), clipboardBefore);
    assert.equal(readDataFile(home).snippets.find((r) => r.id === ask.id).useCount ?? 0, 0);
    await type(xvfb.display, 'tanaka');
    await key(xvfb.display, 'Return');
    await waitFor('the filled-in body on the clipboard', async () => (await readClipboard(xvfb.display)) === 'tanaka様、承知しました');
    await waitFor('the use counted', () => readDataFile(home).snippets.find((r) => r.id === ask.id).useCount === 1);

    // Chosen again, the value used last is offered; Escape copies and counts nothing.
    clickEntry('askcheck');
    await waitFor('the value used last offered', async () =>
      (await page.exec("return document.getElementById('fill-in-0')?.value ?? ''")) === 'tanaka');
    await key(xvfb.display, 'Escape');
    await waitFor('the dialog closed', async () => (await page.exec("return document.getElementById('fill-in-0') === null")) === true);
    assert.equal(await readClipboard(xvfb.display), 'tanaka様、承知しました');
    assert.equal(readDataFile(home).snippets.find((r) => r.id === ask.id).useCount, 1);

    clickEntry('終了');
    assert.equal((await app.exited()).code, 0);
  });
});
