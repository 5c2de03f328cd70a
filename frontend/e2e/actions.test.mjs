// Browser tests of what the user does to the collection: copying, favourites,
// the editor and the delete confirmation, shortcuts, export and import, moves
// by button and by drag and drop, and hostile texts. Each checks the page and
// the data file that the service wrote.
import assert from 'node:assert/strict';
import { writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test, describe, startServer, openOwnPage, screenshot, record, cardSel, lettered, bridgeSettled } from './harness.mjs';

// Runs `body` with a server over `data` and a fresh page in a browser of its own. `clock` installs
// Playwright's clock before the page loads and stops it once the list is shown,
// so the page's timers run only when the test says.
async function withPage(options, body) {
  const server = await startServer(options);
  const { page, close, problems } = await openOwnPage('about:blank');
  try {
    if (options.clock) await page.clock.install();
    const bridgeCalls = [];
    page.on('request', (req) => {
      const m = new URL(req.url()).pathname.match(/^\/bridge\/(\w+)$/);
      if (m) bridgeCalls.push(m[1]);
    });
    await page.goto(server.url);
    await page.waitForFunction(() => !document.querySelector('#list-root .empty-state:not(:has(.empty-icon))'));
    // An installed clock still follows real time until it is paused.
    if (options.clock) await page.clock.pauseAt(Date.now() + 1000);
    await body({ page, server, problems, bridgeCalls });
    assert.deepEqual(problems, [], 'the page reported errors');
  } finally {
    await close();
    await server.stop();
  }
}

const texts = (page, selector) => page.locator(selector).allTextContents();
const shownIds = (page) => page.$$eval('.snippet-card', (cards) => cards.map((c) => c.dataset.id));
const dataIds = (server) => server.data().map((s) => s.id);
// A notification's kind and message; its 元に戻す button, when it has one, is no part of the text.
const toastsOf = (page) =>
  page.$$eval('.toast', (ts) => ts.map((t) => [t.classList[1], t.querySelector('.toast-text').textContent]));
const lastToast = async (page) => (await toastsOf(page)).at(-1);

async function waitToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast-text')].some((el) => el.textContent === t), text);
}

// Waits until the page has no bridge call in flight (each command ends in a redraw or a notification).
const settled = (page) => bridgeSettled(page);

const four = () => lettered(4);

describe('copy', () => {
  test('by card body and by button: clipboard, count, last use, and the copied look for 1500 ms from the last copy', async () => {
    await withPage({ data: four(), clock: true }, async ({ page, server }) => {
      await page.click(`${cardSel('a')} .card-title`);
      await waitToast(page, '「A件名」をコピーしました');
      assert.equal(await server.clipboard(), 'A本文');
      assert.equal(await page.getAttribute(cardSel('a'), 'class'), 'snippet-card copied-flash');
      assert.deepEqual(await texts(page, `${cardSel('a')} .meta-item`), ['1回使用', 'たった今']);
      assert.equal(await page.textContent(`${cardSel('a')} .btn-copy`), 'コピー済み');
      const [a] = server.data();
      assert.equal(a.useCount, 1);
      assert.match(a.lastUsedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

      await page.clock.runFor(1000);
      await page.click(`${cardSel('b')} .btn-copy svg`);
      await waitToast(page, '「B件名」をコピーしました');
      assert.equal(await server.clipboard(), 'B本文');
      assert.deepEqual(await page.$$eval('.copied-flash', (cs) => cs.map((c) => c.dataset.id)), ['b']);
      assert.equal(await page.textContent(`${cardSel('a')} .btn-copy`), 'コピー');

      await page.clock.runFor(1000);
      await page.click(`${cardSel('b')} .card-text`);
      await page.waitForFunction(() => document.querySelector('.snippet-card[data-id="b"] .meta-item').textContent === '2回使用');
      await page.clock.runFor(1400);
      assert.deepEqual(await page.$$eval('.copied-flash', (cs) => cs.map((c) => c.dataset.id)), ['b']);
      await page.clock.runFor(200);
      assert.equal(await page.locator('.copied-flash, .btn-copy.copied').count(), 0);
      assert.deepEqual(server.data().map((s) => s.useCount), [1, 2, 0, 0]);
    });
  });

  test('a refused clipboard write counts nothing and says so', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      const before = server.dataText();
      await server.failClipboard();
      await page.click(`${cardSel('c')} .btn-copy`);
      await page.waitForSelector('.toast.error');
      assert.match((await lastToast(page))[1], /^コピーに失敗しました: クリップボードへのコピーに失敗しました: \S/);
      assert.equal(await page.textContent(`${cardSel('c')} .meta-item`), '0回使用');
      assert.equal(await page.locator('.copied-flash').count(), 0);
      assert.equal(server.dataText(), before);
    });
  });
});

