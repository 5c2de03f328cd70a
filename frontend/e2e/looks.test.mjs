// Browser tests of how Japanese text and the controls look: where lines may break, the focus
// ring, the type in buttons and the footer, bounded notifications, and a list long enough that
// a new card and a dragged card have to travel out of sight.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, describe, withLoadedPage, screenshot, record, bridgeSettled, lineStarts } from './harness.mjs';

const withPage = withLoadedPage;

const settledLook = (page) => page.waitForFunction(() => document.getAnimations().length === 0);
const many = (n) =>
  Array.from({ length: n }, (_, i) => record({ id: `s${i}`, title: `定型文${i}`, body: `本文${i}`, order: i }));

describe('Japanese text', () => {
  test('the subtitle breaks only between its phrases, at every window width', async () => {
    // クリックひとつで|チャット用|定型文を|クリップボードへ|コピー
    const phraseStarts = new Set([0, 8, 13, 17, 25]);
    for (const width of [1200, 900, 800, 721, 720, 600, 480]) {
      await withPage({ viewport: { width, height: 600 } }, async ({ page }) => {
        const starts = await lineStarts(page, '.brand-subtitle');
        assert.equal(await page.textContent('.brand-subtitle'), 'クリックひとつでチャット用定型文をクリップボードへコピー');
        for (const s of starts) assert.ok(phraseStarts.has(s), `${width} px: a line starts at ${s} (${starts})`);
        if (width === 721) await screenshot(page, 'looks-subtitle-721');
      });
    }
  });

  test('a notification with a long title wraps inside a bounded column and is cut past three lines', async () => {
    const long = '長いタイトルの定型文'.repeat(12);
    await withPage({ data: [record({ id: 'l', title: long, body: '本文', order: 0 })] }, async ({ page }) => {
      await page.click('.btn-copy');
      await page.waitForSelector('.toast');
      await settledLook(page);
      const box = await page.locator('.toast').boundingBox();
      const line = await page.$eval('.toast-text', (el) => parseFloat(getComputedStyle(el).lineHeight));
      assert.ok(box.width <= 400, `width ${box.width}`);
      assert.ok(box.x + box.width <= 960 - 20 + 0.5, 'inside the window');
      assert.ok(box.height <= 3 * line + 20 + 1, `height ${box.height}`);
      assert.equal(await page.textContent('.toast'), `「${long}」をコピーしました`);
      await screenshot(page, 'looks-long-toast');
    });
  });
});

describe('hints', () => {
  // 426 px: the narrowest window (640) with the desktop's text at 150 %.
  test('every hint beside a field label is shown whole, in the editor and the settings, wide or narrow', async () => {
    for (const width of [960, 426]) {
      await withPage({ viewport: { width, height: 720 } }, async ({ page }) => {
        for (const [open, dialog] of [['open-create', '.modal'], ['open-settings', '.modal']]) {
          await page.click(`.app-header [data-action="${open}"]`);
          await page.waitForSelector(`${dialog} .field-hint`);
          await settledLook(page);
          const cut = await page.$$eval(`${dialog} .field-hint`, (els) =>
            els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent));
          assert.deepEqual(cut, [], `${width} px, ${open}`);
          if (width === 426 && open === 'open-settings') await screenshot(page, 'looks-settings-hints-426');
          await page.keyboard.press('Escape');
          await page.waitForSelector('.modal', { state: 'detached' });
        }
      });
    }
  });
});

