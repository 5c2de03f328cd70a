// The quick pick in the real window under Xvfb: the global key opens a small window with the
// focus in its search box, typing and Alt+1 copy the right body (and close it), Escape hands the
// focus back to the window the user came from, and going to another window closes it. A result
// with a fill-in field asks for its value in the pick, and the copy with it closes or pastes like
// any other.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { after, before } from 'node:test';

import {
  test,
  appEnv,
  findMainWindow,
  findWindowByName,
  focus,
  key,
  makeHome,
  readClipboard,
  screenshot,
  startApp,
  startDisplay,
  startDriven,
  type,
  waitFor,
  waitPainted,
  windowGeometry,
  x,
} from './harness.mjs';

const pasteTarget = process.env.ORVASK_PASTE_TARGET;
const kQuickName = '^Orvask 検索して貼り付け$';
const stamp = '2025-01-01T00:00:00Z';
const rec = (id, title, body, more = {}) => ({ id, title, body, favorite: false, useCount: 0, order: 0, createdAt: stamp, updatedAt: stamp, ...more });

let xvfb;
let home;
let app;
let target;
let targetId;
let mainId;

const visible = async (name) =>
  (await x(xvfb.display, 'xdotool', ['search', '--onlyvisible', '--name', name]).catch(() => '')).split(/\s+/).filter(Boolean);
const focused = async () => (await x(xvfb.display, 'xdotool', ['getwindowfocus'])).trim();

// The key is grabbed once the page has sent its preferences, a moment after the window is up:
// until then a press reaches the focused window, so it is pressed again until the pick shows.
async function openQuickPick() {
  return waitFor('the quick pick on the global key', async () => {
    const ids = await visible(kQuickName);
    if (ids.length > 0) return ids[0];
    await key(xvfb.display, 'ctrl+alt+space');
    return null;
  }, 30000, 500);
}

before(async () => {
  xvfb = await startDisplay();
  home = makeHome();
  mkdirSync(dirname(home.dataFile), { recursive: true });
  writeFileSync(home.dataFile, JSON.stringify({ version: 1, snippets: [
    rec('a', 'thanks', 'Thank you very much.', { order: 0 }),
    rec('b', 'meeting', 'The meeting moves to 3 pm.', { order: 1, favorite: true }),
    rec('c', 'memo', 'Memo: see the shared folder.', { order: 2, useCount: 4 }),
    rec('d', 'greeting', 'Dear {input:name}, thank you.', { order: 3 }),
  ] }, null, 2) + '\n');
  app = await startDriven(xvfb, home);
  mainId = await findMainWindow(xvfb.display);
  await waitPainted(xvfb.display, mainId);
  target = spawn(pasteTarget, [], { env: appEnv(xvfb, home), stdio: ['ignore', 'pipe', 'pipe'] });
  target.text = '';
  target.stdout.on('data', (c) => (target.text += c));
  targetId = await findWindowByName(xvfb.display, '^paste-target$');
  await x(xvfb.display, 'xdotool', ['windowunmap', '--sync', mainId]);
});

after(async () => {
  target?.kill('SIGKILL');
  await app?.stop().catch(() => {});
  home?.remove();
  await xvfb?.stop();
});

test('the key opens a small window above the others with the focus in its search box; Alt+1 copies and closes it', async () => {
  await focus(xvfb.display, targetId);
  const quickId = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === quickId);
  const g = await windowGeometry(xvfb.display, quickId);
  assert.deepEqual([g.width, g.height], [480, 360]);
  await waitPainted(xvfb.display, quickId);
  await screenshot(xvfb.display, 'quick-pick-window-empty.png');
  // Typed straight away: the search box has the keys.
  await type(xvfb.display, 'me');
  await screenshot(xvfb.display, 'quick-pick-window-query.png');
  // "meeting" and "memo" both start with it; the favourite comes first.
  await key(xvfb.display, 'alt+1');
  await waitFor('the body on the clipboard', async () => (await readClipboard(xvfb.display)) === 'The meeting moves to 3 pm.');
  // The after-copy preference is "nothing", and the quick pick closes all the same.
  await waitFor('the quick pick hidden after the copy', async () => (await visible(kQuickName)).length === 0);
  assert.equal(await focused(), targetId, 'the focus is back where it was');
  assert.deepEqual(await visible('^Orvask$'), [], 'the main window stays hidden');
});