describe('a long list', () => {
  test('far down after a jump: cards in sight have their contents, a copy keeps the card under the pointer', async () => {
    const data = Array.from({ length: 400 }, (_, i) =>
      record({ id: `n${i}`, title: `定型文${i}`, body: i % 3 ? `本文${i}` : `本文${i}\n二行目\n三行目`, order: i, favorite: i % 11 === 0 }),
    );
    await withPage({ data, viewport: { width: 960, height: 720 } }, async ({ page, server }) => {
      await page.waitForFunction(() => document.querySelectorAll('.snippet-card').length === 400);
      await page.evaluate(() => {
        const root = document.getElementById('list-root');
        root.scrollTop = root.scrollHeight * 0.7;
      });
      const inSight = () =>
        page.evaluate(() => {
          const root = document.getElementById('list-root');
          const view = root.getBoundingClientRect();
          return [...root.querySelectorAll('.snippet-card')]
            .filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; })
            .map((c) => ({ id: c.dataset.id, whole: c.querySelector('.card-text') !== null, top: c.getBoundingClientRect().top }));
        });
      // The first frame after the jump, as it is painted: the cards in sight are whole.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      const first = await inSight();
      assert.ok(first.length > 0 && first.every((c) => c.whole), JSON.stringify(first));
      // Cards drawn for the first time settle their heights over the next frames; the user
      // clicks what has come to rest, as the test does.
      let seen = first;
      for (let i = 0; i < 60; i++) {
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
        const now = await inSight();
        if (JSON.stringify(now) === JSON.stringify(seen)) break;
        seen = now;
      }

      const target = seen[1];
      await page.mouse.click(480, target.top + 30);
      await waitToast(page, `「${data.find((r) => r.id === target.id).title}」をコピーしました`);
      assert.equal(await server.clipboard(), data.find((r) => r.id === target.id).body);
      // Several frames on, the card is where it was clicked.
      await page.evaluate(() => new Promise((r) => { let n = 8; const f = () => (--n ? requestAnimationFrame(f) : r()); requestAnimationFrame(f); }));
      const after = (await inSight()).find((c) => c.id === target.id);
      assert.ok(Math.abs(after.top - target.top) <= 1, `moved from ${target.top} to ${after.top}`);
      assert.ok(await page.locator(`${cardSel(target.id)}.copied-flash`).count() === 1);
    });
  });
});

// A redraw touches only what changed: what the user has in hand (the focus and the caret in the
// editor, the list's scroll position, a drag) is the same elements before and after.
describe('redraws keep what the user has', () => {
  // Holds the answer to the next copy until `release` is called.
  async function holdCopy(page) {
    let release;
    const released = new Promise((r) => (release = r));
    await page.route('**/bridge/CopySnippet', async (route) => {
      await released;
      await route.continue();
    });
    return () => release();
  }

  test('a copy answered while the editor is open, and the end of its copied look, keep the field, its caret and scroll', async () => {
    const long = Array.from({ length: 40 }, (_, i) => `行${i}`).join('\n');
    const data = four().map((r) => (r.id === 'b' ? { ...r, body: long } : r));
    await withPage({ data, clock: true }, async ({ page, server }) => {
      const release = await holdCopy(page);
      await page.click(`${cardSel('a')} .btn-copy`);
      await page.click(`${cardSel('b')} [data-action="edit"]`);
      await page.clock.runFor(10);
      const field = page.locator('#snippet-body-input');
      await field.click();
      await page.keyboard.press('Control+End');
      await page.keyboard.type('追記');
      const held = () =>
        page.evaluate(() => {
          const el = document.getElementById('snippet-body-input');
          window.heldField ??= el;
          return {
            same: window.heldField === el,
            focused: document.activeElement === el,
            caret: [el.selectionStart, el.selectionEnd],
            scroll: el.scrollTop,
            value: el.value,
          };
        });
      const before = await held();
      assert.ok(before.scroll > 0 && before.focused, JSON.stringify(before));
      release();
      await waitToast(page, '「A件名」をコピーしました');
      assert.ok(await page.locator(`${cardSel('a')}.copied-flash`).count() === 1);
      assert.deepEqual(await held(), before, 'after the copy');
      await page.clock.runFor(1500);
      await page.waitForFunction(() => !document.querySelector('.copied-flash'));
      assert.deepEqual(await held(), before, 'after the copied look');
      await page.keyboard.type('!');
      assert.equal(await field.inputValue(), long + '追記!');
      assert.equal(await server.clipboard(), 'A本文');
    });
  });

  test('a copy far down and the end of its copied look keep the scroll position and the cards', async () => {
    const data = Array.from({ length: 400 }, (_, i) => record({ id: `n${i}`, title: `定型文${i}`, body: `本文${i}`, order: i }));
    await withPage({ data, clock: true }, async ({ page }) => {
      await page.evaluate(() => {
        const root = document.getElementById('list-root');
        root.scrollTop = root.scrollHeight * 0.6;
      });
      // The engine lays out the cards it now shows in the frames after the jump (they counted as
      // about one card's height before): those frames run in real time.
      await page.waitForTimeout(500);
      const look = () =>
        page.evaluate(() => {
          const root = document.getElementById('list-root');
          const cards = [...root.querySelectorAll('.snippet-card')];
          window.heldCards ??= cards;
          const view = root.getBoundingClientRect();
          const inSight = cards.filter((c) => { const r = c.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });
          return {
            scroll: root.scrollTop,
            same: cards.length === window.heldCards.length && cards.every((c, i) => c === window.heldCards[i]),
            inSight: inSight.map((c) => [c.dataset.id, Math.round(c.getBoundingClientRect().top)]),
          };
        });
      const before = await look();
      const [id] = before.inSight[1];
      await page.click(`${cardSel(id)} .card-body-area`);
      await waitToast(page, `「定型文${id.slice(1)}」をコピーしました`);
      assert.deepEqual(await look(), before, 'after the copy');
      await page.clock.runFor(1500);
      await page.waitForFunction(() => !document.querySelector('.copied-flash'));
      assert.deepEqual(await look(), before, 'after the copied look');
    });
  });

  test('the copied look ending mid-drag keeps the same cards, the marks, and the drop', async () => {
    await withPage({ data: four(), clock: true }, async ({ page, server }) => {
      await page.click(`${cardSel('d')} .btn-copy`);
      await page.waitForSelector('.copied-flash');
      await page.evaluate(() => (window.heldCards = [...document.querySelectorAll('.snippet-card')]));
      const { marker, dragging } = await drag(page, 'a', 'c', 'bottom', { drop: false });
      assert.deepEqual([marker, dragging], ['snippet-card drag-over-bottom', 'snippet-card dragging']);
      await page.clock.runFor(1500);
      await page.waitForFunction(() => !document.querySelector('.copied-flash'));
      const same = await page.evaluate(() => [...document.querySelectorAll('.snippet-card')].every((c, i) => c === window.heldCards[i]));
      assert.ok(same, 'the cards were drawn anew mid-drag');
      assert.equal(await page.getAttribute(cardSel('a'), 'class'), 'snippet-card dragging');
      assert.equal(await page.getAttribute(cardSel('c'), 'class'), 'snippet-card drag-over-bottom');
      await page.mouse.up();
      await settled(page);
      await page.waitForFunction(() => !document.querySelector('.dragging, .drag-over-top, .drag-over-bottom'));
      assert.deepEqual(await shownIds(page), ['b', 'c', 'a', 'd']);
      assert.deepEqual(dataIds(server), ['b', 'c', 'a', 'd']);
    });
  });
});

