// Browser tests of the page against a bridge server: start-up, loading and
// failure states, counters, tabs, search, sort and pin preferences, layout.
import assert from 'node:assert/strict';
import { test, describe, startServer, openOwnPage, screenshot, record } from './harness.mjs';

const kSampleTitles = ['挨拶・おつかれさま', '承知・確認します', 'お礼・助かります', '一時離席の連絡', 'レビュー依頼'];

// Runs `body` with a server over `data` and a fresh page in a browser of its own.
async function withPage(options, body) {
  const server = await startServer(options);
  const { page, close, problems } = await openOwnPage(server.url, options.viewport);
  try {
    await body({ page, server, problems });
    assert.deepEqual(problems, [], 'the page reported errors');
  } finally {
    await close();
    await server.stop();
  }
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const loaded = (page) => page.waitForFunction(() => !document.querySelector('#list-root .empty-state:not(:has(.empty-icon))'));

async function counters(page) {
  return {
    pill: await page.textContent('#total-count-pill'),
    all: await page.textContent('#count-all'),
    fav: await page.textContent('#count-fav'),
  };
}

describe('start-up', () => {
  test('shows the five samples, the counters and the data path', async () => {
    await withPage({}, async ({ page, server }) => {
      await page.waitForSelector('.snippet-card');
      assert.deepEqual(await texts(page, '.card-title'), kSampleTitles);
      assert.deepEqual(await counters(page), { pill: '5件', all: '5', fav: '2' });
      assert.equal(await page.textContent('#footer-path-text'), server.dataPath);
      assert.equal(await page.getAttribute('#footer-path-text', 'title'), server.dataPath);
      assert.deepEqual(await texts(page, '.reorder-hint span'), [
        'ドラッグまたは ↑↓ ボタンで並び替えできます（お気に入りと通常それぞれの中で移動）',
        '5件表示',
      ]);
      assert.equal(await page.getAttribute('#tab-all', 'class'), 'segmented-btn active');
      assert.equal(await page.inputValue('#sort-select'), 'manual');
      assert.equal(await page.isChecked('#pin-favorites-check'), true);
      assert.equal(await page.isHidden('#search-clear-btn'), true);
      await screenshot(page, 'main-window');
    });
  });

  test('the designed type is the font actually drawn', async () => {
    await withPage({}, async ({ page }) => {
      await page.waitForSelector('.card-title');
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('DOM.enable');
      await cdp.send('CSS.enable');
      const { root } = await cdp.send('DOM.getDocument');
      const fontsOf = async (selector) => {
        const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
        const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
        return fonts.map((f) => f.familyName);
      };
      assert.deepEqual(await fontsOf('.card-title'), ['BIZ UDPGothic']);
      assert.deepEqual(await fontsOf('.brand-subtitle'), ['BIZ UDPGothic']);
    });
  });

  test('shows only the loading state until the list arrives', async () => {
    const server = await startServer({});
    const { page, close, problems } = await openOwnPage('about:blank');
    try {
      let release;
      const gate = new Promise((r) => (release = r));
      await page.route('**/bridge/ListSnippets', async (route) => {
        await gate;
        await route.continue();
      });
      await page.goto(server.url);
      await page.waitForSelector('#list-root .empty-state');
      assert.deepEqual(await texts(page, '#list-root > *'), ['読み込み中...']);
      assert.equal(await page.locator('#list-root .empty-icon').count(), 0);
      assert.equal(await page.textContent('#footer-path-text'), '-');
      assert.equal(await page.textContent('#total-count-pill'), '0件');
      release();
      await page.waitForSelector('.snippet-card');
      assert.equal(await page.locator('.snippet-card').count(), 5);
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await server.stop();
    }
  });

  test('a data file that does not parse gives the recovery panel in place of the list, not an error', async () => {
    await withPage({ data: '{"version": 1, "snippets": [' }, async ({ page, server }) => {
      await page.waitForSelector('#recovery-panel');
      assert.equal(await page.locator('.toast').count(), 0);
      assert.equal(await page.locator('.snippet-card, .empty-state').count(), 0);
      // The footer names the file that does not read.
      assert.equal(await page.textContent('#footer-path-text'), server.dataPath);
      assert.deepEqual(await counters(page), { pill: '0件', all: '0', fav: '0' });
      // Nothing but the panel changes the collection meanwhile.
      assert.equal(await page.locator('.app-header button:disabled').count(), 3);
    });
  });

  test('an empty collection shows the empty-collection state', async () => {
    await withPage({ data: [] }, async ({ page }) => {
      await page.waitForSelector('.empty-icon');
      assert.equal(await page.textContent('.empty-title'), '定型文がまだありません');
      assert.equal(await page.textContent('.empty-state button'), '新規追加');
      assert.equal(await page.textContent('#total-count-pill'), '0件');
      assert.equal(await page.locator('.reorder-hint').count(), 0);
      await screenshot(page, 'empty-state');
    });
  });
});

describe('toolbar', () => {
  test('counters cover the whole collection whatever the search and the filter', async () => {
    await withPage({}, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      await page.fill('#search-input', '確認');
      assert.deepEqual(await texts(page, '.card-title'), ['挨拶・おつかれさま', '承知・確認します', '一時離席の連絡', 'レビュー依頼']);
      assert.equal(await page.textContent('.reorder-hint span:last-child'), '4件表示');
      assert.deepEqual(await counters(page), { pill: '5件', all: '5', fav: '2' });
      await page.click('#tab-favorites');
      assert.equal(await page.textContent('.reorder-hint span:last-child'), '2件表示');
      assert.deepEqual(await counters(page), { pill: '5件', all: '5', fav: '2' });
    });
  });

  test('tabs switch the filter; the no-favourites state leads back to all', async () => {
    const data = [record({ id: 'p1', title: '通常', body: '本文', order: 0 })];
    await withPage({ data }, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      await page.click('#tab-favorites .segmented-count'); // a click on the count is a click on the tab
      assert.equal(await page.getAttribute('#tab-favorites', 'class'), 'segmented-btn active');
      assert.equal(await page.getAttribute('#tab-all', 'class'), 'segmented-btn');
      assert.equal(await page.textContent('.empty-title'), 'お気に入りの定型文がありません');
      await page.click('text=すべての定型文を表示');
      assert.equal(await page.getAttribute('#tab-all', 'class'), 'segmented-btn active');
      assert.deepEqual(await texts(page, '.card-title'), ['通常']);
    });
  });

  test('search folds width and kana, takes several words and romaji, and marks what it matched', async () => {
    await withPage({}, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      const hits = () => page.$$eval('.snippet-card', (cards) => cards.map((c) => [c.querySelector('.card-title').textContent, [...c.querySelectorAll('mark.search-hit')].map((m) => m.textContent)]));
      await page.fill('#search-input', 'ﾚﾋﾞｭｰ');
      assert.deepEqual(await hits(), [['レビュー依頼', ['レビュー']]]);
      // Romaji and half-width kana, two words split at an ideographic space; marks that touch
      // are one.
      await page.fill('#search-input', 'itashimasu　ｺﾞ連絡');
      assert.deepEqual(await hits(), [['承知・確認します', ['ご連絡いたします']]]);
      await page.fill('#search-input', '');
      assert.equal(await page.locator('mark').count(), 0);
    });
  });

  test('typing in the search keeps focus and caret; clearing empties it and keeps focus', async () => {
    await withPage({}, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      await page.click('#search-input');
      await page.keyboard.type('確認');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.type('x');
      assert.equal(await page.inputValue('#search-input'), '確x認');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      assert.equal(await page.evaluate(() => document.getElementById('search-input').selectionStart), 2);
      assert.equal(await page.isVisible('#search-clear-btn'), true);

      assert.equal(await page.textContent('.empty-title'), '該当する定型文が見つかりません');
      assert.equal(await page.textContent('.empty-desc'), '検索キーワード「確x認」を変更するか、クリアしてください。');
      await page.click('.empty-state >> text=検索をクリア');
      assert.equal(await page.inputValue('#search-input'), '');
      assert.equal(await page.isHidden('#search-clear-btn'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      assert.equal(await page.locator('.snippet-card').count(), 5);

      // Spaces alone show the clear button but filter nothing and keep reordering.
      await page.fill('#search-input', '   ');
      assert.equal(await page.isVisible('#search-clear-btn'), true);
      assert.equal(await page.locator('.snippet-card').count(), 5);
      assert.equal(await page.locator('.snippet-card[draggable="true"]').count(), 5);

      await page.fill('#search-input', 'レビュー');
      assert.deepEqual(await texts(page, '.card-title'), ['レビュー依頼']);
      assert.equal(await page.textContent('.reorder-hint span:first-child'), '検索中は並び替えできません');
      await page.click('#search-clear-btn svg'); // the icon inside the button
      assert.equal(await page.inputValue('#search-input'), '');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      assert.equal(await page.locator('.snippet-card').count(), 5);
    });
  });

  test('sort and pin settings survive a reload; filter and search do not', async () => {
    const data = [
      record({ id: 'x10', title: 'メモ10', body: 'a', order: 0 }),
      record({ id: 'fav', title: 'ん最後', body: 'b', favorite: true, order: 1 }),
      record({ id: 'x2', title: 'メモ2', body: 'c', order: 2 }),
    ];
    await withPage({ data }, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      assert.deepEqual(await texts(page, '.card-title'), ['ん最後', 'メモ10', 'メモ2']);
      await page.selectOption('#sort-select', 'title');
      assert.deepEqual(await texts(page, '.card-title'), ['ん最後', 'メモ2', 'メモ10']);
      await page.click('#pin-toggle-label');
      assert.equal(await page.getAttribute('#pin-toggle-label', 'class'), 'pin-toggle');
      assert.deepEqual(await texts(page, '.card-title'), ['メモ2', 'メモ10', 'ん最後']);
      assert.equal(
        await page.evaluate(() => localStorage.getItem('orvask:prefs:v1')),
        '{"sortMode":"title","pinFavorites":false}',
      );
      assert.equal(await page.textContent('.reorder-hint span:first-child'), '並び替えを変更するには「手動順」を選択してください');
      assert.equal(await page.locator('.btn-icon.move:not([disabled])').count(), 0);

      await page.click('#tab-favorites');
      await page.fill('#search-input', 'メモ');
      await page.reload();
      await page.waitForSelector('.snippet-card');
      assert.equal(await page.inputValue('#sort-select'), 'title');
      assert.equal(await page.isChecked('#pin-favorites-check'), false);
      assert.equal(await page.inputValue('#search-input'), '');
      assert.equal(await page.getAttribute('#tab-all', 'class'), 'segmented-btn active');
      assert.deepEqual(await texts(page, '.card-title'), ['メモ2', 'メモ10', 'ん最後']);
    });
  });
});

