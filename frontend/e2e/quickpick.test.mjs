// Browser tests of the quick pick's page: the box has the focus, the favourites and the most used
// come first, typing ranks the results, and the keys (arrows, Enter, Alt+digit, a plain digit in
// an empty box, Tab) copy the right body, while an input method that is composing keeps its keys.
// A result with fill-in fields asks for their values in the pick itself.
import assert from 'node:assert/strict';
import { test, startServer, openOwnPage, record, screenshot, transport } from './harness.mjs';

const data = [
  record({ id: 'thanks', title: 'お礼', body: 'ありがとうございます。\n引き続きよろしくお願いします。', order: 0 }),
  record({ id: 'ok', title: '了解しました', body: '了解しました。対応します。', useCount: 5, order: 1 }),
  record({ id: 'date', title: '定例の連絡', body: '{日付}の定例は中止です', favorite: true, order: 2 }),
  record({ id: 'shiryo', title: '資料送付', body: '資料をお送りします。', useCount: 2, order: 3 }),
  record({ id: 'code', title: 'JSONの例', body: '{"a": 1} と {{日付}} と {名前}', useCount: 1, order: 4 }),
  record({ id: 'inside', title: '会議資料', body: '添付の通りです', useCount: 9, order: 5 }),
  ...['日程調整', '遅刻の連絡', '休暇の連絡', '会議室の予約'].map((title, i) => record({ id: `more${i}`, title, body: `${title}についてです`, order: 6 + i })),
];

async function withQuickPick(body, records = data) {
  const server = await startServer({ data: records });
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

// Fill-in fields: the favourite asks for two labels (one of them twice), the other copies at once.
const kAsk = '{入力:名前}様\n{入力:件名}の件、{入力:名前}様にご確認ください。{日付:yyyy}';
const fillData = [
  record({ id: 'ask', title: '確認依頼', body: kAsk, favorite: true, order: 0 }),
  record({ id: 'plain', title: '了解', body: '了解です', useCount: 3, order: 1 }),
  record({ id: 'other', title: '確認済み', body: '確認しました', useCount: 1, order: 2 }),
];
const useCount = (server, id) => server.data().find((s) => s.id === id).useCount ?? 0;
const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset.action || '');
const formShown = (page) => page.waitForSelector('.qp-fill #fill-in-0');
const formGone = (page) => page.waitForSelector('.qp-fill', { state: 'detached' });
const year = String(new Date().getFullYear());

test('a result with fill-in fields asks in the pick: each label once, Tab round, Enter copies, last values offered', async () => {
  await withQuickPick(async ({ page, server }) => {
    await page.keyboard.press('1');
    await formShown(page);
    assert.equal(await focused(page), 'fill-in-0');
    assert.deepEqual(await page.locator('.qp-fill label.field-label').allTextContents(), ['名前', '件名']);
    // The preview follows the typing: the date filled in by the service, an empty field by its label.
    const preview = () => page.textContent('.qp-fill .placeholder-preview');
    await page.waitForSelector('.qp-fill .placeholder-preview');
    assert.equal(await preview(), `［名前］様\n［件名］の件、［名前］様にご確認ください。${year}`);
    assert.equal(await page.isVisible('#qp-results'), false, 'the fields stand in the results\' place');
    assert.equal(await page.isVisible('#qp-input'), false);
    assert.equal(useCount(server, 'ask'), 0, 'nothing is counted before the values');
    await page.keyboard.type('佐藤');
    assert.equal(await preview(), `佐藤様\n［件名］の件、佐藤様にご確認ください。${year}`);
    // Tab goes round the form's controls, both ways, and never leaves it.
    const walk = [];
    for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      walk.push(await focused(page));
    }
    assert.deepEqual(walk, ['fill-in-1', 'qp-fill-back', 'qp-fill-copy', 'fill-in-0', 'qp-fill-copy']);
    await page.focus('#fill-in-1');
    await page.keyboard.type('見積');
    // Digits and Alt+digits are text here, not results.
    await page.keyboard.press('Alt+2');
    await page.keyboard.type('2');
    await screenshot(page, 'quick-pick-fill-in');
    await page.keyboard.press('Enter');
    await formGone(page);
    await copiedIs(page, server, `佐藤様\n見積2の件、佐藤様にご確認ください。${year}`);
    assert.equal(useCount(server, 'ask'), 1);
    assert.equal(useCount(server, 'plain'), 3);
    assert.equal(server.data().find((s) => s.id === 'ask').body, kAsk, 'the stored body is unchanged');
    assert.equal(await focused(page), 'qp-input');

    // Asked again: the values used last are offered, the first one selected to be typed over.
    await page.keyboard.press('Alt+1');
    await formShown(page);
    assert.equal(await page.inputValue('#fill-in-0'), '佐藤');
    assert.equal(await page.inputValue('#fill-in-1'), '見積2');
    await page.keyboard.type('鈴木');
    await page.click('[data-action="qp-fill-copy"]');
    await formGone(page);
    await page.waitForFunction(() => document.querySelector('.qp-foot').textContent === '「確認依頼」をコピーしました');
    assert.equal(await server.clipboard(), `鈴木様\n見積2の件、鈴木様にご確認ください。${year}`);
    assert.equal(useCount(server, 'ask'), 2);
  }, fillData);
});