describe('clicks', () => {
  test('an icon inside a button is the button; a disabled button or the drag handle does nothing', async () => {
    await withPage({ data: four() }, async ({ page, server, bridgeCalls }) => {
      await page.click(`${cardSel('b')} [data-action="favorite"] svg`);
      await page.waitForSelector(`${cardSel('b')}.favorite`);
      assert.equal(server.data()[1].favorite, true);
      assert.equal(await page.textContent('#count-fav'), '1');
      // b is pinned above the others now.
      assert.deepEqual(await shownIds(page), ['b', 'a', 'c', 'd']);

      const calls = bridgeCalls.length;
      const before = server.dataText();
      await page.click(`${cardSel('b')} [data-action="move-up"]`, { force: true });
      await page.click(`${cardSel('b')} [data-action="move-down"] svg`, { force: true }); // last favourite: disabled while pinned
      await page.click(`${cardSel('a')} .drag-handle`);
      await page.click(`${cardSel('a')} .card-actions`, { position: { x: 2, y: 40 } });
      await settled(page);
      assert.equal(bridgeCalls.length, calls);
      assert.equal(server.dataText(), before);
      assert.equal(await page.locator('.toast').count(), 0);
    });
  });

  test('the backdrop closes a dialog; text and space inside the box do not', async () => {
    await withPage({ data: four() }, async ({ page }) => {
      for (const open of ['[data-action="open-import"]', '[data-action="open-create"]', `${cardSel('a')} [data-action="delete"]`]) {
        await page.click(open);
        await page.click('.modal-title');
        await page.click('.modal-body', { position: { x: 3, y: 3 } });
        await page.click('.modal-footer', { position: { x: 3, y: 3 } });
        assert.equal(await page.locator('.modal').count(), 1, open);
        await page.mouse.click(5, 5);
        assert.equal(await page.locator('#modal-root > *').count(), 0, open);
      }
    });
  });

  test('open folder opens the data folder and shows nothing', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      await page.click('[data-action="open-folder"]');
      await settled(page);
      assert.deepEqual(await server.opened(), [join(server.dataPath, '..')]);
      assert.equal(await page.locator('.toast').count(), 0);
    });
  });
});

