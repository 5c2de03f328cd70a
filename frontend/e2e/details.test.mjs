// Browser tests of the smaller things a user meets: a double-click is one copy, the same news
// replaces itself, the card just added stands clear of the notifications, the empty states
// break between phrases, and the editor marks full-width letters and spaces.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, startServer, openOwnPage, record, cardSel, lettered, screenshot, lineStarts } from './harness.mjs';

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const toastTexts = (page) => page.locator('.toast .toast-text').allTextContents();

// Waits, frame by frame, until `probe` holds.
async function until(page, probe) {
  for (let i = 0; i < 300 && !(await probe()); i += 1) await frames(page);
  return probe();
}

describe('copies and notifications', () => {
  test('a double-click on a card is one copy and one notification', async () => {
    await withLoadedPage({ data: lettered(2) }, async ({ page, server }) => {
      await page.dblclick(`${cardSel('a')} .card-body-area`);
      await page.waitForSelector(`${cardSel('a')}.copied-flash`);
      // A second, lone click afterwards is another copy: that one is counted too.
      await page.click(`${cardSel('a')} .btn-copy`);
      assert.ok(await until(page, () => server.data()[0].useCount >= 2), 'the later click counted');
      assert.equal(server.data()[0].useCount, 2, 'the double-click counted once');
    });
  });

  test('the same notification again replaces the one on screen; others stand beside it', async () => {
    await withLoadedPage({ data: lettered(2) }, async ({ page, server }) => {
      await page.click(`${cardSel('a')} .btn-copy`);
      await page.waitForSelector('.toast');
      await page.click(`${cardSel('a')} .btn-copy`);
      await page.click(`${cardSel('b')} .btn-copy`);
      await page.click(`${cardSel('a')} .btn-copy`);
      // Every answer is in once both copies of the last are stored and B's notification is drawn
      // (the answers may come in any order).
      assert.ok(await until(page, () => server.data().map((r) => r.useCount).join() === '3,1'));
      await page.waitForSelector('.toast-text:text("「B件名」をコピーしました")');
      await frames(page);
      assert.deepEqual((await toastTexts(page)).sort(), ['「A件名」をコピーしました', '「B件名」をコピーしました']);
    });
  });

  test('the card just added is brought into sight clear of the notifications', async () => {
    const data = Array.from({ length: 12 }, (_, i) => record({ id: `s${i}`, title: `定型文${i}`, body: `本文${i}`, order: i }));
    await withLoadedPage({ data }, async ({ page }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.fill('#snippet-title-input', '新しい定型文');
      await page.fill('#snippet-body-input', '新しい本文');
      await page.keyboard.press('Control+Enter');
      await page.waitForSelector('.snippet-card.just-added');
      await page.waitForSelector('.toast');
      await frames(page);
      await frames(page);
      const overlap = await page.evaluate(() => {
        const buttons = document.querySelector('.snippet-card.just-added .card-actions').getBoundingClientRect();
        const view = document.getElementById('list-root').getBoundingClientRect();
        return {
          inView: buttons.top >= view.top && buttons.bottom <= view.bottom,
          covered: [...document.querySelectorAll('.toast')].some((t) => {
            const r = t.getBoundingClientRect();
            return r.left < buttons.right && r.right > buttons.left && r.top < buttons.bottom && r.bottom > buttons.top;
          }),
        };
      });
      assert.deepEqual(overlap, { inView: true, covered: false });
    });
  });
});

describe('empty states', () => {
  // The offsets where each description's phrases begin (marked in the markup).
  const kCases = [
    ['an empty collection', [], null, '「新規追加」または JSON インポートから定型文を登録しましょう。', [0, 6, 10, 15, 22, 26]],
    ['no favourites', lettered(1), '#tab-favorites', 'よく使う定型文の星アイコンを押すと、ここにまとめて表示されます。', [0, 4, 8, 14, 18, 21, 25]],
  ];
  for (const [name, data, click, text, phrases] of kCases) {
    test(`${name}: the description breaks only between its phrases`, async () => {
      const server = await startServer({ data });
      try {
        for (const width of [960, 560, 420, 360]) {
          const { page, close } = await openOwnPage(server.url, { width, height: 640 });
          try {
            if (click) {
              await page.waitForSelector('.snippet-card');
              await page.click(click);
            }
            await page.waitForSelector('.empty-desc');
            assert.equal(await page.textContent('.empty-desc'), text);
            const starts = await lineStarts(page, '.empty-desc');
            for (const s of starts) assert.ok(phrases.includes(s), `${width} px: a line starts at ${s} (${starts}) in ${text}`);
          } finally {
            await close();
          }
        }
      } finally {
        await server.stop();
      }
    });
  }
});

describe('the editor', () => {
  test('full-width letters and spaces are marked under the field that holds them', async () => {
    await withLoadedPage({ data: lettered(1) }, async ({ page }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.fill('#snippet-title-input', 'zoom会議');
      await page.fill('#snippet-body-input', '一行目\nｚｏｏｍ\u3000会議\n三行目');
      await page.waitForSelector('#body-wide-note');
      assert.equal(await page.locator('#title-wide-note').count(), 0, 'half-width letters are not marked');
      assert.deepEqual(await page.$$eval('#body-wide-note .wide-line', (ls) => ls.map((l) => l.textContent)), ['ｚｏｏｍ\u3000会議']);
      assert.deepEqual(await page.$$eval('#body-wide-note .wide-mark', (ms) => ms.map((m) => m.textContent)), ['ｚ', 'ｏ', 'ｏ', 'ｍ', '\u3000']);
      assert.equal(await page.getAttribute('#snippet-body-input', 'aria-describedby'), 'body-wide-note');
      // Typing on keeps the focus and the caret in the field.
      await page.focus('#snippet-title-input');
      await page.keyboard.press('End');
      await page.keyboard.type('Ａ');
      await page.waitForSelector('#title-wide-note');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'snippet-title-input');
      await page.keyboard.type('b');
      assert.equal(await page.inputValue('#snippet-title-input'), 'zoom会議Ａb');
      await screenshot(page, 'editor-wide-marks');
    });
  });
});
