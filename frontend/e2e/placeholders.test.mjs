// Browser tests of placeholders against the devserver: the fill-in dialog a copy opens (asked
// once per label, the last values offered, Escape copying and counting nothing), the cards
// setting placeholders off, and the editor's insert list and preview.
import assert from 'node:assert/strict';
import { test, withLoadedPage, record, cardSel, screenshot } from './harness.mjs';

const kAsk = '{入力:名前}様\n{入力:件名}の件、{入力:名前}様にご確認ください。{{入力:名前}}';
const data = [
  record({ id: 'ask', title: '確認依頼', body: kAsk, order: 0 }),
  record({ id: 'json', title: 'JSON', body: '{"a": {名前}}', order: 1 }),
];

const useCount = (server, id) => server.data().find((s) => s.id === id).useCount ?? 0;
const fieldLabels = (page) => page.locator('#modal-root .field-label').allTextContents();

test('a copy with fill-in fields asks once per label, copies on Enter and offers the values next time', async () => {
  await withLoadedPage({ data }, async ({ page, server }) => {
    await page.click(`${cardSel('ask')} .card-body-area`);
    await page.waitForSelector('#fill-in-0');
    assert.deepEqual(await fieldLabels(page), ['名前', '件名'], 'each label once, in order of first appearance');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'fill-in-0');
    await page.keyboard.type('佐藤');
    await page.keyboard.press('Tab');
    await page.keyboard.type('見積');
    await screenshot(page, 'fill-in-dialog');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#fill-in-0', { state: 'detached' });
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('コピーしました'));
    assert.equal(await server.clipboard(), '佐藤様\n見積の件、佐藤様にご確認ください。{入力:名前}');
    assert.equal(useCount(server, 'ask'), 1);
    assert.equal(server.data().find((s) => s.id === 'ask').body, kAsk, 'the stored body is unchanged');

    // Asked again: the values used last are offered, and Escape copies and counts nothing.
    await page.click(`${cardSel('ask')} .card-body-area`);
    await page.waitForSelector('#fill-in-0');
    assert.equal(await page.inputValue('#fill-in-0'), '佐藤');
    assert.equal(await page.inputValue('#fill-in-1'), '見積');
    await page.keyboard.press('Escape');
    await page.waitForSelector('#fill-in-0', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.closest('.snippet-card')?.dataset.id), 'ask',
      'the focus goes back to the card');
    assert.equal(useCount(server, 'ask'), 1);
    assert.equal(await server.clipboard(), '佐藤様\n見積の件、佐藤様にご確認ください。{入力:名前}');

    // Braces that name no placeholder are copied at once, as typed.
    await page.click(`${cardSel('json')} .card-body-area`);
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('「JSON」'));
    assert.equal(await page.locator('#fill-in-0').count(), 0);
    assert.equal(await server.clipboard(), '{"a": {名前}}');
  });
});

test('Enter while an input method composes does not copy', async () => {
  await withLoadedPage({ data }, async ({ page, server }) => {
    await page.click(`${cardSel('ask')} .card-body-area`);
    await page.waitForSelector('#fill-in-0');
    // The engine marks a key that confirms a conversion as composing (keyCode 229).
    await page.dispatchEvent('#fill-in-0', 'keydown', { key: 'Enter', keyCode: 229, isComposing: true, bubbles: true });
    assert.equal(await page.locator('#fill-in-0').count(), 1, 'the dialog stays');
    assert.equal(useCount(server, 'ask'), 0);
  });
});

test('cards set placeholders off; the editor inserts them at the caret and previews the copy', async () => {
  await withLoadedPage({ data }, async ({ page }) => {
    assert.deepEqual(await page.locator(`${cardSel('ask')} .placeholder-mark`).allTextContents(),
      ['{入力:名前}', '{入力:件名}', '{入力:名前}']);
    assert.equal(await page.locator(`${cardSel('json')} .placeholder-mark`).count(), 0);

    await page.click('[data-action="open-create"]');
    await page.fill('#snippet-title-input', '日付入り');
    await page.fill('#snippet-body-input', 'お疲れさまです。締切は');
    await page.click('[data-action="insert-placeholder"][data-value="{日付+1}"]');
    await page.keyboard.type('です。{入力:相手}様');
    assert.equal(await page.inputValue('#snippet-body-input'), 'お疲れさまです。締切は{日付+1}です。{入力:相手}様');
    await page.waitForSelector('#snippet-preview');
    const tomorrow = await page.evaluate(() => {
      const d = new Date();
      d.setDate(d.getDate() + 1);
      return `${d.getFullYear()}/${String(d.getMonth() + 1).padStart(2, '0')}/${String(d.getDate()).padStart(2, '0')}`;
    });
    await page.waitForFunction(
      (want) => document.getElementById('snippet-preview')?.textContent === want,
      `お疲れさまです。締切は${tomorrow}です。［相手］様`,
    );
    await screenshot(page, 'editor-placeholder-preview');

    // A fill-in field inserted from the list has its label selected, to be typed over.
    await page.click('[data-action="insert-placeholder"][data-value="{入力:名前}"]');
    await page.keyboard.type('担当');
    assert.match(await page.inputValue('#snippet-body-input'), /\{入力:担当\}$/);

    // The list is one Tab stop after the body; its arrows walk it, wrapping, and Enter inserts.
    await page.focus('#snippet-body-input');
    await page.keyboard.press('Tab');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.value), '{入力:名前}');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.match(await page.inputValue('#snippet-body-input'), /\{カーソル\}/);
  });
});

test('a copy from the tray that needs values opens the dialog, but never over an open one', async () => {
  await withLoadedPage({ data }, async ({ page, server }) => {
    const ask = () => page.evaluate(() => window.dispatchEvent(new CustomEvent('orvask:fill-in', { detail: 'ask' })));
    await page.click('[data-action="open-create"]');
    await page.fill('#snippet-body-input', '書きかけ');
    await ask();
    await page.waitForFunction(() => document.querySelector('.toast')?.textContent.includes('入力が必要です'));
    assert.equal(await page.inputValue('#snippet-body-input'), '書きかけ', 'the editor keeps its text');
    await page.click('[data-action="discard-edit"], [data-action="close-modal"]');
    await page.click('[data-action="discard-edit"]').catch(() => {});
    await page.waitForFunction(() => document.querySelector('#modal-root .modal') === null);

    await ask();
    await page.waitForSelector('#fill-in-1');
    await page.fill('#fill-in-0', '鈴木');
    await page.click('[data-action="fill-in-copy"]');
    await page.waitForSelector('#fill-in-0', { state: 'detached' });
    assert.match(await server.clipboard(), /^鈴木様\n/);
    assert.equal(useCount(server, 'ask'), 1);
  });
});