describe('layout', () => {
  async function layout(page) {
    return page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        header: cs('.app-header').padding,
        headerWrap: cs('.app-header').flexWrap,
        toolbar: cs('.toolbar').padding,
        list: cs('.main-content').padding,
        footer: cs('.app-footer').padding,
        search: cs('.search-input').width,
      };
    });
  }

  test('windows of 720 px and less use the narrow paddings and search box', async () => {
    const cases = [
      [720, { header: '12px 16px', headerWrap: 'wrap', toolbar: '10px 16px', list: '12px 16px 20px', footer: '8px 16px', search: '170px' }],
      [721, { header: '14px 24px', headerWrap: 'nowrap', toolbar: '12px 24px', list: '16px 24px 24px', footer: '8px 24px', search: '220px' }],
    ];
    for (const [width, want] of cases) {
      await withPage({ viewport: { width, height: 600 } }, async ({ page }) => {
        await page.waitForSelector('.snippet-card');
        assert.deepEqual(await layout(page), want, `width ${width}`);
        if (width === 720) await screenshot(page, 'narrow-720');
      });
    }
  });

  test('header, toolbar and footer stay put while only the list scrolls', async () => {
    const data = Array.from({ length: 30 }, (_, i) => record({ id: `s${i}`, title: `定型文${i}`, body: '本文', order: i }));
    await withPage({ data, viewport: { width: 960, height: 600 } }, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      const before = await page.locator('.app-footer').boundingBox();
      assert.ok(before.y + before.height <= 600 + 0.5, 'footer is inside the window');
      await page.mouse.move(480, 300);
      await page.mouse.wheel(0, 2000);
      await page.waitForFunction(() => document.getElementById('list-root').scrollTop > 0);
      assert.equal(await page.evaluate(() => document.scrollingElement.scrollTop), 0);
      assert.deepEqual(await page.locator('.app-footer').boundingBox(), before);
      assert.equal((await page.locator('.app-header').boundingBox()).y, 0);
    });
  });

  test('long titles, long bodies and long paths are cut, line breaks kept', async () => {
    const data = [
      record({ id: 'long', title: '長い件名'.repeat(60), body: '一行目\n二行目\n三行目\n四行目\n五行目', order: 0 }),
    ];
    await withPage({ data, deepConfig: true }, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      const m = await page.evaluate(() => {
        const title = document.querySelector('.card-title');
        const body = document.querySelector('.card-text');
        const path = document.getElementById('footer-path-text');
        const link = document.querySelector('.link-btn');
        const lineHeight = parseFloat(getComputedStyle(body).lineHeight);
        return {
          titleCut: title.scrollWidth > title.clientWidth,
          titleOneLine: title.clientHeight < parseFloat(getComputedStyle(title).lineHeight) * 1.5,
          titleEllipsis: getComputedStyle(title).textOverflow,
          bodyLines: Math.round(body.clientHeight / lineHeight),
          bodyBreaks: body.innerText.split('\n').slice(0, 3),
          pathCut: path.scrollWidth > path.clientWidth,
          pathEllipsis: getComputedStyle(path).textOverflow,
          linkWhole: link.scrollWidth <= link.clientWidth && link.textContent === '保存フォルダを開く',
          cardFits: document.querySelector('.snippet-card').getBoundingClientRect().right <= window.innerWidth,
        };
      });
      assert.deepEqual(m, {
        titleCut: true,
        titleOneLine: true,
        titleEllipsis: 'ellipsis',
        bodyLines: 3,
        bodyBreaks: ['一行目', '二行目', '三行目'],
        pathCut: true,
        pathEllipsis: 'ellipsis',
        linkWhole: true,
        cardFits: true,
      });
    });
  });

  // The small shadow is written as hard layers (a blur that small is slow to draw in the web
  // view); drawn, it must be the designed 0 1px 2px blur.
  test('the small shadow draws as the designed 0 1px 2px blur', async () => {
    await withPage({}, async ({ page }) => {
      await page.waitForSelector('.snippet-card');
      const boxes = await page.evaluate(() => {
        const root = document.getElementById('list-root');
        root.replaceChildren();
        // A card and a tab, each drawn twice on its own ground: the token, then the design.
        const grounds = [
          { ground: 'var(--bg)', width: 600, height: 120, radius: 'var(--radius-md)', border: '1px solid var(--border)' },
          { ground: '#e2e8f0', width: 90, height: 28, radius: '7px', border: '0' },
        ];
        const shadows = ['var(--shadow-sm)', '0 1px 2px rgba(15, 23, 42, 0.05)'];
        const out = [];
        for (const g of grounds) {
          for (const shadow of shadows) {
            const ground = document.createElement('div');
            Object.assign(ground.style, { background: g.ground, padding: '12px', width: 'fit-content' });
            const box = document.createElement('div');
            Object.assign(box.style, {
              width: `${g.width}px`, height: `${g.height}px`, background: '#fff', boxShadow: shadow,
              borderRadius: g.radius, border: g.border, transition: 'none',
            });
            ground.append(box);
            root.append(ground);
            out.push(ground);
          }
        }
        return out.map((e) => {
          const r = e.getBoundingClientRect();
          return { x: r.x, y: r.y, width: r.width, height: r.height };
        });
      });
      const shots = [];
      for (const clip of boxes) shots.push((await page.screenshot({ clip })).toString('base64'));
      // Decoded on a page of its own, out of reach of the app's content policy.
      const decoder = await page.context().newPage();
      const worst = await decoder.evaluate(async (pngs) => {
        const pixels = await Promise.all(pngs.map(async (png) => {
          const image = new Image();
          image.src = `data:image/png;base64,${png}`;
          await image.decode();
          const canvas = new OffscreenCanvas(image.width, image.height);
          const context = canvas.getContext('2d');
          context.drawImage(image, 0, 0);
          return context.getImageData(0, 0, image.width, image.height).data;
        }));
        const out = [];
        for (let i = 0; i < pixels.length; i += 2) {
          let most = 0;
          for (let k = 0; k < pixels[i].length; k += 1) most = Math.max(most, Math.abs(pixels[i][k] - pixels[i + 1][k]));
          out.push(most);
        }
        return out;
      }, shots);
      await decoder.close();
      // No channel of any pixel more than two steps in 255 away, on either ground.
      for (const most of worst) assert.ok(most <= 2, `largest difference ${most}`);
    });
  });
});
