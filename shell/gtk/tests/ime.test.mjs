// The editor with a real Japanese input method in the real window: ibus with its Japanese
// engine, romaji typed with X key events. The title's composition before conversion fills the
// reading while the title takes what was committed, and Enter that commits a composition in
// the tag field adds no tag.
//
// The engine's conversion server will not run as root (it checks its effective uid and ends at
// once), and it needs an existing ~/.config to keep its profile in. So, when the tests run as
// root, everything on the user's side (session bus, input method, driver, app) runs as an
// unprivileged account with its own home, bus and runtime folder.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, chownSync, copyFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';

import {
  appEnv,
  asUser,
  describe,
  drivenBinary,
  findMainWindow,
  key,
  makeHome,
  ownChild,
  ownProcessesWith,
  readDataFile,
  screenshot,
  startDisplay,
  startDriven,
  test,
  type,
  unprivilegedUser,
  waitFor,
  waitPainted,
} from './harness.mjs';

const kEngine = 'mozc-jp';

// Why the input method cannot run here, or null.
function missing(user) {
  const which = spawnSync('sh', ['-c', 'command -v ibus-daemon && command -v ibus'], { encoding: 'utf8' });
  if (which.status !== 0) return 'ibus is not installed';
  if (!existsSync('/usr/share/ibus/component/mozc.xml')) return 'the Japanese engine for ibus (ibus-mozc) is not installed';
  if (user === undefined) return 'running as root with no unprivileged account (nobody) to run the conversion server as';
  return null;
}

const user = unprivilegedUser();
const why = missing(user);

let xvfb;
let home;
let imEnv;
let app;
let page;
let windowId;
let stopDaemon;
let stopStrays;

function ibus(...args) {
  return spawnSync('ibus', args, { env: imEnv, encoding: 'utf8', timeout: 5000, cwd: home.home, ...asUser(user) });
}

// `binary`, or a copy of it in the test's home where the test's user cannot reach the build tree
// (a checkout in root's own home, say).
function reachable(binary) {
  if (!user || spawnSync('test', ['-x', binary], { cwd: '/', ...asUser(user) }).status === 0) return binary;
  const copy = join(home.root, 'bin', binary.split('/').pop());
  mkdirSync(join(home.root, 'bin'));
  copyFileSync(binary, copy);
  chmodSync(copy, 0o755);
  return copy;
}

before(async () => {
  if (why) return;
  xvfb = await startDisplay({ user });
  home = makeHome({ user });
  // The daemons that leave the tree they were started in (the conversion server, the
  // accessibility bus that the toolkit starts) are found by the test's home in their environment.
  stopStrays = ownProcessesWith('the input method and its servers', user ? user.uid : process.getuid(), `HOME=${home.home}`);

  // The conversion server makes its profile folder in ~/.config but not ~/.config itself: without
  // it, the server ends at once and the engine stays without conversion.
  mkdirSync(home.config, { mode: 0o700 });
  if (user) chownSync(home.config, user.uid, user.gid);
  imEnv = appEnv(xvfb, home, { GSETTINGS_BACKEND: 'memory' });
  const daemon = spawn('ibus-daemon', ['--panel=disable'], { env: imEnv, stdio: 'ignore', cwd: home.home, ...asUser(user) });
  stopDaemon = ownChild('ibus-daemon', daemon);
  // `ibus engine NAME` fails while the daemon is still coming up: asked until it is the one in use.
  await waitFor(`ibus to take the engine ${kEngine}`, () => {
    ibus('engine', kEngine);
    return ibus('engine').stdout?.trim() === kEngine;
  }, 60000, 200);

  app = await startDriven(xvfb, home, { env: { GTK_IM_MODULE: 'ibus' }, user, binary: reachable(drivenBinary) });
  page = app.session;
  windowId = await findMainWindow(xvfb.display);
  await waitPainted(xvfb.display, windowId);
  await page.cards(5);
  // What the input method hands the page, in order.
  await page.exec(
    'window.imeEvents = [];' +
      "for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])" +
      '  document.addEventListener(type, (e) => imeEvents.push({type, data: e.data, target: e.target.id}), true);',
  );
});

