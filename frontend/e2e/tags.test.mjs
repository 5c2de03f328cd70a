// Browser tests of tags and readings: the tag bar and its filter, search by tag and by reading,
// the editor's tag field and the reading taken from the input method, renaming and removing a
// tag with its undo.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { withLoadedPage, screenshot, cardSel, record } from './harness.mjs';

const tagged = () => [
  { ...record({ id: 'ack', title: '承知いたしました', body: '承知いたしました。確認します。', favorite: true, order: 0 }),
    tags: ['社内', 'Slack'], reading: 'しょうちいたしました' },
  { ...record({ id: 'mail', title: 'ご連絡', body: 'ご連絡ありがとうございます。', order: 1 }), tags: ['メール'] },
  { ...record({ id: 'thanks', title: 'お礼', body: '助かりました！', order: 2 }), tags: ['slack'] },
  record({ id: 'plain', title: '一時離席', body: '少々席を外します。', order: 3 }),
];

const shownIds = (page) =>
  page.$$eval('.snippet-card', (cards) => cards.map((c) => c.dataset.id));
const bar = (page) =>
  page.$$eval('#tag-bar .tag-chip', (chips) =>
    chips.map((c) => `${c.querySelector('.tag-name').textContent}:${c.querySelector('.tag-count').textContent}${c.classList.contains('active') ? '*' : ''}`));
const chip = (page, name) => page.locator('#tag-bar .tag-chip', { hasText: name });
const waitShown = (page, ids) =>
  page.waitForFunction((want) => [...document.querySelectorAll('.snippet-card')].map((c) => c.dataset.id).join() === want, ids.join());

describe('the tag bar', () => {
  test('lists the tags in use in first-use order with counts; a click filters, a second clears; kept across loads', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page }) => {
      // Slack and slack are one tag, shown as first typed.
      assert.deepEqual(await bar(page), ['社内:1', 'Slack:2', 'メール:1']);
      assert.deepEqual(await page.$$eval(`${cardSel('ack')} .card-tag`, (t) => t.map((e) => e.textContent)), ['社内', 'Slack']);
      await screenshot(page, 'tag-bar');

      await chip(page, 'Slack').click();
      await waitShown(page, ['ack', 'thanks']);
      assert.deepEqual(await bar(page), ['社内:1', 'Slack:2*', 'メール:1']);
      // With the favourites tab and with search.
      await page.click('#tab-favorites');
      await waitShown(page, ['ack']);
      await page.click('#tab-all');
      await page.fill('#search-input', '助か');
      await waitShown(page, ['thanks']);
      await page.fill('#search-input', '');
      await waitShown(page, ['ack', 'thanks']);

      await page.reload();
      await page.waitForSelector('.snippet-card');
      await waitShown(page, ['ack', 'thanks']);
      await chip(page, 'Slack').click();
      await waitShown(page, ['ack', 'mail', 'thanks', 'plain']);

      // A chosen tag taken off everywhere leaves the whole list, not an empty one.
      await chip(page, 'メール').click();
      await waitShown(page, ['mail']);
      await page.click(`${cardSel('mail')} [data-action="edit"]`);
      await page.click('.editor-tag [data-action="remove-editor-tag"]');
      await page.click('[data-action="save-modal"]');
      await waitShown(page, ['ack', 'mail', 'thanks', 'plain']);
    });
  });

  test('an empty list under a tag filter names the tag and takes it off, with the search box focused', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page }) => {
      await chip(page, 'メール').click();
      await waitShown(page, ['mail']);
      await page.fill('#search-input', '助か');
      await page.waitForSelector('#list-root .empty-state');
      assert.equal(await page.textContent('.empty-title'), '該当する定型文が見つかりません');
      assert.equal(await page.textContent('.empty-desc'),
        'タグ「メール」で絞り込み中です。検索キーワード「助か」を変更するか、タグの絞り込みを解除してください。');
      await screenshot(page, 'tag-filter-empty');
      await page.focus('#list-root [data-action="clear-tag"]');
      await page.keyboard.press('Enter');
      await waitShown(page, ['thanks']);
      assert.deepEqual(await bar(page), ['社内:1', 'Slack:2', 'メール:1']);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');

      // The favourites tab with a tag none of them has.
      await page.fill('#search-input', '');
      await chip(page, 'メール').click();
      await page.click('#tab-favorites');
      await page.waitForSelector('#list-root .empty-state');
      assert.equal(await page.textContent('.empty-title'), 'お気に入りの定型文がありません');
      assert.equal(await page.textContent('.empty-desc'), 'タグ「メール」で絞り込み中です。タグの絞り込みを解除してください。');
    });
  });

  test('search finds records by tag and by reading, romaji included', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page }) => {
      const cases = [
        ['slack', ['ack', 'thanks']],
        ['ＳＬＡＣＫ', ['ack', 'thanks']],
        ['shouchi', ['ack']],
        ['しょうち', ['ack']],
        ['めーる', ['mail']],
        ['社内 shouchi', ['ack']],
        ['社内 mail', []],
      ];
      for (const [query, ids] of cases) {
        await page.fill('#search-input', query);
        if (ids.length === 0) await page.waitForSelector('.snippet-card', { state: 'detached' });
        else await waitShown(page, ids);
      }
    });
  });
});

