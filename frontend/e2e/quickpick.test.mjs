// Browser tests of the quick pick's page: the box has the focus, the favourites and the most used
// come first, typing ranks the results, and the keys (arrows, Enter, Alt+digit, a plain digit in
// an empty box, Tab) copy the right body, while an input method that is composing keeps its keys.
import assert from 'node:assert/strict';
import { test, startServer, openOwnPage, record, screenshot } from './harness.mjs';

const data = [
  record({ id: 'thanks', title: 'お礼', body: 'ありがとうございます。\n引き続きよろしくお願いします。', order: 0 }),
  record({ id: 'ok', title: '了解しました', body: '了解しました。対応します。', useCount: 5, order: 1 }),
  record({ id: 'date', title: '定例の連絡', body: '{日付}の定例は中止です', favorite: true, order: 2 }),
  record({ id: 'shiryo', title: '資料送付', body: '資料をお送りします。', useCount: 2, order: 3 }),
  record({ id: 'code', title: 'JSONの例', body: '{"a": 1} と {{日付}} と {名前}', useCount: 1, order: 4 }),
  record({ id: 'inside', title: '会議資料', body: '添付の通りです', useCount: 9, order: 5 }),
  ...['日程調整', '遅刻の連絡', '休暇の連絡', '会議室の予約'].map((title, i) => record({ id: `more${i}`, title, body: `${title}についてです`, order: 6 + i })),
];

async function withQuickPick(body) {
  const server = await startServer({ data });
  const { page, close, problems } = await openOwnPage(server.url + '#quick', { width: 480, height: 360 });
  try {
    await page.waitForSelector('.qp-item');
    await body({ page, server });
    if (problems.length > 0) throw new Error(`the page reported errors: ${problems.join('; ')}`);
  } finally {
    await close();
    await server.stop();
  }
}

const titles = (page) => page.$$eval('.qp-item .qp-title', (els) => els.map((el) => [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent).join('')));
const copiedIs = async (page, server, body) => {
  await page.waitForFunction(() => /をコピーしました$/.test(document.querySelector('.qp-foot').textContent));
  assert.equal(await server.clipboard(), body);
};

test('an empty box: focus in it, favourites first then the most used, numbered, placeholders marked', async () => {
  await withQuickPick(async ({ page }) => {
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qp-input');
    // Ten records, nine shown, every one inside the window.
    assert.deepEqual(await titles(page), ['定例の連絡', '会議資料', '了解しました', '資料送付', 'JSONの例', 'お礼', '日程調整', '遅刻の連絡', '休暇の連絡']);
    assert.deepEqual(await page.$$eval('.qp-num', (els) => els.map((el) => el.textContent)), ['1', '2', '3', '4', '5', '6', '7', '8', '9']);
    assert.ok(await page.$eval('.qp-item[data-index="8"]', (el) => el.getBoundingClientRect().bottom <= document.querySelector('.qp-foot').getBoundingClientRect().top));
    // Only a known name in single braces is a placeholder: JSON, doubled braces and other words are not.
    assert.deepEqual(await page.$$eval('.qp-item', (els) => els.filter((el) => el.querySelector('.qp-mark')).map((el) => el.dataset.index)), ['0']);
    // The start of the body, its line breaks as spaces.
    assert.equal(await page.textContent('.qp-item[data-index="5"] .qp-body'), 'ありがとうございます。 引き続きよろしくお願いします。');
    assert.equal(await page.getAttribute('#qp-input', 'aria-activedescendant'), 'qp-item-0');
    await screenshot(page, 'quick-pick-empty');
  });
});

test('typing ranks by the title first; Alt+digit and a plain digit in an empty box copy that result', async () => {
  await withQuickPick(async ({ page, server }) => {
    await page.keyboard.type('資料');
    await page.waitForFunction(() => document.querySelectorAll('.qp-item').length === 2);
    // A title starting with the query beats one holding it, though that one is used more.
    assert.deepEqual(await titles(page), ['資料送付', '会議資料']);
    await screenshot(page, 'quick-pick-query');
    await page.keyboard.press('Alt+2');
    await copiedIs(page, server, '添付の通りです');
    // A digit typed into a box with text is text.
    await page.keyboard.press('3');
    assert.equal(await page.inputValue('#qp-input'), '資料3');
    await page.fill('#qp-input', '');
    await page.waitForFunction(() => document.querySelectorAll('.qp-item').length === 9);
    await page.keyboard.press('3');
    await copiedIs(page, server, '了解しました。対応します。');
    assert.equal(await page.inputValue('#qp-input'), '');
    // Romaji finds kana in the body; a digit past the results copies nothing.
    await page.keyboard.type('arigatou');
    await page.waitForFunction(() => document.querySelectorAll('.qp-item').length === 1);
    await page.keyboard.press('Alt+5');
    assert.equal(await server.clipboard(), '了解しました。対応します。');
  });
});

test('the arrows move the mark round, Enter copies it, Tab reaches the results', async () => {
  await withQuickPick(async ({ page, server }) => {
    await page.keyboard.press('ArrowUp');  // from the first round to the last
    assert.equal(await page.getAttribute('#qp-input', 'aria-activedescendant'), 'qp-item-8');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.getAttribute('.qp-item.marked', 'data-index'), '1');
    await page.keyboard.press('Enter');
    await copiedIs(page, server, '添付の通りです');
    // Tab goes to the marked result, the arrows then move the focus with the mark.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qp-item-1');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'qp-item-2');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.qp-foot').textContent === '「了解しました」をコピーしました');
    assert.equal(await server.clipboard(), '了解しました。対応します。');
  });
});

test('while an input method composes, Enter, the arrows, Escape and digits are its own', async () => {
  await withQuickPick(async ({ page, server }) => {
    const before = await server.clipboard();
    for (const [key, code] of [['Enter', 'Enter'], ['ArrowDown', 'ArrowDown'], ['1', 'Digit1'], ['Escape', 'Escape']]) {
      const taken = await page.evaluate(([k, c]) => {
        const e = new KeyboardEvent('keydown', { key: k, code: c, isComposing: true, bubbles: true, cancelable: true });
        document.getElementById('qp-input').dispatchEvent(e);
        return e.defaultPrevented;
      }, [key, code]);
      assert.equal(taken, false, key);
    }
    // Composed text goes into the box untouched and filters as it is typed.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'しりょう', selectionStart: 4, selectionEnd: 4 });
    await cdp.send('Input.insertText', { text: '資料' });
    await page.waitForFunction(() => document.querySelectorAll('.qp-item').length === 2);
    assert.equal(await page.inputValue('#qp-input'), '資料');
    assert.equal(await page.getAttribute('.qp-item.marked', 'data-index'), '0');
    assert.equal(await server.clipboard(), before);
  });
});