after(async () => {
  await app?.stop();
  await stopDaemon?.();
  await stopStrays?.();
  await xvfb?.stop();
  home?.remove();
});

const events = () => page.exec('return window.imeEvents');
const value = (id) => page.exec('return document.getElementById(arguments[0]).value', id);
const lastUpdate = async () => (await events()).filter((e) => e.type === 'compositionupdate').at(-1)?.data;
const ends = async () => (await events()).filter((e) => e.type === 'compositionend').length;

// Types `romaji` into the focused field and waits until the input method shows `kana` as the
// composition.
async function compose(romaji, kana) {
  await type(xvfb.display, romaji);
  await waitFor(`the composition ${kana}`, async () => (await lastUpdate()) === kana, 30000);
}

// Ends the composition with Enter and waits until the page has heard it end.
async function commit() {
  const before = await ends();
  await key(xvfb.display, 'Return');
  await waitFor('the composition to end', async () => (await ends()) > before, 30000);
}

async function valueIs(id, want) {
  let seen;
  await waitFor(`#${id} to read ${want}`, async () => (seen = await value(id)) === want, 15000).catch((err) => {
    throw new Error(`${err.message}; it reads ${JSON.stringify(seen)}`);
  });
}

describe('a real input method in the editor', { skip: why ?? false }, () => {
  test('the title composed in kana and converted: the reading keeps the kana, the title the kanji', async () => {
    await page.clickUntil('[data-action="open-create"]', windowId, 'the editor',
      () => page.exec("return document.activeElement?.id === 'snippet-title-input'"));
    // The engine starts in direct input, as for a user who has just chosen it; the 半角/全角 key
    // turns Japanese input on.
    await key(xvfb.display, 'Zenkaku_Hankaku');

    // The engine's first choice for each reading, from its own dictionary in a fresh profile.
    for (const [romaji, kana, kanji, title, reading] of [
      ['shouchi', 'しょうち', '承知', '承知', 'しょうち'],
      // A second word goes on filling the reading.
      ['kakuninn', 'かくにん', '確認', '承知確認', 'しょうちかくにん'],
    ]) {
      await compose(romaji, kana);
      await screenshot(xvfb.display, `ime-composing-${romaji}.png`);
      await key(xvfb.display, 'space');
      await waitFor(`the conversion to ${kanji}`, async () => (await lastUpdate()) === kanji, 30000);
      await commit();
      await valueIs('snippet-title-input', title);
      await valueIs('snippet-reading-input', reading);
    }
    await screenshot(xvfb.display, 'ime-converted.png');
    // The page heard the title's composition as it went, not only the end.
    const heard = (await events()).filter((e) => e.type === 'compositionupdate' && e.target === 'snippet-title-input').map((e) => e.data);
    assert.ok(heard.includes('しょ') && heard.includes('しょうち'), JSON.stringify(heard));
  });

  test('Enter that commits a composition in the tag field adds no tag; the next Enter adds it', async () => {
    await page.click('#snippet-tags-input', windowId);
    await waitFor('the tag field to take the focus', () => page.exec("return document.activeElement?.id === 'snippet-tags-input'"));
    const chips = () => page.exec("return [...document.querySelectorAll('.editor-tag .tag-name')].map((t) => t.textContent)");
    await compose('shanai', 'しゃない');
    await commit();
    await valueIs('snippet-tags-input', 'しゃない');
    assert.deepEqual(await chips(), []);
    await key(xvfb.display, 'Return');
    await waitFor('the tag to be added', async () => (await chips()).join() === 'しゃない');
    assert.equal(await value('snippet-tags-input'), '');

    // Saved with both: the record carries the typed reading and the tag.
    await page.click('#snippet-body-input', windowId);
    await compose('a', 'あ');
    await commit();
    await valueIs('snippet-body-input', 'あ');
    await page.click('[data-action="save-modal"]', windowId);
    const saved = await waitFor('the record to be saved', () => readDataFile(home).snippets.find((s) => s.title === '承知確認'));
    assert.equal(saved.reading, 'しょうちかくにん');
    assert.deepEqual(saved.tags, ['しゃない']);
  });
});