describe('the editor', () => {
  test('adds tags with Enter and from suggestions, never while composing, and saves them', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page, server }) => {
      await page.click(`${cardSel('plain')} [data-action="edit"]`);
      await page.waitForSelector('#snippet-tags-input');
      const suggestions = await page.$$eval('#tag-suggestions option', (o) => o.map((e) => e.value));
      assert.deepEqual(suggestions, ['社内', 'Slack', 'メール']);

      await page.focus('#snippet-tags-input');
      const cdp = await page.context().newCDPSession(page);
      // Enter while the input method is composing confirms the conversion, not a tag.
      await cdp.send('Input.imeSetComposition', { text: 'しゃない', selectionStart: 4, selectionEnd: 4 });
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#snippet-tags-input ~ .tag-chip, .editor-tag').count(), 0);
      await cdp.send('Input.insertText', { text: '社内' });
      await page.keyboard.press('Enter');
      await page.waitForSelector('.editor-tag');
      await page.fill('#snippet-tags-input', 'しごと');
      await page.keyboard.press('Enter');
      await page.fill('#snippet-tags-input', '社内');  // a repeat is not added twice
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.$$eval('.editor-tag .tag-name', (t) => t.map((e) => e.textContent)), ['社内', 'しごと']);
      await page.click('.editor-tag:nth-of-type(2) [data-action="remove-editor-tag"]');
      await page.fill('#snippet-tags-input', '下書き');  // still typed when saved: kept
      await page.click('[data-action="save-modal"]');
      await page.waitForSelector('#modal-root .modal', { state: 'detached' });
      const saved = server.data().find((s) => s.id === 'plain');
      assert.deepEqual(saved.tags, ['社内', '下書き']);
    });
  });

  test('the reading fills itself from the title composition before conversion, and stays editable', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page, server }) => {
      await page.click('.app-header [data-action="open-create"]');
      await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Input.imeSetComposition', { text: 'かくにん', selectionStart: 4, selectionEnd: 4 });
      await cdp.send('Input.insertText', { text: '確認' });
      await cdp.send('Input.imeSetComposition', { text: 'します', selectionStart: 3, selectionEnd: 3 });
      await cdp.send('Input.insertText', { text: 'します' });
      await page.waitForFunction(() => document.getElementById('snippet-reading-input').value === 'かくにんします');
      assert.equal(await page.inputValue('#snippet-title-input'), '確認します');
      await page.fill('#snippet-reading-input', 'かくにん');
      // Typed by the user: the next composition leaves it alone.
      await page.focus('#snippet-title-input');
      await cdp.send('Input.imeSetComposition', { text: 'ね', selectionStart: 1, selectionEnd: 1 });
      await cdp.send('Input.insertText', { text: 'ね' });
      await page.fill('#snippet-body-input', '確認します。');
      await page.click('[data-action="save-modal"]');
      await page.waitForSelector('#modal-root .modal', { state: 'detached' });
      const made = server.data().find((s) => s.title === '確認しますね');
      assert.equal(made.reading, 'かくにん');
      await page.fill('#search-input', 'kakunin');
      await waitShown(page, [made.id]);
    });
  });
});

describe('renaming and removing a tag', () => {
  test('rename and remove change every record, each with an undo', async () => {
    await withLoadedPage({ data: tagged() }, async ({ page, server }) => {
      await chip(page, 'Slack').click();
      await page.click('#tag-bar [data-action="rename-tag"]');
      // The field has the keys at once, the old name selected: typing replaces it.
      const field = await page.evaluate(() => {
        const el = document.activeElement;
        return [el?.id, el?.selectionStart, el?.selectionEnd, el?.value];
      });
      assert.deepEqual(field, ['rename-tag-input', 0, 5, 'Slack']);
      await page.keyboard.type('チャット');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelector('#tag-bar')?.textContent.includes('チャット'));
      assert.deepEqual(await bar(page), ['社内:1', 'チャット:2*', 'メール:1']);
      assert.deepEqual(server.data().map((s) => s.tags ?? []), [['社内', 'チャット'], ['メール'], ['チャット'], []]);
      await page.click('.toast [data-action="undo-toast"], .toast button:has-text("元に戻す")');
      await page.waitForFunction(() => document.querySelector('#tag-bar')?.textContent.includes('Slack'));
      assert.deepEqual(server.data().map((s) => s.tags ?? []), [['社内', 'Slack'], ['メール'], ['slack'], []]);

      await chip(page, 'メール').click();
      await page.click('#tag-bar [data-action="delete-tag"]');
      await page.waitForFunction(() => !document.querySelector('#tag-bar')?.textContent.includes('メール'));
      await waitShown(page, ['ack', 'mail', 'thanks', 'plain']);
      assert.equal(server.data()[1].tags, undefined);
      await page.click('.toast button:has-text("元に戻す")');
      await page.waitForFunction(() => document.querySelector('#tag-bar')?.textContent.includes('メール'));
      assert.deepEqual(server.data()[1].tags, ['メール']);
    });
  });
});
