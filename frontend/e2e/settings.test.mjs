// Browser test of the settings dialog over the devserver, which accepts the native preferences
// and can do none of them: the choices are taken, survive a reload, and the dialog says what
// this place cannot do.
import assert from 'node:assert/strict';
import { test, withLoadedPage, record, screenshot } from './harness.mjs';

test('settings: a key chosen by pressing it, what it opens and the after-copy choice outlive a reload', async () => {
  await withLoadedPage({ data: [record({ id: 'a', title: 'A', body: 'B', order: 0 })] }, async ({ page }) => {
    const sent = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/bridge/SetShellPreferences')) sent.push(JSON.parse(r.postData())[0]);
    });
    await page.click('[data-action="open-settings"]');
    await page.waitForSelector('#settings-key-value');
    assert.equal(await page.textContent('#settings-key-value'), 'Ctrl + Alt + Space');
    assert.match(await page.textContent('label:has(#after-copy-paste)'), /この環境では貼り付けできないため、ウィンドウを隠すだけになります/);

    assert.equal(await page.isChecked('#key-opens-quick'), true, 'the quick pick by default');
    // The key's line says what it opens, as the choice under it stands.
    const purpose = () => page.textContent('#settings-key-purpose');
    assert.equal(await purpose(), 'どこからでも小さな検索窓を開いて貼り付けられます');
    await page.click('label:has(#after-copy-hide)');
    await page.click('label:has(#key-opens-main)');
    await page.waitForFunction(() => document.getElementById('settings-key-purpose').textContent.includes('ウィンドウを前面'));
    assert.equal(await purpose(), 'どこからでもウィンドウを前面に出して検索できます');
    await page.click('[data-action="settings-capture-key"]');
    await page.keyboard.press('Control+Alt+KeyO');
    await page.waitForFunction(() => document.getElementById('settings-key-value').textContent === 'Ctrl + Alt + O');
    await screenshot(page, 'settings-dialog');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelector('#modal-root .modal') === null);
    assert.deepEqual(sent.at(-1), { globalKey: '<Ctrl><Alt>o', closeToTray: false, afterCopy: 'hide', keyOpens: 'main', restoreClipboard: false, placeholders: true });

    sent.length = 0;
    await page.reload();
    await page.waitForSelector('.snippet-card');
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/bridge/SetShellPreferences')));
    assert.deepEqual(sent, [{ globalKey: '<Ctrl><Alt>o', closeToTray: false, afterCopy: 'hide', keyOpens: 'main', restoreClipboard: false, placeholders: true }], 'sent again at start');
    await page.click('[data-action="open-settings"]');
    assert.equal(await page.textContent('#settings-key-value'), 'Ctrl + Alt + O');
    assert.equal(await page.isChecked('#after-copy-hide'), true);
    assert.equal(await page.isChecked('#key-opens-main'), true);
  });
});