describe('editor and delete', () => {
  test('create: validation, trimming, the new card at the end and in the data file', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      assert.equal(await page.textContent('.modal-title'), '定型文を新規追加');
      assert.equal(await page.isChecked('#snippet-fav-input'), false);
      await page.click('[data-action="save-modal"]');
      assert.equal(await page.textContent('.form-error'), 'タイトルを入力してください。');

      await page.fill('#snippet-title-input', '\u3000 新しい件名 ');
      await page.fill('#snippet-body-input', '\u3000\n');
      await page.click('[data-action="save-modal"]');
      assert.equal(await page.textContent('.form-error'), '本文を入力してください。');
      assert.equal(await page.inputValue('#snippet-title-input'), '\u3000 新しい件名 ');
      // The message is drawn into the dialog as it is: the button clicked keeps the focus.
      assert.equal(await page.evaluate(() => document.activeElement.dataset.action), 'save-modal');

      await page.fill('#snippet-body-input', '\n 一行目\n二行目😀 ');
      assert.equal(await page.textContent('#body-char-count'), '12文字 / Ctrl+Enterで保存');
      await page.check('#snippet-fav-input');
      await page.keyboard.press('Control+Enter');
      await waitToast(page, '「新しい件名」を追加しました');
      assert.equal(await page.locator('#modal-root > *').count(), 0);
      const created = server.data()[4];
      assert.deepEqual([created.title, created.body, created.favorite, created.order], ['新しい件名', '一行目\n二行目😀', true, 4]);
      assert.equal(await page.textContent('#total-count-pill'), '5件');
      assert.equal((await shownIds(page))[0], created.id, 'a favourite, pinned first');
    });
  });

  test('the title field stops at 120 units but shows a longer imported title whole', async () => {
    const long = '長'.repeat(119) + '😀'; // 121 UTF-16 units
    await withPage({ data: [record({ id: 'l', title: long, body: '本文', order: 0 })] }, async ({ page }) => {
      await page.click('[data-action="open-create"]');
      await page.fill('#snippet-title-input', '');
      await page.locator('#snippet-title-input').pressSequentially('あ'.repeat(125));
      assert.equal((await page.inputValue('#snippet-title-input')).length, 120);
      await page.keyboard.press('Escape');
      await page.click('[data-action="discard-edit"]');
      await page.click('[data-action="edit"]');
      assert.equal(await page.inputValue('#snippet-title-input'), long);
      await page.locator('#snippet-title-input').press('End');
      await page.keyboard.type('x');
      assert.equal(await page.inputValue('#snippet-title-input'), long);
    });
  });

  test('a failed save shows in the editor, keeps the texts and the data file; edit saves', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      const before = server.dataText();
      await page.click(`${cardSel('c')} [data-action="edit"]`);
      assert.equal(await page.textContent('.modal-title'), '定型文を編集');
      assert.equal(await page.inputValue('#snippet-body-input'), 'C本文');
      await page.fill('#snippet-title-input', 'C改');
      server.breakSaves();
      await page.click('[data-action="save-modal"]');
      await page.waitForSelector('.form-error');
      assert.match(await page.textContent('.form-error'), /^保存フォルダの作成に失敗しました: \S/);
      assert.equal(await page.inputValue('#snippet-title-input'), 'C改');
      assert.equal(await page.locator('.toast').count(), 0);
      assert.equal(await page.textContent(`${cardSel('c')} .card-title`), 'C件名');
      assert.equal(server.dataText(), before);

      server.mendSaves();
      await page.click('[data-action="save-modal"]');
      await waitToast(page, '「C改」を更新しました');
      assert.equal(await page.textContent(`${cardSel('c')} .card-title`), 'C改');
      assert.equal(server.data()[2].title, 'C改');
    });
  });

  test('delete: confirmation, info notice, counts, renumbered order; a failed delete keeps the dialog', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      await page.click(`${cardSel('b')} [data-action="delete"]`);
      assert.equal(await page.textContent('.modal-sm .modal-title'), '定型文を削除しますか？');
      assert.equal(await page.textContent('.delete-target-box'), 'B件名');
      await page.click('[data-action="confirm-delete"]');
      await waitToast(page, '「B件名」を削除しました');
      assert.equal((await lastToast(page))[0], 'info');
      assert.deepEqual(await shownIds(page), ['a', 'c', 'd']);
      assert.deepEqual(server.data().map((s) => [s.id, s.order]), [['a', 0], ['c', 1], ['d', 2]]);
      assert.equal(await page.textContent('#total-count-pill'), '3件');

      // The page's copies were renumbered with the store's: moving the last card
      // up sends an order that the data file then shows exactly as the page does.
      await page.click(`${cardSel('d')} [data-action="move-up"]`);
      await page.waitForFunction(() => document.querySelector('.snippet-card:nth-child(2)')?.dataset.id === 'd');
      assert.deepEqual(dataIds(server), await shownIds(page));

      const before = server.dataText();
      await page.click(`${cardSel('a')} [data-action="delete"]`);
      server.breakSaves();
      await page.click('[data-action="confirm-delete"]');
      await page.waitForSelector('.toast.error');
      assert.match((await lastToast(page))[1], /^削除に失敗しました: 保存フォルダの作成に失敗しました: \S/);
      assert.equal(await page.textContent('.delete-target-box'), 'A件名');
      assert.deepEqual(await shownIds(page), ['a', 'd', 'c']);
      assert.equal(server.dataText(), before);
      server.mendSaves();
    });
  });

  test('a double save while the first is pending adds one snippet', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      let release;
      const gate = new Promise((r) => (release = r));
      await page.route('**/bridge/CreateSnippet', async (route) => {
        await gate;
        await route.continue();
      });
      await page.click('[data-action="open-create"]');
      await page.fill('#snippet-title-input', '一度だけ');
      await page.fill('#snippet-body-input', '本文');
      await page.click('[data-action="save-modal"]');
      await page.keyboard.press('Control+Enter');
      await page.click('[data-action="save-modal"]');
      release();
      await waitToast(page, '「一度だけ」を追加しました');
      await settled(page);
      assert.equal(server.data().filter((s) => s.title === '一度だけ').length, 1);
      assert.equal(await page.locator('.snippet-card').count(), 5);
    });
  });
});

