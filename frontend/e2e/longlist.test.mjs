// Browser tests of a long list, which draws only the cards near the view: a drag carried past
// what was drawn, the arrows walking beyond it, a copy far down, and redraws from elsewhere
// while the editor is open.
import assert from 'node:assert/strict';
import { dirname } from 'node:path';
import { test, describe, startServer, openOwnPage, withLoadedPage, record, cardSel } from './harness.mjs';

const many = (n) => Array.from({ length: n }, (_, i) => record({ id: `s${i}`, title: `定型文${i}`, body: `本文${i}`, order: i }));

const drawnIds = (page) => page.$$eval('#list-root .snippet-card', (cards) => cards.map((c) => c.dataset.id));

// The cards wholly in sight, with their tops, and the scroll position.
const sight = (page) =>
  page.evaluate(() => {
    const root = document.getElementById('list-root');
    const view = root.getBoundingClientRect();
    const cards = [...root.querySelectorAll('.snippet-card')].filter((c) => {
      const r = c.getBoundingClientRect();
      return r.top >= view.top && r.bottom <= view.bottom;
    });
    return { scroll: root.scrollTop, cards: cards.map((c) => [c.dataset.id, Math.round(c.getBoundingClientRect().top)]) };
  });

const frames = (page, n) =>
  page.evaluate((count) => new Promise((r) => { let k = count; const f = () => (--k ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }), n);

// Several frames in a row show the same cards at the same places.
async function atRest(page) {
  let seen = await sight(page);
  for (let i = 0; i < 60; i += 1) {
    await frames(page, 2);
    const now = await sight(page);
    if (JSON.stringify(now) === JSON.stringify(seen)) return now;
    seen = now;
  }
  return seen;
}

const focused = (page) => page.evaluate(() => document.activeElement?.dataset?.id ?? document.activeElement?.id);

describe('a long list', () => {
  test('draws the cards near the view only, and the arrows walk past them in the shown order', async () => {
    const data = many(1500);
    await withLoadedPage({ data }, async ({ page, server }) => {
      const drawn = await drawnIds(page);
      assert.ok(drawn.length < 60 && drawn[0] === 's0', `drawn: ${drawn.length}`);
      assert.equal(await page.textContent('.reorder-hint span:last-child'), '1500件表示');

      await page.focus('#search-input');
      await page.keyboard.press('ArrowDown');
      for (let i = 0; i < 70; i += 1) await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 's70');
      assert.ok(!drawn.includes('s70'));
      let shown = await atRest(page);
      assert.ok(shown.cards.some(([id]) => id === 's70'), `s70 is not in sight: ${JSON.stringify(shown)}`);

      // Scrolled far away, the focused card stays in the page with the focus, and the next
      // arrow goes on from it, not from the cards now in sight.
      await page.evaluate(() => {
        const root = document.getElementById('list-root');
        root.scrollTop = root.scrollHeight * 0.8;
      });
      await atRest(page);
      assert.equal(await focused(page), 's70');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 's71');
      shown = await atRest(page);
      assert.ok(shown.cards.some(([id]) => id === 's71'), JSON.stringify(shown));
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('.toast')?.textContent === '「定型文70」をコピーしました');
      assert.equal(await server.clipboard(), '本文70');
    });
  });

  test('a drag carried by the edge scroll past the drawn cards keeps its card and lands where dropped', async () => {
    const data = many(1500);
    await withLoadedPage({ data }, async ({ page, server }) => {
      const drawnAtStart = await drawnIds(page);
      const target = 's45';
      assert.ok(!drawnAtStart.includes(target));
      const handle = await page.locator(`${cardSel('s0')} .drag-handle`).boundingBox();
      const list = await page.locator('#list-root').boundingBox();
      const x = list.x + list.width / 2;
      await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(x, list.y + list.height / 2, { steps: 4 });
      await page.mouse.move(x, list.y + list.height - 6, { steps: 4 });
      await page.waitForFunction((sel) => {
        const card = document.querySelector(sel)?.getBoundingClientRect();
        const view = document.getElementById('list-root').getBoundingClientRect();
        return card !== undefined && card.top > view.top + 20 && card.bottom < view.top + view.height / 2;
      }, cardSel(target), { timeout: 20000 });
      // Out of the edge band the list stops; the dragged card is far above, and still there.
      await page.mouse.move(x, list.y + list.height / 2, { steps: 2 });
      assert.equal(await page.getAttribute(cardSel('s0'), 'class'), 'snippet-card dragging');
      // The target is brought to a third of the way down, clear of both edge bands, whatever the
      // scroll went on to do before the pointer left the band.
      await page.evaluate((sel) => {
        const root = document.getElementById('list-root');
        const card = document.querySelector(sel);
        root.scrollTop += card.getBoundingClientRect().top - root.getBoundingClientRect().top - root.clientHeight / 3;
      }, cardSel(target));
      await frames(page, 4);
      const box = await page.locator(cardSel(target)).boundingBox();
      await page.mouse.move(x, box.y + box.height * 0.75, { steps: 3 });
      await page.mouse.move(x + 3, box.y + box.height * 0.75, { steps: 2 });
      assert.equal(await page.getAttribute(cardSel(target), 'class'), 'snippet-card drag-over-bottom');
      await page.mouse.up();
      await page.waitForFunction(() => !document.querySelector('.dragging, .drag-over-top, .drag-over-bottom'));
      // The reorder is saved once its call is answered, which a loaded machine may take a while for.
      let stored = server.data().map((s) => s.id);
      for (const deadline = Date.now() + 15000; stored[0] === 's0' && Date.now() < deadline; ) {
        await new Promise((r) => setTimeout(r, 100));
        stored = server.data().map((s) => s.id);
      }
      assert.deepEqual(stored.slice(44, 47), ['s45', 's0', 's46']);
      assert.equal(stored[0], 's1');
    });
  });

  test('10,000 cards: a copy far down and the end of its copied look keep the view and the cards', async () => {
    const data = many(10000);
    await withLoadedPage({ data }, async ({ page, server }) => {
      await page.evaluate(() => {
        const root = document.getElementById('list-root');
        root.scrollTop = root.scrollHeight * 0.6;
      });
      const before = await atRest(page);
      assert.ok(before.scroll > 0 && before.cards.length > 2, JSON.stringify(before));
      await page.evaluate(() => (window.heldCards = [...document.querySelectorAll('#list-root .snippet-card')]));
      const [id] = before.cards[1];
      await page.click(`${cardSel(id)} .card-body-area`);
      await page.waitForSelector(`${cardSel(id)}.copied-flash`);
      assert.deepEqual(await sight(page), before, 'after the copy');
      await page.waitForSelector('.copied-flash', { state: 'detached' });
      assert.deepEqual(await sight(page), before, 'after the copied look');
      const same = await page.evaluate(() => {
        const now = [...document.querySelectorAll('#list-root .snippet-card')];
        return now.length === window.heldCards.length && now.every((c, i) => c === window.heldCards[i]);
      });
      assert.ok(same, 'the cards were drawn anew');
      assert.equal(await server.clipboard(), `本文${id.slice(1)}`);
    });
  });

  test('the editor keeps its focus, caret and texts while another window copies', async () => {
    const server = await startServer({ data: many(1500) });
    const other = await startServer({ env: { XDG_CONFIG_HOME: dirname(dirname(server.dataPath)) } });
    const { page, close, problems } = await openOwnPage(server.url);
    try {
      await page.waitForSelector(cardSel('s0'));
      await page.click(`${cardSel('s2')} [data-action="edit"]`);
      const field = page.locator('#snippet-body-input');
      await field.click();
      await page.keyboard.press('End');
      await page.keyboard.type('の続き');
      await page.keyboard.press('ArrowLeft');
      const held = () =>
        page.evaluate(() => {
          const el = document.getElementById('snippet-body-input');
          window.heldField ??= el;
          return { same: window.heldField === el, focused: document.activeElement === el, caret: [el.selectionStart, el.selectionEnd], value: el.value };
        });
      const before = await held();
      assert.deepEqual(before, { same: true, focused: true, caret: [5, 5], value: '本文2の続き' });

      const copied = await fetch(other.url + 'bridge/CopySnippet', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(['s1']),
      }).then((r) => r.json());
      assert.equal(copied.result?.useCount, 1, JSON.stringify(copied));
      await page.waitForFunction(() => document.querySelector('.snippet-card[data-id="s1"] .meta-item')?.textContent === '1回使用');
      assert.deepEqual(await held(), before);
      await page.keyboard.type('!');
      assert.equal(await field.inputValue(), '本文2の続!き');
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await other.stop();
      await server.stop();
    }
  });
});
