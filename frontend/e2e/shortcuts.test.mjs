// Browser tests of the keys a user reaches for beyond the list's road: Ctrl+Z for the undo a
// notification offers, Enter in the editor's title, Ctrl+N, and the list of keys itself.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, lettered, cardSel, screenshot } from './harness.mjs';

const ids = (server) => server.data().map((s) => s.id);

// Waits, frame by frame, until the data file holds `want`.
async function stored(page, server, want) {
  for (let i = 0; i < 300 && ids(server).join() !== want.join(); i += 1) {
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
  }
  assert.deepEqual(ids(server), want);
}
const modalType = (page) => page.evaluate(() => document.querySelector('#modal-root .modal-title')?.textContent ?? 'none');

async function deleteCard(page, id) {
  await page.click(`${cardSel(id)} [data-action="delete"]`);
  await page.click('[data-action="confirm-delete"]');
  await page.waitForSelector('.toast-action');
}

describe('shortcuts', () => {
  test('Ctrl+Z undoes a delete while its 元に戻す is offered, but not in a text field', async () => {
    await withLoadedPage({ data: lettered(3) }, async ({ page, server }) => {
      // In the search box the box's own undo runs, and the delete stays.
      await deleteCard(page, 'b');
      await page.focus('#search-input');
      await page.keyboard.type('A');
      await page.keyboard.press('Control+z');
      // Taking the offer drops its notification at once.
      assert.equal(await page.locator('.toast-action').count(), 1, 'the offer stays');
      assert.equal(await page.inputValue('#search-input'), '', "the box's own undo ran");
      assert.deepEqual(ids(server), ['a', 'c'], 'in the search box');
      // Anywhere else the offer is taken.
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('Control+z');
      await page.waitForSelector('.toast-action', { state: 'detached' });
      await page.waitForSelector(cardSel('b'));
      await stored(page, server, ['a', 'b', 'c']);
    });
  });

  test('Enter in the editor title goes to the body and saves nothing; not while composing', async () => {
    await withLoadedPage({ data: lettered(2) }, async ({ page, server }) => {
      await page.keyboard.press('Control+n');
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      await page.keyboard.type('件名');
      // An input method's Enter confirms its conversion and leaves the focus where it is.
      const kept = await page.evaluate(() => {
        const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: true });
        document.activeElement.dispatchEvent(e);
        return [document.activeElement.id, e.defaultPrevented];
      });
      assert.deepEqual(kept, ['snippet-title-input', false]);
      await page.keyboard.press('Enter');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'snippet-body-input');
      assert.equal(await page.inputValue('#snippet-body-input'), '', 'no line break typed into the body');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#snippet-body-input'), '\n', 'Enter in the body is a line break');
      assert.equal(await modalType(page), '定型文を新規追加');
      assert.deepEqual(ids(server), ['a', 'b']);
    });
  });

  test('the ? button lists the keys', async () => {
    await withLoadedPage({ data: lettered(2) }, async ({ page }) => {
      await page.click('[data-action="open-shortcuts"]');
      const tree = await page.locator('#modal-root').ariaSnapshot();
      assert.match(tree, /^- dialog "キーボードショートカット":/);
      const keys = await page.$$eval('.shortcut-row dt', (rows) => rows.map((r) => r.textContent));
      for (const k of ['Ctrl + K', 'Ctrl + N', 'Ctrl + Enter', '↓ / ↑', 'Enter', 'Esc', 'Ctrl + Z']) {
        assert.ok(keys.includes(k), `${k} in ${keys.join(', ')}`);
      }
      await page.waitForFunction(() => document.getAnimations().length === 0);
      await screenshot(page, 'shortcut-list');
      await page.keyboard.press('Escape');
      assert.equal(await modalType(page), 'none');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'open-shortcuts');
    });
  });
});