// The entrance animations have played out.
const settledLook = (page) => page.waitForFunction(() => document.getAnimations().length === 0);

describe('dialog looks', () => {
  test('the three dialogs over the page, kept as pictures', async () => {
    await withPage({ data: four() }, async ({ page }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.fill('#snippet-title-input', '承知しました');
      await page.fill('#snippet-body-input', '承知いたしました。\n確認のうえ、追ってご連絡いたします。');
      await page.fill('#snippet-title-input', '');
      await page.click('[data-action="save-modal"]');
      await settledLook(page);
      assert.equal(Math.round((await page.locator('.modal').boundingBox()).width), 520);
      await screenshot(page, 'dialog-editor');
      await page.keyboard.press('Escape');
      await page.click('[data-action="discard-edit"]');
      await page.click('[data-action="open-import"]');
      await settledLook(page);
      assert.equal(Math.round((await page.locator('.modal').boundingBox()).width), 440);
      await screenshot(page, 'dialog-import');
      await page.keyboard.press('Escape');
      await page.click(`${cardSel('a')} [data-action="delete"]`);
      await settledLook(page);
      await screenshot(page, 'dialog-delete');
    });
  });
});

describe('shortcuts', () => {
  test('Escape, Ctrl+Enter and Ctrl+K where they apply, and only there', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      await page.fill('#search-input', '件名');
      await page.click('.brand-title');
      await page.keyboard.press('Escape');
      assert.equal(await page.inputValue('#search-input'), '件名');
      await page.keyboard.press('Control+k');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'search-input');
      await page.fill('#search-input', '');

      await page.click('[data-action="open-create"]');
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      await page.keyboard.type('件');
      await page.keyboard.press('Enter'); // from the title on to the body, saving nothing
      await page.keyboard.press('Control+K');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'snippet-body-input');
      await page.focus('#snippet-body-input');
      await page.keyboard.type('一');
      await page.keyboard.press('Enter');
      await page.keyboard.type('二');
      assert.equal(await page.inputValue('#snippet-body-input'), '一\n二');
      await page.keyboard.press('Control+Enter');
      await waitToast(page, '「件」を追加しました');
      assert.equal(server.data()[4].body, '一\n二', 'no line break added by Ctrl+Enter');

      await page.click('[data-action="open-import"]');
      await page.keyboard.press('Control+Enter');
      assert.equal(await page.locator('.modal-sm').count(), 1);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#modal-root > *').count(), 0);
      await page.click(`${cardSel('a')} [data-action="delete"]`);
      await page.keyboard.press('Meta+Enter');
      await page.keyboard.press('Control+k');
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#modal-root > *').count(), 0);
      assert.equal(server.data().length, 5);
    });
  });

  test('keys pressed while an input method is composing are left to it', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      const cdp = await page.context().newCDPSession(page);
      await page.click('[data-action="open-create"]');
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      const seen = [];
      await page.exposeFunction('noteKey', (k) => seen.push(k));
      await page.evaluate(() =>
        window.addEventListener('keydown', (e) => e.key !== 'Control' && window.noteKey(`${e.key}:${e.isComposing}`), true),
      );

      await cdp.send('Input.imeSetComposition', { text: 'へんかん', selectionStart: 4, selectionEnd: 4 });
      await page.keyboard.press('Escape');
      await page.keyboard.press('Control+Enter');
      assert.deepEqual(seen.slice(0, 2), ['Escape:true', 'Enter:true']);
      assert.equal(await page.locator('.modal').count(), 1);
      assert.equal(await page.locator('.form-error').count(), 0);

      await cdp.send('Input.insertText', { text: '変換' }); // the conversion is confirmed
      assert.equal(await page.inputValue('#snippet-title-input'), '変換');
      await page.focus('#snippet-body-input');
      await cdp.send('Input.imeSetComposition', { text: 'ほんぶん', selectionStart: 4, selectionEnd: 4 });
      await page.keyboard.press('Control+Enter');
      await cdp.send('Input.insertText', { text: '本文' });
      assert.equal(await page.locator('.modal').count(), 1);
      await page.keyboard.press('Control+Enter');
      await waitToast(page, '「変換」を追加しました');
      assert.deepEqual([server.data()[4].title, server.data()[4].body], ['変換', '本文']);

      await page.click('.brand-title');
      await cdp.send('Input.imeSetComposition', { text: 'k', selectionStart: 1, selectionEnd: 1 }).catch(() => {});
      await page.evaluate(() => document.activeElement.blur());
      await page.evaluate(() =>
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, keyCode: 229, cancelable: true })),
      );
      assert.notEqual(await page.evaluate(() => document.activeElement.id), 'search-input');
    });
  });
});