test('Escape in the form goes back to the results as they were, a second Escape closes; no fill-ins copies at once', async () => {
  await withQuickPick(async ({ page, server }) => {
    await page.evaluate(() => {
      window.closedTimes = 0;
      window.close = () => { window.closedTimes += 1; };
    });
    const before = await server.clipboard();
    await page.keyboard.type('確認');
    await page.waitForFunction(() => document.querySelectorAll('.qp-item').length === 2);
    await page.keyboard.press('Enter');
    await formShown(page);
    await page.keyboard.type('佐藤');
    await page.keyboard.press('Escape');
    await formGone(page);
    assert.equal(await focused(page), 'qp-input');
    assert.equal(await page.inputValue('#qp-input'), '確認', 'the box keeps its text');
    assert.equal(await page.evaluate(() => window.closedTimes), 0, 'the first Escape does not close the pick');
    assert.equal(await server.clipboard(), before);
    assert.equal(useCount(server, 'ask'), 0);

    // From a result reached by Tab, the way back leads to that result.
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'qp-item-0');
    await page.keyboard.press('Enter');
    await formShown(page);
    await page.click('[data-action="qp-fill-back"]');
    await formGone(page);
    assert.equal(await focused(page), 'qp-item-0');
    await page.focus('#qp-input');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => window.closedTimes), 1);

    // A result without fill-in fields copies at once and the pick closes.
    await page.keyboard.press('Alt+2');
    await copiedIs(page, server, '確認しました');
    assert.equal(await page.locator('.qp-fill').count(), 0);
    assert.equal(await page.evaluate(() => window.closedTimes), 2);
  }, fillData);
});

test('with nothing to show, the pick says what to do: add snippets in the main window, or search for other words', async () => {
  await withQuickPick(async ({ page }) => {
    await page.keyboard.type('zzzq');
    await page.waitForSelector('.qp-empty');
    assert.equal(await page.textContent('.qp-empty'), '見つかりませんでした別のキーワードで検索してください');
  });
  const server = await startServer({ data: [] });
  const { page, close } = await openOwnPage(server.url + '#quick', { width: 480, height: 360 });
  try {
    await page.waitForFunction(() => document.querySelector('.qp-empty')?.textContent.startsWith('定型文がまだありません'));
    assert.equal(await page.textContent('.qp-empty'), '定型文がまだありませんメインウィンドウの「新規追加」から登録できます');
    await screenshot(page, 'quick-pick-empty-collection');
  } finally {
    await close();
    await server.stop();
  }
});

test('a form opened by Alt+digit leaves the mark on its result: Escape, then Enter asks for the same one', async () => {
  const twoForms = [
    record({ id: 'first', title: '宛名つき', body: '{入力:宛名}様', favorite: true, order: 0 }),
    record({ id: 'second', title: '件名つき', body: '{入力:件名}の件', order: 1 }),
  ];
  await withQuickPick(async ({ page }) => {
    await page.keyboard.press('Alt+2');
    await formShown(page);
    assert.deepEqual(await page.locator('.qp-fill label.field-label').allTextContents(), ['件名']);
    await page.keyboard.press('Escape');
    await formGone(page);
    assert.equal(await page.getAttribute('#qp-item-1', 'aria-selected'), 'true');
    assert.equal(await page.getAttribute('#qp-input', 'aria-activedescendant'), 'qp-item-1');
    await page.keyboard.press('Enter');
    await formShown(page);
    assert.deepEqual(await page.locator('.qp-fill label.field-label').allTextContents(), ['件名']);
  }, twoForms);
});

test('Enter while an input method composes never copies; a failed copy keeps the form and its values', async () => {
  await withQuickPick(async ({ page, server }) => {
    await page.keyboard.press('1');
    await formShown(page);
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', { text: 'さとう', selectionStart: 3, selectionEnd: 3 });
    await page.keyboard.press('Enter');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.qp-fill').count(), 1, 'the form stays');
    assert.equal(useCount(server, 'ask'), 0);
    await cdp.send('Input.insertText', { text: '佐藤' });
    assert.equal(await page.inputValue('#fill-in-0'), '佐藤');
    await server.failClipboard();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.qp-fill .form-error');
    assert.match(await page.textContent('.qp-fill .form-error'), /^コピーに失敗しました: /);
    assert.equal(await page.inputValue('#fill-in-0'), '佐藤');
    assert.equal(useCount(server, 'ask'), 0);
    await page.keyboard.press('Enter');
    await formGone(page);
    await copiedIs(page, server, `佐藤様\nの件、佐藤様にご確認ください。${year}`);
  }, fillData);
});

test('with placeholders turned off in the main window since the pick was drawn, a body with fields copies as stored', async () => {
  await withQuickPick(async ({ page, server }) => {
    // What the settings do in the main window: the service is told, the stored preferences change.
    // (The call goes as the main window's would, over the transport under test.)
    await page.evaluate(async (kind) => {
      const prefs = { globalKey: '', closeToTray: false, afterCopy: 'none', keyOpens: 'quick', restoreClipboard: false, placeholders: false };
      localStorage.setItem('orvask:shell:v1', JSON.stringify(prefs));
      const headers = { 'Content-Type': 'application/json', ...(kind === 'webview2' ? { 'x-orvask-transport': 'webview2' } : {}) };
      await fetch('/bridge/SetShellPreferences', { method: 'POST', headers, body: JSON.stringify([prefs]) });
      window.dispatchEvent(new Event('orvask:summon'));
    }, transport);
    await page.keyboard.press('1');
    await copiedIs(page, server, kAsk);
    assert.equal(await page.locator('.qp-fill').count(), 0);
  }, fillData);
});
