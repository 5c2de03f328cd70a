// Browser tests of where a scrolled list stands: a new search, filter or order starts it at the
// top, a redraw of the same list keeps its place, and a drag keeps it too.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, record, cardSel } from './harness.mjs';

const many = (n, { favorites = true } = {}) =>
  Array.from({ length: n }, (_, i) =>
    record({ id: `s${i}`, title: `定型文${i}`, body: `本文${i}`, favorite: favorites && i % 2 === 1, order: i }));

const scrollTop = (page) => page.evaluate(() => document.getElementById('list-root').scrollTop);

// Scrolls the list about half way down and waits for the engine to have drawn that view.
async function scrollDown(page) {
  await page.evaluate(() => {
    const root = document.getElementById('list-root');
    root.scrollTop = root.scrollHeight / 2;
  });
  await page.waitForTimeout(200);
  const at = await scrollTop(page);
  assert.ok(at > 500, `the list scrolled (${at})`);
  return at;
}

// The ids of the cards in sight, top first.
const inSight = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('list-root');
    const view = root.getBoundingClientRect();
    return [...root.querySelectorAll('.snippet-card')]
      .filter((c) => {
        const r = c.getBoundingClientRect();
        return r.top >= view.top && r.bottom <= view.bottom;
      })
      .map((c) => c.dataset.id);
  });

// Two frames, so that a redraw asked for by the step has been drawn.
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

describe('the scroll position of the list', () => {
  for (const size of [120, 600]) {
    test(`${size} snippets: a new search, filter, sort or pin starts at the top; a copy or a favourite keeps the place`, async () => {
      await withLoadedPage({ data: many(size), viewport: { width: 960, height: 720 } }, async ({ page }) => {
        const kNew = [
          ['typing a search', () => page.fill('#search-input', '1')],
          ['clearing the search', () => page.click('#search-clear-btn')],
          ['the favourites tab', () => page.click('#tab-favorites')],
          ['the all tab', () => page.click('#tab-all')],
          ['another sort', () => page.selectOption('#sort-select', 'title')],
          ['the pin box', () => page.click('#pin-favorites-check')],
        ];
        for (const [name, step] of kNew) {
          await scrollDown(page);
          await step();
          await frames(page);
          assert.equal(await scrollTop(page), 0, `${name} starts the list at its top`);
          const first = await page.$eval('#list-root .snippet-card', (c) => c.dataset.id);
          assert.equal((await inSight(page))[0], first, `${name}: the first card is in sight`);
        }
        // Each waits for the redraw its answer brings.
        const kSame = [
          ['a copy', async (id) => {
            await page.click(`${cardSel(id)} .btn-copy`);
            await page.waitForSelector(`${cardSel(id)}.copied-flash`);
          }],
          ['a favourite', async (id) => {
            const was = await page.getAttribute(`${cardSel(id)} [data-action="favorite"]`, 'aria-pressed');
            await page.click(`${cardSel(id)} [data-action="favorite"]`);
            await page.waitForFunction(([sel, w]) => document.querySelector(sel)?.getAttribute('aria-pressed') !== w,
              [`${cardSel(id)} [data-action="favorite"]`, was]);
          }],
          ['the same tab again', () => page.click('#tab-all')],
        ];
        for (const [name, step] of kSame) {
          const at = await scrollDown(page);
          const [id] = await inSight(page);
          await step(id);
          await frames(page);
          assert.equal(await scrollTop(page), at, `${name} keeps the place`);
        }
      });
    });
  }

  // The Linux window's engine sends a drag's first enter at the client origin, over the header.
  // Chromium does not: the test sends one such enter itself during a real drag.
  for (const originEnter of [false, true]) {
    test(`a drag in a scrolled list keeps its place and drops where let go${originEnter ? ', with an enter at (0, 0)' : ''}`, async () => {
      await withLoadedPage({ data: many(120, { favorites: false }) }, async ({ page, server }) => {
        const at = await scrollDown(page);
        const [from, , , to] = await inSight(page);
        const handle = await page.locator(`${cardSel(from)} .drag-handle`).boundingBox();
        await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
        await page.mouse.down();
        await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2 + 12, { steps: 4 });
        await page.waitForSelector(`${cardSel(from)}.dragging`);
        if (originEnter) {
          await page.evaluate(() => {
            const header = document.querySelector('.app-header');
            header.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, clientX: 0, clientY: 0 }));
          });
          // Frames of the edge scroll, had it started.
          for (let i = 0; i < 10; i += 1) await frames(page);
          assert.equal(await scrollTop(page), at, 'the list stays while the pointer rests');
        }
        const target = await page.locator(cardSel(to)).boundingBox();
        await page.mouse.move(target.x + target.width / 2, target.y + target.height * 0.75, { steps: 8 });
        await page.mouse.move(target.x + target.width / 2 + 3, target.y + target.height * 0.75, { steps: 2 });
        await page.waitForSelector(`${cardSel(to)}.drag-over-bottom`);
        assert.equal(await scrollTop(page), at, 'the list stays through the drag');
        await page.mouse.up();
        await page.waitForFunction(() => !document.querySelector('.dragging'));
        const stored = () => {
          const ids = server.data().map((s) => s.id);
          return ids.indexOf(from) === ids.indexOf(to) + 1;
        };
        for (let i = 0; i < 200 && !stored(); i += 1) await frames(page);
        assert.ok(stored(), `${from} stored just below ${to}`);
        assert.equal(await scrollTop(page), at, 'the list stays after the drop');
      });
    });
  }
});