describe('controls', () => {
  test('every focusable control shows the indigo ring; buttons take the page line height', async () => {
    await withPage({ data: many(3) }, async ({ page }) => {
      const controls = [
        '.app-header [data-action="open-import"]',
        '#tab-favorites',
        '#pin-favorites-check',
        '.snippet-card [data-action="copy"].btn-copy',
        '.snippet-card [data-action="favorite"]',
        '.snippet-card [data-action="move-down"]',
        '[data-action="open-folder"]',
      ];
      // A key first, so that a focus set from a script shows its ring as the keyboard's would.
      await page.keyboard.press('Shift');
      for (const selector of controls) {
        await page.focus(selector);
        const ring = await page.$eval(selector, (el) => {
          const st = getComputedStyle(el);
          return [el.matches(':focus-visible'), st.outlineStyle, st.outlineColor];
        });
        assert.deepEqual(ring, [true, 'solid', 'rgb(79, 70, 229)'], selector);
      }
      // The fields draw their own ring: an indigo border with a soft indigo shadow.
      for (const selector of ['#search-input', '#sort-select']) {
        await page.focus(selector);
        await settledLook(page);
        const look = await page.$eval(selector, (el) => [getComputedStyle(el).borderTopColor, getComputedStyle(el).outlineStyle]);
        assert.deepEqual(look, ['rgb(79, 70, 229)', 'none'], selector);
      }

      await page.click('[data-action="open-import"]');
      await settledLook(page);
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      const option = await page.$eval(':focus', (el) => [el.dataset.action, getComputedStyle(el).outlineColor]);
      assert.deepEqual(option, ['import-merge', 'rgb(79, 70, 229)']);
      const desc = await page.$eval('.import-option-desc', (el) => getComputedStyle(el).lineHeight);
      assert.equal(desc, '18.75px', '12.5px type at the page line height of 1.5');
      await screenshot(page, 'looks-import-focus');
    });
  });

  test('the data path is drawn in a fixed-width face, Japanese folder names in BIZ UDGothic', async () => {
    const config = join(mkdtempSync(join(tmpdir(), 'orvask-looks-')), '設定フォルダ');
    await withPage({ data: many(1), env: { XDG_CONFIG_HOME: config } }, async ({ page }) => {
      await page.waitForFunction(() => document.getElementById('footer-path-text').textContent.includes('設定'));
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#footer-path-text' });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      const families = fonts.map((f) => f.familyName).sort();
      assert.deepEqual(families, ['BIZ UDGothic', 'DejaVu Sans Mono'], JSON.stringify(fonts));
    });
  });
});

describe('a long list', () => {
  test('a snippet just added is scrolled into sight and marked', async () => {
    await withPage({ data: many(40) }, async ({ page, server }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.fill('#snippet-title-input', '追加した定型文');
      await page.fill('#snippet-body-input', '末尾に入る本文');
      await page.click('[data-action="save-modal"]');
      await page.waitForFunction(() => !document.querySelector('#modal-root .modal'));
      const id = server.data().at(-1).id;
      const card = `.snippet-card[data-id="${id}"]`;
      const inSight = (sel) => {
        const c = document.querySelector(sel)?.getBoundingClientRect();
        const list = document.getElementById('list-root').getBoundingClientRect();
        return c !== undefined && c.top >= list.top && c.bottom <= list.bottom;
      };
      await page.waitForFunction(inSight, card);
      assert.match(await page.getAttribute(card, 'class'), /\bjust-added\b/);
      // And it stays there while the cards passed on the way come into layout at their own
      // heights, a few frames later.
      await settledLook(page);
      await page.evaluate(() => new Promise((done) => setTimeout(done, 300)));
      assert.ok(await page.evaluate(inSight, card), 'the new card is still in sight');
      await screenshot(page, 'looks-added-in-sight');
      // The mark goes again.
      await page.waitForFunction((sel) => !document.querySelector(sel).classList.contains('just-added'), card);
    });
  });

  test('a card dragged to the edge of the list scrolls it, and lands far from where it started', async () => {
    await withPage({ data: many(30) }, async ({ page, server }) => {
      const handle = await page.locator('.snippet-card[data-id="s0"] .drag-handle').boundingBox();
      const list = await page.locator('#list-root').boundingBox();
      await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await page.mouse.down();
      const x = list.x + list.width / 2;
      await page.mouse.move(x, list.y + list.height / 2, { steps: 4 });
      await page.mouse.move(x, list.y + list.height - 8, { steps: 4 });
      await page.waitForFunction(() => {
        const el = document.getElementById('list-root');
        return el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
      });
      const target = await page.locator('.snippet-card[data-id="s29"]').boundingBox();
      await page.mouse.move(x, target.y + target.height * 0.75, { steps: 4 });
      await page.mouse.move(x + 3, target.y + target.height * 0.75, { steps: 2 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector('.snippet-card:last-child')?.dataset.id === 's0');
      await bridgeSettled(page);
      assert.equal(server.data().at(-1).id, 's0');
      assert.equal(server.data()[0].id, 's1');

      // And back up: the top edge scrolls the other way.
      await page.mouse.move(x, list.y + list.height / 2);
      const scrolledDown = await page.$eval('#list-root', (el) => el.scrollTop);
      const h2 = await page.locator('.snippet-card[data-id="s0"] .drag-handle').boundingBox();
      await page.mouse.move(h2.x + h2.width / 2, h2.y + h2.height / 2);
      await page.mouse.down();
      await page.mouse.move(x, list.y + list.height / 2, { steps: 4 });
      await page.mouse.move(x, list.y + 4, { steps: 4 });
      await page.waitForFunction(() => document.getElementById('list-root').scrollTop === 0);
      assert.ok(scrolledDown > 0);
      await page.mouse.up();
    });
  });
});
