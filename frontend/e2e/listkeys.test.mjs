// Browser tests of the keyboard path from the search box to the cards: the arrows, Enter and
// Escape; an input method's keys and an open dialog's keys left alone; the ring and the scroll.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, screenshot, record, cardSel, lettered } from './harness.mjs';

const withPage = withLoadedPage;

const three = () => lettered(3);

// The focus as "card:<id>" for a card itself, a control's id or command, or "body".
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    if (a.matches('.snippet-card')) return `card:${a.dataset.id}`;
    return a.id || `${a.dataset.action ?? a.tagName}`;
  });

const shownIds = (page) => page.$$eval('#list-root .snippet-card', (cards) => cards.map((c) => c.dataset.id));

// A keydown as an input method sends it while composing, at whatever has the focus.
const composingKey = (page, key, how) =>
  page.evaluate(
    ([k, h]) => {
      const init = { key: k, bubbles: true, cancelable: true };
      if (h === 'isComposing') init.isComposing = true;
      else init.keyCode = 229;
      const event = new KeyboardEvent('keydown', init);
      (document.activeElement ?? document.body).dispatchEvent(event);
      return event.defaultPrevented;
    },
    [key, how],
  );

describe('the keyboard from the search box to the cards', () => {
  test('key sequences: where the focus lands, what the list shows, what is copied', async () => {
    const cases = [
      // name, keys from the focused search box ({ type } types text), focus, list, clipboard
      ['↓ goes to the first card', ['ArrowDown'], 'card:a', ['a', 'b', 'c'], ''],
      ['↓ walks down the cards', ['ArrowDown', 'ArrowDown', 'ArrowDown'], 'card:c', ['a', 'b', 'c'], ''],
      ['↓ on the last card stays', ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown'], 'card:c', ['a', 'b', 'c'], ''],
      ['↑ walks up', ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp'], 'card:b', ['a', 'b', 'c'], ''],
      ['↑ on the first card goes back to the box', ['ArrowDown', 'ArrowUp'], 'search-input', ['a', 'b', 'c'], ''],
      ['↑ in the box does nothing', ['ArrowUp'], 'search-input', ['a', 'b', 'c'], ''],
      ['↓ goes to the first card shown', [{ type: 'B' }, 'ArrowDown'], 'card:b', ['b'], ''],
      ['↓ with no card shown stays in the box', [{ type: 'なし' }, 'ArrowDown'], 'search-input', [], ''],
      ['Enter copies the focused card', ['ArrowDown', 'ArrowDown', 'Enter'], 'card:b', ['a', 'b', 'c'], 'B本文'],
      ['Enter in the box copies nothing', ['Enter'], 'search-input', ['a', 'b', 'c'], ''],
      ['Space on a card copies nothing', ['ArrowDown', ' '], 'card:a', ['a', 'b', 'c'], ''],
      ['Shift+↓ in the box is the box\'s own', [{ type: 'B' }, 'Shift+ArrowDown'], 'search-input', ['b'], ''],
      ['Escape clears the box', [{ type: 'B' }, 'Escape'], 'search-input', ['a', 'b', 'c'], ''],
      ['a second Escape leaves the box', [{ type: 'B' }, 'Escape', 'Escape'], 'body', ['a', 'b', 'c'], ''],
      ['Escape in the empty box leaves it', ['Escape'], 'body', ['a', 'b', 'c'], ''],
      ['Escape on a card goes back to the box', ['ArrowDown', 'ArrowDown', 'Escape'], 'search-input', ['a', 'b', 'c'], ''],
      ['Escape on a card keeps the search', [{ type: 'B' }, 'ArrowDown', 'Escape'], 'search-input', ['b'], ''],
    ];
    for (const [name, keys, focus, list, clipboard] of cases) {
      await withPage({ data: three() }, async ({ page, server }) => {
        await page.focus('#search-input');
        for (const key of keys) {
          if (typeof key === 'string') await page.keyboard.press(key === ' ' ? 'Space' : key);
          else await page.keyboard.type(key.type);
        }
        if (clipboard !== '') await page.waitForSelector('.snippet-card.copied-flash');
        assert.equal(await focused(page), focus, name);
        assert.deepEqual(await shownIds(page), list, name);
        assert.equal(await server.clipboard(), clipboard, name);
        const counts = Object.fromEntries(server.data().map((s) => [s.id, s.useCount]));
        assert.deepEqual(counts, { a: 0, b: clipboard === '' ? 0 : 1, c: 0 }, name);
        if (keys.includes('Escape') && list.length === 3) assert.equal(await page.inputValue('#search-input'), '', name);
      });
    }
  });

  test('cards are no Tab stops: Tab walks the same controls as before', async () => {
    await withPage({ data: three() }, async ({ page }) => {
      await page.focus('#search-input');
      const seen = [];
      for (let i = 0; i < 30; i += 1) {
        await page.keyboard.press('Tab');
        seen.push(await focused(page));
      }
      assert.deepEqual(seen.filter((f) => f.startsWith('card:')), []);
      assert.ok(seen.includes('copy') && seen.includes('open-folder'), seen.join(' '));
      // From a card, Tab goes on to the controls inside it.
      await page.focus('#search-input');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.closest('.snippet-card')?.dataset.id), 'a');
    });
  });

  test('a card copied by Enter keeps the focus when the copy moves it to the top', async () => {
    await withPage({ data: three() }, async ({ page, server }) => {
      await page.selectOption('#sort-select', 'usage');
      await page.focus('#search-input');
      for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'Enter']) await page.keyboard.press(key);
      await page.waitForFunction(() => document.querySelector('.snippet-card')?.dataset.id === 'c');
      assert.equal(await server.clipboard(), 'C本文');
      assert.equal(await focused(page), 'card:c');
      // The walk follows the order now shown.
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 'card:a');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(page), 'search-input');
    });
  });

  test('a key held down copies once', async () => {
    await withPage({ data: three() }, async ({ page, server }) => {
      await page.focus('#search-input');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.down('Enter');
      for (let i = 0; i < 3; i += 1) await page.keyboard.down('Enter');
      await page.keyboard.up('Enter');
      await page.waitForSelector('.snippet-card.copied-flash');
      await page.waitForFunction(() => document.querySelector('.toast') !== null);
      assert.equal(server.data().find((s) => s.id === 'a').useCount, 1);
    });
  });

  test('nothing of it while an input method is composing', async () => {
    const cases = [
      // where the focus is, the key, how the event says it is composing
      ['box', 'ArrowDown', 'isComposing'],
      ['box', 'ArrowDown', 'keyCode'],
      ['box with text', 'Escape', 'isComposing'],
      ['box with text', 'Escape', 'keyCode'],
      ['empty box', 'Escape', 'isComposing'],
      ['card', 'Enter', 'isComposing'],
      ['card', 'ArrowUp', 'keyCode'],
    ];
    for (const [where, key, how] of cases) {
      await withPage({ data: three() }, async ({ page, server }) => {
        const name = `${where}, ${key}, ${how}`;
        await page.focus('#search-input');
        if (where === 'box with text') await page.keyboard.type('B');
        if (where === 'card') await page.keyboard.press('ArrowDown');
        const before = await focused(page);
        const prevented = await composingKey(page, key, how);
        assert.equal(prevented, false, name);
        assert.equal(await focused(page), before, name);
        assert.equal(await page.inputValue('#search-input'), where === 'box with text' ? 'B' : '', name);
        assert.equal(await server.clipboard(), '', name);
        assert.ok(server.data().every((s) => s.useCount === 0), name);
      });
    }
  });

  test('with a dialog open its own keys win', async () => {
    await withPage({ data: three() }, async ({ page, server }) => {
      await page.focus('#search-input');
      await page.keyboard.type('件名');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 'card:b');
      await page.click(`${cardSel('b')} [data-action="edit"]`);
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      for (const key of ['ArrowDown', 'ArrowUp']) await page.keyboard.press(key);
      assert.equal(await focused(page), 'snippet-title-input');
      // A key aimed at a card behind the dialog moves and copies nothing.
      for (const key of ['Enter', 'ArrowDown', 'ArrowUp']) {
        await page.evaluate((k) => {
          const card = document.querySelector('.snippet-card[data-id="a"]');
          card.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
        }, key);
        assert.ok(await page.evaluate(() => document.activeElement.closest('#modal-root') !== null), key);
      }
      // Escape closes the dialog and leaves the search as it was.
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('#modal-root .modal'));
      assert.equal(await page.inputValue('#search-input'), '件名');
      assert.deepEqual(await shownIds(page), ['a', 'b', 'c']);
      assert.equal(await server.clipboard(), '');
      assert.ok(server.data().every((s) => s.useCount === 0));
    });
  });

  test('a card reached by the keys shows the ring and is scrolled into view; a clicked one shows none', async () => {
    const many = Array.from({ length: 30 }, (_, i) =>
      record({ id: `s${i}`, title: `件名${i}`, body: `本文${i}`, order: i }),
    );
    await withPage({ data: many, viewport: { width: 960, height: 600 } }, async ({ page }) => {
      await page.focus('#search-input');
      for (let i = 0; i < 20; i += 1) await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), 'card:s19');
      const look = await page.$eval(cardSel('s19'), (card) => {
        const style = getComputedStyle(card);
        const area = document.getElementById('list-root').getBoundingClientRect();
        const box = card.getBoundingClientRect();
        const primary = getComputedStyle(document.documentElement).getPropertyValue('--primary').trim();
        const probe = document.createElement('div');
        probe.style.color = primary;
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return {
          ring: card.matches(':focus-visible') && style.outlineStyle === 'solid' && style.outlineColor === want,
          width: style.outlineWidth,
          // The ring, 2 px beyond the border and 2 px wide, is inside the list's view too.
          inView: box.top - 4 >= area.top && box.bottom + 4 <= area.bottom,
        };
      });
      assert.deepEqual(look, { ring: true, width: '2px', inView: true });
      await page.waitForFunction(() => document.getAnimations().length === 0);
      await screenshot(page, 'listkeys-card-ring');
      for (let i = 0; i < 19; i += 1) await page.keyboard.press('ArrowUp');
      const top = await page.$eval(cardSel('s0'), (card) => {
        const area = document.getElementById('list-root').getBoundingClientRect();
        return card.getBoundingClientRect().top - 4 >= area.top;
      });
      assert.equal(top, true);
      assert.equal(await focused(page), 'card:s0');

      await page.click(`${cardSel('s1')} .card-meta`);
      assert.equal(await page.$eval(cardSel('s1'), (c) => c.matches(':focus-visible')), false);
    });
  });
});
