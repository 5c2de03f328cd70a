// Browser tests of what a screen reader is given, read from the accessibility tree (the ARIA
// snapshot), one pattern each: the notifications' live region, the dialogs' names, the filter as
// tabs, the cards and their buttons, and the search box.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, record, cardSel } from './harness.mjs';

const two = () => [
  record({ id: 'a', title: 'A件名', body: 'A本文', favorite: true, order: 0 }),
  record({ id: 'b', title: 'B件名', body: 'B本文', order: 1 }),
];

const tree = (page, selector) => page.locator(selector).ariaSnapshot();
const lines = (...l) => l.join('\n');

describe('the accessibility tree', () => {
  test('notifications are read from a live region, also while a dialog is open', async () => {
    await withLoadedPage({ data: two() }, async ({ page }) => {
      assert.equal(await page.getAttribute('#toast-root', 'aria-live'), 'polite');
      await page.click(`${cardSel('b')} .btn-copy`);
      await page.waitForSelector('.toast');
      assert.equal(await tree(page, '#toast-root'), '- status "通知": 「B件名」をコピーしました');
      // A delete's notification offers its undo; it stays in the tree behind the next dialog.
      await page.click(`${cardSel('b')} [data-action="delete"]`);
      await page.click('[data-action="confirm-delete"]');
      await page.waitForSelector('.toast-action');
      await page.click('.app-header [data-action="open-create"]');
      const shown = await tree(page, '#toast-root');
      assert.match(shown, /^- status "通知":\n/);
      assert.match(shown, /「B件名」を削除しました/);
    });
  });

  test('each dialog is named by its title', async () => {
    await withLoadedPage({ data: two() }, async ({ page }) => {
      const kDialogs = [
        ['.app-header [data-action="open-create"]', '定型文を新規追加'],
        [`${cardSel('a')} [data-action="edit"]`, '定型文を編集'],
        [`${cardSel('a')} [data-action="delete"]`, '定型文を削除しますか？'],
        ['[data-action="open-import"]', 'JSON インポート方法を選択'],
        ['[data-action="open-settings"]', '設定'],
      ];
      for (const [opener, name] of kDialogs) {
        await page.click(opener);
        await page.waitForSelector('#modal-root [role="dialog"]');
        const first = (await tree(page, '#modal-root')).split('\n')[0];
        assert.equal(first, `- dialog "${name}":`, opener);
        await page.keyboard.press('Escape');
        await page.waitForSelector('#modal-root [role="dialog"]', { state: 'detached' });
      }
    });
  });

  test('the filter is a tab list: the selected tab, its panel, and the arrows', async () => {
    await withLoadedPage({ data: two() }, async ({ page }) => {
      assert.equal(await tree(page, '.segmented'), lines(
        '- tablist "表示する定型文":',
        '  - tab "すべて 2" [selected]',
        '  - tab "お気に入り 1"'));
      assert.match(await tree(page, '#list-root'), /^- tabpanel "すべて 2":/);
      await page.focus('#tab-all');
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.activeElement?.id === 'tab-favorites');
      assert.equal(await tree(page, '.segmented'), lines(
        '- tablist "表示する定型文":',
        '  - tab "すべて 2"',
        '  - tab "お気に入り 1" [selected]'));
      assert.match(await tree(page, '#list-root'), /^- tabpanel "お気に入り 1":/);
      // Only the selected tab is on the Tab key's road.
      assert.deepEqual(await page.$$eval('[role="tab"]', (tabs) => tabs.map((t) => t.tabIndex)), [-1, 0]);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.activeElement?.id === 'tab-all');
      assert.equal(await page.locator('.snippet-card').count(), 2);
    });
  });

  test('a card is named by its title, its buttons by their snippet, the star says whether it is pressed', async () => {
    await withLoadedPage({ data: two() }, async ({ page }) => {
      const card = (id, title, { favorite, count = '0回使用 未使用', copy = `button "「${title}」をコピー": コピー` }) => lines(
        `- article "${title}":`,
        `  - button "「${title}」を上へ移動" [disabled]`,
        `  - button "「${title}」を下へ移動" [disabled]`,
        `  - heading "${title}" [level=3]`,
        `  - paragraph: ${title.replace('件名', '本文')}`,
        `  - text: ${count}`,
        `  - ${copy}`,
        `  - button "「${title}」をお気に入りに登録"${favorite ? ' [pressed]' : ''}`,
        `  - button "「${title}」を編集"`,
        `  - button "「${title}」を削除"`);
      assert.equal(await tree(page, cardSel('a')), card('a', 'A件名', { favorite: true }));
      assert.equal(await tree(page, cardSel('b')), card('b', 'B件名', { favorite: false }));
      await page.click(`${cardSel('b')} [data-action="favorite"]`);
      await page.waitForSelector(`${cardSel('b')} [aria-pressed="true"]`);
      // The card reached by ↓ has the focus under its own name.
      await page.focus('#search-input');
      await page.keyboard.press('ArrowDown');
      const focused = await page.evaluate(() => {
        const a = document.activeElement;
        return [a.dataset.id, a.getAttribute('aria-label')];
      });
      assert.deepEqual(focused, ['a', 'A件名']);
      assert.match(await tree(page, cardSel('b')), /- button "「B件名」をお気に入りに登録" \[pressed\]/);
    });
  });

  test('the search box is a search landmark with a label of its own', async () => {
    await withLoadedPage({ data: two() }, async ({ page }) => {
      assert.equal(await tree(page, '.search-box'), lines(
        '- search:',
        '  - textbox "キーワードで絞り込み":',
        '    - /placeholder: キーワードで絞り込み...'));
    });
  });
});
