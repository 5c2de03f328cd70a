// The real window in a Japanese locale, read from the screen: the focus ring must show where the
// keyboard put the focus, also where the page moved it on a key, and stay off after a click; the
// settings dialog with no tray host on the session says why its tray option is off; the list of
// keys opens from the header.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before } from 'node:test';

import { test, click, findMainWindow, focus, holds, key, makeHome, screenshot, startDisplay, startDriven, waitFor, waitPainted, windowGeometry, x } from './harness.mjs';

const xtool = process.env.ORVASK_XTOOL;
// The ring's colour: the design's indigo.
const kRing = '4f46e5';
let xvfb;
let locales;
const homes = [];
// One app runs on the display at a time: each test ends its own.
let running = null;

before(async () => {
  xvfb = await startDisplay();
  locales = mkdtempSync(join(tmpdir(), 'orvask-locales-'));
  execFileSync('localedef', ['-i', 'ja_JP', '-f', 'UTF-8', join(locales, 'ja_JP.UTF-8')]);
});
after(async () => {
  await running?.stop().catch(() => {});
  await xvfb?.stop();
  for (const h of homes) h.remove();
  if (locales) rmSync(locales, { recursive: true, force: true });
});

const stamp = '2025-01-01T00:00:00Z';
const snippets = ['お世話になっております', '承知しました', 'よろしくお願いします'].map((title, order) => ({
  id: `card${order}`, title, body: `${title}。`, favorite: false, useCount: 0, order, createdAt: stamp, updatedAt: stamp,
}));

async function launch() {
  await running?.stop();
  running = null;
  const home = makeHome();
  homes.push(home);
  mkdirSync(dirname(home.dataFile), { recursive: true });
  writeFileSync(home.dataFile, JSON.stringify({ version: 1, snippets }));
  const app = await startDriven(xvfb, home, { env: { LANG: 'ja_JP.UTF-8', LOCPATH: locales } });
  running = app;
  const windowId = await findMainWindow(xvfb.display);
  await waitPainted(xvfb.display, windowId);
  await app.session.cards(snippets.length);
  await focus(xvfb.display, windowId);
  return { page: app.session, windowId };
}

// The bands just outside the element's border on all four sides, where its ring is drawn
// (2 px wide, 2 px off the border), in screen pixels.
async function ringBands(page, windowId, selector) {
  const r = await page.exec(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height};',
    selector,
  );
  const o = await windowGeometry(xvfb.display, windowId);
  const left = Math.round(o.x + r.x);
  const top = Math.round(o.y + r.y);
  const w = Math.round(r.w);
  const h = Math.round(r.h);
  return [
    [left + 8, top - 6, w - 16, 5],
    [left + 8, top + h + 1, w - 16, 5],
    [left - 6, top + 8, 5, h - 16],
    [left + w + 1, top + 8, 5, h - 16],
  ];
}

// How many pixels of the ring's colour the four bands show.
async function ringPixels(page, windowId, selector) {
  let n = 0;
  for (const band of await ringBands(page, windowId, selector)) {
    n += Number(await x(xvfb.display, xtool, ['colour', kRing, ...band.map(String)]));
  }
  return n;
}

// A ring is a line round the element: at least most of its outline in the bands.
async function ringShows(page, windowId, selector) {
  const bands = await ringBands(page, windowId, selector);
  const outline = bands.reduce((sum, [, , w, h]) => sum + Math.max(w, h), 0);
  return waitFor(`the ring round ${selector}`, async () => ((await ringPixels(page, windowId, selector)) >= outline ? true : null), 10000, 200)
    .catch(async () => assert.fail(`no ring round ${selector}: ${await ringPixels(page, windowId, selector)} pixels of it, want ${outline}`));
}

const activeIs = (page, selector) =>
  waitFor(`the focus on ${selector}`, () => page.exec('return document.activeElement?.matches(arguments[0]) === true', selector), 10000);

test('↓ from the search box rings the first card; a click on a card draws no ring', async () => {
  const { page, windowId } = await launch();
  // A click puts the focus on the card it lands on, which must not draw a ring.
  const g = await windowGeometry(xvfb.display, windowId);
  const card = await page.exec("const r = document.querySelector('.snippet-card[data-id=\"card1\"] .card-meta').getBoundingClientRect(); return {x: r.x + 4, y: r.y + r.height / 2};");
  await click(xvfb.display, g.x + card.x, g.y + card.y);
  await activeIs(page, '.snippet-card[data-id="card1"]');
  // A ring would be drawn a frame or two after the focus moved: the card is watched meanwhile.
  await holds('no ring after a click', async () => (await ringPixels(page, windowId, '.snippet-card[data-id="card1"]')) === 0, 300);

  await page.click('#search-input', windowId);
  await activeIs(page, '#search-input');
  await key(xvfb.display, 'Down');
  await activeIs(page, '.snippet-card[data-id="card0"]');
  await ringShows(page, windowId, '.snippet-card[data-id="card0"]');
  await screenshot(xvfb.display, 'ja-focused-card.png');
});

test('Tab in the editor rings the button it reaches', async () => {
  const { page, windowId } = await launch();
  await page.clickUntil('[data-action="open-create"]', windowId, 'the editor', () => page.exec("return document.querySelector('#snippet-title-input') !== null"));
  await activeIs(page, '#snippet-title-input');
  // Title, body, the placeholder list (one stop), the tags, the reading, the favourite box, then
  // キャンセル.
  for (const at of ['#snippet-body-input', '[data-action="insert-placeholder"][tabindex="0"]', '#snippet-tags-input',
    '#snippet-reading-input', '#snippet-fav-input',
    '.modal-footer [data-action="close-modal"]']) {
    await key(xvfb.display, 'Tab');
    await activeIs(page, at);
  }
  await ringShows(page, windowId, '.modal-footer [data-action="close-modal"]');
  await screenshot(xvfb.display, 'ja-focused-dialog-button.png');
});

test('with no tray host the settings dialog shows the tray option off, with the reason', async () => {
  const { page, windowId } = await launch();
  await page.clickUntil('[data-action="open-settings"]', windowId, 'the settings dialog', () => page.exec("return document.querySelector('#settings-tray-check') !== null"));
  const option = await waitFor('the shell to say there is no tray', () => page.exec(
    "const box = document.getElementById('settings-tray-check'); const note = document.getElementById('settings-tray-note');" +
      'return box.disabled ? { checked: box.checked, note: note?.textContent } : null;'));
  assert.deepEqual(option, { checked: false, note: 'トレイが見つからないため、閉じるとアプリは終了します' });
  await waitFor('the dialog to settle', () => page.exec('return document.getAnimations().length === 0'));
  await screenshot(xvfb.display, 'ja-settings-no-tray.png');
});

test('the ? button opens the list of keys', async () => {
  const { page, windowId } = await launch();
  await page.clickUntil('[data-action="open-shortcuts"]', windowId, 'the list of keys', () => page.exec("return document.querySelector('.shortcut-list') !== null"));
  assert.equal(await page.exec("return document.querySelector('#modal-root [role=\"dialog\"]').getAttribute('aria-labelledby')"), 'dialog-title');
  assert.equal(await page.exec("return document.getElementById('dialog-title').textContent"), 'キーボードショートカット');
  await waitFor('the dialog to settle', () => page.exec('return document.getAnimations().length === 0'));
  await screenshot(xvfb.display, 'ja-shortcut-list.png');
});