test('a fresh box each time; Escape closes it and hands the focus back', async () => {
  await focus(xvfb.display, targetId);
  const quickId = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === quickId);
  // The last query is gone: plain 3 in an empty box copies the third of all (favourite, most used, rest).
  await key(xvfb.display, '3');
  await waitFor('the third body on the clipboard', async () => (await readClipboard(xvfb.display)) === 'Thank you very much.');
  await waitFor('the quick pick hidden', async () => (await visible(kQuickName)).length === 0);

  // The user goes to another window: the pick closes, and the focus stays where they put it.
  const left = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === left);
  await focus(xvfb.display, targetId);
  await waitFor('the quick pick hidden on focus-out', async () => (await visible(kQuickName)).length === 0);

  const again = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === again);
  await key(xvfb.display, 'Escape');
  await waitFor('the quick pick hidden on Escape', async () => (await visible(kQuickName)).length === 0);
  await waitFor('the focus back in the other window', async () => (await focused()) === targetId);
});

test('a result with a fill-in field asks in the pick; the value and Enter copy it and close the pick', async () => {
  await focus(xvfb.display, targetId);
  const quickId = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === quickId);
  await type(xvfb.display, 'greet');
  // Enter shows the form with its field focused at once, so the keys after it are the value's.
  await key(xvfb.display, 'Return');
  await type(xvfb.display, 'Sato');
  await screenshot(xvfb.display, 'quick-pick-window-fill-in.png');
  await key(xvfb.display, 'Return');
  await waitFor('the filled body on the clipboard', async () => (await readClipboard(xvfb.display)) === 'Dear Sato, thank you.');
  await waitFor('the quick pick hidden after the copy', async () => (await visible(kQuickName)).length === 0);
  assert.equal(await focused(), targetId, 'the focus is back where it was');
});

test('hide and paste with the clipboard given back: the body lands in the entry, then the old text returns', async () => {
  const answer = await app.session.call('SetShellPreferences', [{ globalKey: '<Ctrl><Alt>space', afterCopy: 'paste', restoreClipboard: true }]);
  assert.equal(JSON.parse(answer.reply).result.paste, true, answer.reply);
  // Another program owns the clipboard, as the user's last copy elsewhere would.
  const owner = spawn('xclip', ['-i', '-selection', 'clipboard', '-quiet'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end('以前コピーしたテキスト');
  await waitFor('the old text on the clipboard', async () => (await readClipboard(xvfb.display)) === '以前コピーしたテキスト');
  await focus(xvfb.display, targetId);
  const quickId = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === quickId);
  await type(xvfb.display, 'thanks');
  await key(xvfb.display, 'alt+1');
  await waitFor('the body pasted into the entry', () => target.text.endsWith('text: Thank you very much.\n'), 15000);
  await waitFor('the old text back on the clipboard', async () => (await readClipboard(xvfb.display)) === '以前コピーしたテキスト', 15000);
  assert.equal(await focused(), targetId);

  // A copy with a value from the pick is pasted the same way; the last value is offered selected,
  // so the name typed replaces it.
  const again = await openQuickPick();
  await waitFor('the quick pick focused', async () => (await focused()) === again);
  await type(xvfb.display, 'greet');
  await key(xvfb.display, 'Return');
  await type(xvfb.display, 'Kato');
  await key(xvfb.display, 'Return');
  await waitFor('the filled body pasted into the entry', () => target.text.endsWith('Dear Kato, thank you.\n'), 15000);
  await waitFor('the old text back again', async () => (await readClipboard(xvfb.display)) === '以前コピーしたテキスト', 15000);
  assert.equal(await focused(), targetId);
  owner.kill('SIGKILL');
});

test('with the desktop text scaled up, the window grows with the page it shows', async () => {
  // The web view scales the whole page by the text scale; a window kept at 480x360 would cut off
  // the lower results and the form's buttons.
  const screen = await startDisplay();
  const scaledHome = makeHome();
  let scaled;
  try {
    scaled = startApp(screen, scaledHome, { env: { GDK_DPI_SCALE: '1.5' } });
    const main = await findMainWindow(screen.display);
    await waitPainted(screen.display, main);
    const quickId = await waitFor('the quick pick on the global key', async () => {
      const ids = (await x(screen.display, 'xdotool', ['search', '--onlyvisible', '--name', kQuickName]).catch(() => ''))
        .split(/\s+/).filter(Boolean);
      if (ids.length > 0) return ids[0];
      await key(screen.display, 'ctrl+alt+space');
      return null;
    }, 30000, 500);
    const g = await windowGeometry(screen.display, quickId);
    assert.deepEqual([g.width, g.height], [720, 540]);
    await waitPainted(screen.display, quickId);
    await screenshot(screen.display, 'quick-pick-window-text-scale-150.png');
  } finally {
    await scaled?.kill();
    scaledHome.remove();
    await screen.stop();
  }
});