describe('export and import', () => {
  test('export: cancelled shows nothing; written shows the count; the file is a dated document', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      await server.queueDialog('');
      await page.click('[data-action="export"]');
      await settled(page);
      assert.equal(await page.locator('.toast').count(), 0);

      const target = join(server.home, 'out.json');
      await server.queueDialog(target);
      await page.click('[data-action="export"] svg');
      await waitToast(page, '4件の定型文をエクスポートしました');
      const doc = JSON.parse(readFileSync(target, 'utf8'));
      assert.match(doc.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      assert.deepEqual(doc.snippets, server.data());

      await server.queueDialog(join(server.home, 'missing-folder', 'out.json'));
      await page.click('[data-action="export"]');
      await page.waitForSelector('.toast.error');
      assert.match((await lastToast(page))[1], /^エクスポートに失敗しました: ファイルの書き出しに失敗しました: \S/);
    });
  });

  test('import: cancel, merge summary, replace, and a file that is not JSON', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      const file = (name, value) => {
        const path = join(server.home, name);
        writeFileSync(path, typeof value === 'string' ? value : JSON.stringify(value));
        return path;
      };
      const importWith = async (path, mode) => {
        if (path !== undefined) await server.queueDialog(path);
        await page.click('[data-action="open-import"]');
        await page.click(`[data-action="import-${mode}"] .import-option-title`);
      };

      await importWith('', 'merge');
      await settled(page);
      assert.equal(await page.locator('#modal-root > *').count(), 0);
      assert.equal(await page.locator('.toast').count(), 0);
      assert.equal(server.data().length, 4);

      const merge = file('merge.json', [
        { title: '新1', body: '本文1' },
        { id: 'b', title: 'B改', body: 'B本文' },
        { title: 'A件名', body: 'A本文' }, // same text as a: skipped
        { title: '  ', body: 'x' }, // blank title: skipped
        { title: '新2', body: '本文2' },
      ]);
      await importWith(merge, 'merge');
      await waitToast(page, 'インポート完了: 追加2件 / 更新1件 / スキップ2件');
      assert.deepEqual(server.data().map((s) => s.title), ['A件名', 'B改', 'C件名', 'D件名', '新1', '新2']);
      assert.deepEqual(await texts(page, '.card-title'), ['A件名', 'B改', 'C件名', 'D件名', '新1', '新2']);

      const replace = file('replace.json', { version: 1, snippets: [{ id: 'r', title: 'だけ', body: '残る', favorite: true }] });
      await importWith(replace, 'replace');
      await waitToast(page, 'インポート完了: 1件で置き換えました');
      assert.deepEqual(dataIds(server), ['r']);
      assert.deepEqual(await shownIds(page), ['r']);
      assert.equal(await page.textContent('#count-fav'), '1');

      const before = server.dataText();
      await importWith(file('bad.json', '{"snippets": ['), 'merge');
      await page.waitForSelector('.toast.error');
      assert.match((await lastToast(page))[1], /^インポートに失敗しました: JSON形式が正しくありません: \S/);
      assert.equal(server.dataText(), before);
      assert.deepEqual(await shownIds(page), ['r']);
    });
  });
});

// Drags the card `from` by its handle onto the given half of card `to` (or into the gap just
// below it) and returns the marker classes seen on `to` just before the drop.
async function drag(page, from, to, half, { drop = true } = {}) {
  const handle = await page.locator(`${cardSel(from)} .drag-handle`).boundingBox();
  const target = await page.locator(cardSel(to)).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  const y = half === 'gap below' ? target.y + target.height + 4 : target.y + target.height * (half === 'top' ? 0.25 : 0.75);
  await page.mouse.move(target.x + target.width / 2, y, { steps: 8 });
  await page.mouse.move(target.x + target.width / 2 + 3, y, { steps: 2 });
  const marker = await page.getAttribute(cardSel(to), 'class');
  const dragging = await page.getAttribute(cardSel(from), 'class');
  if (drop) await page.mouse.up();
  return { marker, dragging };
}

