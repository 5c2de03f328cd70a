// Browser tests of a synced folder over the devserver: the offer to merge a conflict copy, its
// counts and its undo; the choice of another folder for the data file, and a folder that
// already holds one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { withLoadedPage, record, cardSel, startServer, openOwnPage, screenshot } from './harness.mjs';

const titles = (page) => page.$$eval('.snippet-card .card-title', (els) => els.map((e) => e.textContent.trim()));

test('sync: a conflict copy is offered with its counts, merged, and the merge undone', async () => {
  const data = [record({ id: 'a', title: 'A', body: 'a', order: 0 }), record({ id: 'b', title: 'B', body: 'b', order: 1 })];
  await withLoadedPage({ data }, async ({ page, server }) => {
    // The other machine's file, as the engine leaves it beside this one.
    const copy = join(dirname(server.dataPath), 'snippets (1).json');
    writeFileSync(copy, JSON.stringify({ version: 1, snippets: [data[0], record({ id: 'c', title: 'C', body: 'c', order: 1 })] }));
    await page.reload();
    await page.waitForSelector('#conflict-offer');
    assert.match(await page.textContent('#conflict-list'), /snippets \(1\)\.json/);
    assert.match(await page.textContent('#conflict-list'), /追加 1件、更新 0件、削除 0件、競合 0件/);
    assert.equal(await page.textContent('#conflict-offer-help'),
      '統合すると、別のPCでの追加・変更・削除をこの一覧に取り込みます。両方で変更された定型文は、別のPCのものが「（競合）」付きの写しとして加わります。');

    // By keyboard: the offer goes with the button that had the focus, and the focus lands on the
    // search box, not on the page's body.
    await page.focus('[data-action="merge-conflict"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector(cardSel('c'));
    await page.waitForFunction(() => document.getElementById('conflict-offer') === null);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
    assert.deepEqual(server.data().map((s) => s.id).sort(), ['a', 'b', 'c']);
    assert.equal(existsSync(copy), false);
    assert.equal(existsSync(join(dirname(server.dataPath), 'backups', 'snippets (1).json')), true);

    await page.click('[data-action="toast-undo"]');
    await page.waitForFunction(() => document.querySelector('.snippet-card[data-id="c"]') === null);
    assert.deepEqual(server.data().map((s) => s.id), ['a', 'b']);
    // What was taken back was a merge, not an import.
    await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === '統合前の2件に戻しました');
  });
});

test('sync: 保存先を変更… moves the collection to the folder chosen, or uses the data file there', async () => {
  const data = [record({ id: 'a', title: 'A', body: 'a', order: 0 })];
  await withLoadedPage({ data }, async ({ page, server }) => {
    const sync = mkdtempSync(join(server.home, 'Sync-'));
    await server.queueDialog(sync);
    await page.click('[data-action="open-settings"]');
    await page.click('[data-action="change-data-folder"]');
    const moved = join(sync, 'snippets.json');
    await page.waitForFunction((p) => document.getElementById('footer-path-text').textContent === p, moved);
    assert.deepEqual(JSON.parse(readFileSync(moved, 'utf8')).snippets.map((s) => s.id), ['a']);
    assert.equal(existsSync(server.dataPath), false, 'the old file is kept under another name beside it');

    // Another PC's folder, with a data file of its own.
    const other = join(server.home, 'Other');
    mkdirSync(other);
    writeFileSync(join(other, 'snippets.json'), JSON.stringify({ version: 1, snippets: [record({ id: 'o', title: 'O', body: 'o', order: 0 })] }));
    await server.queueDialog(other);
    await page.click('[data-action="open-settings"]');
    await page.click('[data-action="change-data-folder"]');
    await page.waitForSelector('#folder-choice');
    assert.match(await page.textContent('#folder-choice'), /（1件）/);
    // Each answer says what becomes of the collection shown now.
    assert.equal(await page.textContent('#folder-choice-help'),
      '「そのファイルを使う」では、そのフォルダーの定型文に切り替えます（いまの定型文は元のフォルダーに別名で残ります）。「こちらの定型文を統合する」では、いまの定型文をそのファイルに加えます。');
    await screenshot(page, 'sync-folder-choice');
    // The settings closed on the question: the keyboard is at its first answer, and once it
    // is answered, back at the button that opened the settings.
    const focused = () => page.evaluate(() => document.activeElement?.dataset?.action ?? document.activeElement?.tagName);
    assert.equal(await focused(), 'folder-use');
    await page.keyboard.press('Enter');
    await page.waitForSelector(cardSel('o'));
    assert.deepEqual(await titles(page), ['O']);
    assert.equal(await page.textContent('#footer-path-text'), join(other, 'snippets.json'));
    assert.equal(await focused(), 'open-settings');

    // A cancelled question sends the focus back the same way.
    await server.queueDialog(other);
    await page.click('[data-action="open-settings"]');
    await page.click('[data-action="change-data-folder"]');
    await page.waitForSelector('#folder-choice');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'folder-cancel');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('folder-choice') === null);
    assert.equal(await focused(), 'open-settings');
  });
});

test('sync: a chosen folder that is gone shows its screen; its answers stand apart, and a retry once it is back goes on with the keyboard', async () => {
  let away;
  const prepare = (dataPath) => {
    away = join(dirname(dirname(dirname(dataPath))), 'Sync-drive');
    writeFileSync(join(dirname(dataPath), 'location'), join(away, 'snippets.json') + '\n');
  };
  const server = await startServer({ prepare });
  const { page, close } = await openOwnPage(server.url);
  try {
    await page.waitForSelector('#unreachable-panel');
    const boxes = await page.$$eval('#unreachable-panel .recovery-footer .btn', (els) =>
      els.map((el) => el.getBoundingClientRect()).map((r) => [r.left, r.right, r.top]));
    assert.equal(boxes.length, 3);
    for (let i = 1; i < boxes.length; i += 1) {
      if (boxes[i][2] !== boxes[i - 1][2]) continue;  // wrapped onto a row of its own
      assert.ok(boxes[i][0] - boxes[i - 1][1] >= 8, `buttons ${i - 1} and ${i} touch: ${JSON.stringify(boxes)}`);
    }

    mkdirSync(away);
    writeFileSync(join(away, 'snippets.json'), JSON.stringify({ version: 1, snippets: [record({ id: 'd', title: 'D', body: 'd', order: 0 })] }));
    await page.focus('[data-action="location-retry"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector(cardSel('d'));
    assert.equal(await page.locator('#unreachable-panel').count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
  } finally {
    await close();
    await server.stop();
  }
});