describe('reordering', () => {
  test('drag and drop: the insertion cases, stored as shown', async () => {
    const cases = [
      ['a', 'c', 'bottom', 'snippet-card drag-over-bottom', ['b', 'c', 'a', 'd']],
      ['a', 'c', 'top', 'snippet-card drag-over-top', ['b', 'a', 'c', 'd']],
      ['d', 'b', 'top', 'snippet-card drag-over-top', ['a', 'd', 'b', 'c']],
      ['a', 'b', 'top', 'snippet-card drag-over-top', ['a', 'b', 'c', 'd']], // the facing half: same order, still sent
      ['a', 'c', 'gap below', 'snippet-card drag-over-bottom', ['b', 'c', 'a', 'd']], // between two cards: the nearer one
    ];
    for (const [from, to, half, wantMarker, want] of cases) {
      await withPage({ data: four() }, async ({ page, server, bridgeCalls }) => {
        const { marker, dragging } = await drag(page, from, to, half);
        assert.equal(marker, wantMarker, `${from} on ${half} of ${to}`);
        assert.equal(dragging, 'snippet-card dragging');
        await page.waitForFunction(() => !document.querySelector('.dragging'));
        await settled(page);
        assert.deepEqual(bridgeCalls.filter((c) => c === 'ReorderSnippets').length, 1);
        assert.deepEqual(await shownIds(page), want);
        assert.deepEqual(dataIds(server), want);
        assert.deepEqual(server.data().map((s) => s.order), [0, 1, 2, 3]);
        assert.equal(await page.locator('.drag-over-top, .drag-over-bottom').count(), 0);
      });
    }
  });

  test('moves by button, group limits while pinned, a drop on itself, and a refused save', async () => {
    const data = [
      record({ id: 'f1', title: 'F1', body: 'x', favorite: true, order: 0 }),
      record({ id: 'n1', title: 'N1', body: 'x', order: 1 }),
      record({ id: 'f2', title: 'F2', body: 'x', favorite: true, order: 2 }),
      record({ id: 'n2', title: 'N2', body: 'x', order: 3 }),
    ];
    await withPage({ data }, async ({ page, server, bridgeCalls }) => {
      assert.deepEqual(await shownIds(page), ['f1', 'f2', 'n1', 'n2']);
      assert.deepEqual(
        await page.$$eval('[data-action="move-down"]', (bs) => bs.map((b) => b.disabled)),
        [false, true, false, true],
      );
      await page.click(`${cardSel('n1')} [data-action="move-down"]`);
      await page.waitForFunction(() => document.querySelector('.snippet-card:last-child').dataset.id === 'n1');
      // The pinned order is what is stored: favourites first.
      assert.deepEqual(dataIds(server), ['f1', 'f2', 'n2', 'n1']);

      // A favourite over a non-favourite: no marker, no drop.
      const calls = bridgeCalls.length;
      const { marker } = await drag(page, 'f2', 'n2', 'top');
      assert.equal(marker, 'snippet-card');
      const { marker: self } = await drag(page, 'f2', 'f2', 'bottom');
      assert.equal(self, 'snippet-card favorite dragging');
      await settled(page);
      assert.equal(bridgeCalls.length, calls);

      // Favourites tab: the favourites among themselves, stored before the rest.
      await page.click('#tab-favorites');
      await drag(page, 'f2', 'f1', 'top');
      await page.waitForFunction(() => document.querySelector('.snippet-card').dataset.id === 'f2');
      assert.deepEqual(dataIds(server), ['f2', 'f1', 'n2', 'n1']);
      await page.click('#tab-all');

      const before = server.dataText();
      server.breakSaves();
      await page.click(`${cardSel('n1')} [data-action="move-up"] svg`);
      await page.waitForSelector('.toast.error');
      assert.match((await lastToast(page))[1], /^並び替えに失敗しました: 保存フォルダの作成に失敗しました: \S/);
      assert.deepEqual(await shownIds(page), ['f2', 'f1', 'n2', 'n1']);
      assert.equal(server.dataText(), before);
      server.mendSaves();
    });
  });

  test('a redraw during a drag leaves no card marked once the drag ends', async () => {
    await withPage({ data: four(), clock: true }, async ({ page, server }) => {
      await page.click(`${cardSel('d')} .btn-copy`);
      await page.waitForSelector('.copied-flash');
      const before = server.dataText();
      await drag(page, 'a', 'c', 'bottom', { drop: false });
      await page.clock.runFor(1500); // the copied look ends mid-drag
      assert.equal(await page.getAttribute(cardSel('a'), 'class'), 'snippet-card dragging');
      await page.mouse.move(480, 710, { steps: 5 }); // over the footer, no card
      await page.mouse.up();
      await page.waitForFunction(() => !document.querySelector('.dragging, .drag-over-top, .drag-over-bottom'));
      await settled(page);
      assert.deepEqual(await shownIds(page), ['a', 'b', 'c', 'd']);
      assert.equal(server.dataText(), before);
    });
  });

  test('text dragged in from outside is not taken by the cards', async () => {
    await withPage({ data: four() }, async ({ page, server, bridgeCalls }) => {
      const before = server.dataText();
      await page.evaluate(() => {
        const field = document.createElement('input');
        field.id = 'outside';
        field.value = '外からの文字';
        document.querySelector('.app-footer').append(field);
      });
      await page.locator('#outside').selectText();
      const box = await page.locator('#outside').boundingBox();
      const target = await page.locator(cardSel('b')).boundingBox();
      await page.mouse.move(box.x + 10, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(target.x + 200, target.y + target.height * 0.75, { steps: 10 });
      assert.equal(await page.getAttribute(cardSel('b'), 'class'), 'snippet-card');
      await page.mouse.up();
      await settled(page);
      assert.equal(bridgeCalls.includes('ReorderSnippets'), false);
      assert.deepEqual(await shownIds(page), ['a', 'b', 'c', 'd']);
      assert.equal(server.dataText(), before);
    });
  });
});

describe('hostile texts', () => {
  const kHostile = [
    '<img src=x onerror="window.__pwned=1">',
    '"><svg onload="window.__pwned=1">',
    '</textarea><b>太字</b>',
    `'単' "双" \`逆\``,
    '&amp; &lt;i&gt; &#39;',
  ];

  // Nothing of the page beyond its own icons is an image, script or vector drawing.
  const injected = (page) =>
    page.evaluate(() => ({
      elements: document.querySelectorAll('#app img, #app script, #app b, #app i, #app svg:not(.icon)').length,
      ran: window.__pwned ?? null,
    }));

  test('imported ids, titles and bodies are shown as text in cards, dialogs and notifications', async () => {
    await withPage({ data: four() }, async ({ page, server }) => {
      const path = join(server.home, 'hostile.json');
      writeFileSync(path, JSON.stringify(kHostile.map((t, i) => ({ id: `${t}#${i}`, title: t, body: `${t}\n本文` }))));
      await server.queueDialog(path);
      await page.click('[data-action="open-import"]');
      await page.click('[data-action="import-replace"]');
      await waitToast(page, 'インポート完了: 5件で置き換えました');
      assert.deepEqual(await texts(page, '.card-title'), kHostile);
      assert.deepEqual(await shownIds(page), kHostile.map((t, i) => `${t}#${i}`));
      assert.deepEqual(await texts(page, '.card-text'), kHostile.map((t) => `${t}\n本文`));
      assert.deepEqual(dataIds(server), kHostile.map((t, i) => `${t}#${i}`));
      assert.deepEqual(await injected(page), { elements: 0, ran: null });

      for (const [i, text] of kHostile.entries()) {
        // JSON string escapes are CSS string escapes too.
        const card = `.snippet-card[data-id=${JSON.stringify(`${text}#${i}`)}]`;
        await page.click(`${card} .btn-copy`);
        await waitToast(page, `「${text}」をコピーしました`);
        assert.equal(await server.clipboard(), `${text}\n本文`);
        await page.click(`${card} [data-action="favorite"]`);
        await page.waitForSelector(`${card}.favorite`);

        await page.click(`${card} [data-action="edit"]`);
        assert.equal(await page.inputValue('#snippet-title-input'), text);
        assert.equal(await page.inputValue('#snippet-body-input'), `${text}\n本文`);
        await page.keyboard.press('Escape');
        await page.click(`${card} [data-action="delete"]`);
        assert.equal(await page.textContent('.delete-target-box'), text);
        if (i === 0) await screenshot(page, 'hostile-delete');
        await page.keyboard.press('Escape');
        await page.fill('#search-input', `${text}該当なし`);
        assert.equal(await page.textContent('.empty-desc'), `検索キーワード「${text}該当なし」を変更するか、クリアしてください。`);
        await page.fill('#search-input', '');
        assert.deepEqual(await injected(page), { elements: 0, ran: null }, text);
      }
      assert.ok(server.data().every((s) => s.useCount === 1 && s.favorite === true));
      assert.ok(readFileSync(server.dataPath, 'utf8').includes('\\u003cimg src=x onerror='));
    });
  });

  test('typed into the editor, they are stored and shown exactly', async () => {
    await withPage({ data: [] }, async ({ page, server }) => {
      for (const text of kHostile) {
        await page.click('.app-header [data-action="open-create"]');
        await page.fill('#snippet-title-input', text);
        await page.fill('#snippet-body-input', text);
        await page.click('[data-action="save-modal"]');
        await waitToast(page, `「${text}」を追加しました`);
      }
      assert.deepEqual(await texts(page, '.card-title'), kHostile);
      assert.deepEqual(server.data().map((s) => [s.title, s.body]), kHostile.map((t) => [t, t]));
      // A service message carrying markup stays text inside the editor.
      await page.click('.app-header [data-action="open-create"]');
      await page.route('**/bridge/CreateSnippet', (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: kHostile[0] }) }),
      );
      await page.fill('#snippet-title-input', 'x');
      await page.fill('#snippet-body-input', 'y');
      await page.click('[data-action="save-modal"]');
      await page.waitForSelector('.form-error');
      assert.equal(await page.textContent('.form-error'), kHostile[0]);
      assert.deepEqual(await injected(page), { elements: 0, ran: null });
      assert.equal(existsSync(server.dataPath), true);
    });
  });
});
