// The safety net against the devserver: the recovery panel over a data file that does not read
// (restore and fresh start, the broken file kept), and 元に戻す after a delete and an import
// bringing the records back exactly.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, test, startServer, openOwnPage, record, screenshot, cardSel } from './harness.mjs';

const shownIds = (page) => page.$$eval('.snippet-card', (cards) => cards.map((c) => c.dataset.id));
const doc = (snippets) => JSON.stringify({ version: 1, exportedAt: '2025-03-01T00:00:00Z', snippets }, null, 2) + '\n';
const brokenBeside = (server) =>
  readdirSync(dirname(server.dataPath)).filter((n) => n.startsWith('snippets.json.broken-'));

// The entrance animations have played out, so a picture shows what stays on screen.
// (A notification's own life is an animation too, with no end while it stays: only the entrances
// are waited for.)
const settledLook = (page) =>
  page.waitForFunction(
    () => document.getAnimations().every((a) => a.playState !== 'running' || a.effect.getComputedTiming().endTime > 1000),
    null,
    { timeout: 5000 },
  );

async function withServer(options, body) {
  const server = await startServer(options);
  const { page, close, problems } = await openOwnPage(server.url);
  try {
    await body({ page, server });
    assert.deepEqual(problems, [], 'the page reported errors');
  } finally {
    await close();
    await server.stop();
  }
}

const older = [record({ id: 'o1', title: '古い件名', body: '古い本文', order: 0 })];
const newer = [
  record({ id: 'n1', title: '新しい件名', body: '新しい本文', order: 0, useCount: 4, lastUsedAt: '2025-03-02T00:00:00Z' }),
  record({ id: 'n2', title: 'もう一件', body: '本文', order: 1, favorite: true }),
];

// A broken data file with two backups beside it, as earlier days left them.
function brokenWithBackups(data) {
  return {
    data,
    prepare(dataPath) {
      const folder = join(dirname(dataPath), 'backups');
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'snippets-20250301-010000-000.json'), doc(older));
      writeFileSync(join(folder, 'snippets-20250302-010000-000.json'), doc(newer));
      writeFileSync(join(folder, 'snippets-20250303-010000-000.json'), '{"snippets": [');  // unreadable: not offered
    },
  };
}

const startBroken = (data) => startServer(brokenWithBackups(data));

describe('recovery panel', () => {
  test('an unparsable file: the reader, its offset, the backups newest first; 復元 brings one back and keeps the file', async () => {
    const broken = '{"version": 1, "snippets": [';
    const server = await startBroken(broken);
    const { page, close, problems } = await openOwnPage(server.url);
    try {
      await page.waitForSelector('#recovery-panel');
      assert.equal(await page.textContent('.recovery-title'), 'データファイルを読み込めませんでした');
      assert.match(await page.textContent('.recovery-error-text'), /^JSONの解析に失敗しました: invalid JSON at byte 28/);
      assert.equal(await page.textContent('.recovery-error-offset'), '28バイト目で読み込みが止まりました');
      const rows = await page.$$eval('.recovery-backup', (els) =>
        els.map((el) => [el.querySelector('.recovery-backup-date').textContent, el.querySelector('.recovery-backup-count').textContent]));
      assert.equal(rows.length, 2);
      assert.deepEqual(rows.map((r) => r[1]), ['2件', '1件']);
      assert.match(rows[0][0], /^2025年3月2日 \d\d:\d\d$/);
      assert.equal(await page.locator('.toast').count(), 0);
      await settledLook(page);
      await screenshot(page, 'recovery-panel');

      // By keyboard: the panel goes with the button that had the focus, which lands on the
      // search box rather than on the page's body.
      await page.focus('.recovery-backup:nth-child(2) [data-action="restore-backup"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector(cardSel('o1'));
      assert.equal(await page.textContent('.toast-text'), 'バックアップから1件の定型文を復元しました');
      assert.equal(await page.locator('#recovery-panel').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
      assert.deepEqual(JSON.parse(readFileSync(server.dataPath, 'utf8')).snippets, older);
      const kept = brokenBeside(server);
      assert.equal(kept.length, 1);
      assert.equal(readFileSync(join(dirname(server.dataPath), kept[0]), 'utf8'), broken);
      assert.notEqual(await page.textContent('#footer-path-text'), '-');
      // It works normally again.
      await page.click(`${cardSel('o1')} [data-action="favorite"]`);
      await page.waitForFunction(() => document.querySelector('#count-fav')?.textContent === '1');
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await server.stop();
    }
  });

  test('an unreadable file (a folder in its place) and 空の一覧で始める: empty, the file kept', async () => {
    // A folder where the data file should be reads as nothing at all.
    const server = await startServer({
      prepare(dataPath) {
        mkdirSync(dataPath);
        writeFileSync(join(dataPath, 'inside.txt'), 'kept');
      },
    });
    const { page, close, problems } = await openOwnPage(server.url);
    try {
      await page.waitForSelector('#recovery-panel');
      assert.match(await page.textContent('.recovery-error-text'), /^データファイルの読み込みに失敗しました: /);
      assert.equal(await page.locator('.recovery-error-offset').count(), 0);
      assert.equal(await page.textContent('.recovery-none'), '読み込めるバックアップはありません。');
      await settledLook(page);
      await screenshot(page, 'recovery-panel-no-backups');
      await page.focus('[data-action="start-empty"]');
      await page.keyboard.press('Enter');
      await page.waitForSelector('#list-root .empty-state');
      assert.equal(await page.textContent('.empty-title'), '定型文がまだありません');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'search-input');
      assert.equal(await page.textContent('.toast-text'), '空の一覧で始めました。読み込めなかったファイルは保存フォルダに残してあります');
      assert.deepEqual(JSON.parse(readFileSync(server.dataPath, 'utf8')).snippets, []);
      const kept = brokenBeside(server);
      assert.equal(kept.length, 1);
      assert.equal(readFileSync(join(dirname(server.dataPath), kept[0], 'inside.txt'), 'utf8'), 'kept');
      await page.click('.app-header [data-action="open-create"]');
      await page.fill('#snippet-title-input', '再出発');
      await page.fill('#snippet-body-input', '本文');
      await page.click('[data-action="save-modal"]');
      await page.waitForSelector('.snippet-card');
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await server.stop();
    }
  });

  test('a file broken by someone else while the page is open brings the panel', async () => {
    await withServer({ data: newer }, async ({ page, server }) => {
      await page.waitForSelector(cardSel('n1'));
      writeFileSync(server.dataPath, '{"snippets": [}');
      await page.waitForSelector('#recovery-panel', { timeout: 10000 });
      assert.match(await page.textContent('.recovery-error-text'), /^JSONの解析に失敗しました: /);
      await page.click('[data-action="start-empty"]');
      await page.waitForSelector('#list-root .empty-state');
      assert.equal(brokenBeside(server).length, 1);
    });
  });

  test('a data file left blank, with records in a backup, brings the panel; 復元 brings them back', async () => {
    const server = await startBroken('\n');
    const { page, close, problems } = await openOwnPage(server.url);
    try {
      await page.waitForSelector('#recovery-panel');
      assert.equal(await page.textContent('#recovery-title'), 'データファイルが空になっています');
      assert.equal(await page.textContent('.recovery-error-text'), 'データファイルが空です');
      assert.equal(await page.locator('.recovery-error-offset').count(), 0);
      await settledLook(page);
      await screenshot(page, 'recovery-blank');
      await page.click('#recovery-backups .recovery-backup:first-child [data-action="restore-backup"]');
      await page.waitForSelector(cardSel('n1'));
      assert.deepEqual(await shownIds(page), ['n2', 'n1']);
      assert.deepEqual(problems, [], 'the page reported errors');
    } finally {
      await close();
      await server.stop();
    }
  });

  test('an empty data file is an empty collection, not a broken one', async () => {
    await withServer({ data: '' }, async ({ page }) => {
      await page.waitForSelector('#list-root .empty-state .empty-icon');
      assert.equal(await page.locator('#recovery-panel').count(), 0);
    });
  });
});

describe('undo', () => {
  const four = () => [
    record({ id: 'a', title: 'A件名', body: 'A本文', order: 0 }),
    record({ id: 'b', title: 'B件名', body: 'B本文', order: 1, favorite: true, useCount: 3, lastUsedAt: '2025-02-01T00:00:00Z' }),
    record({ id: 'c', title: 'C件名', body: 'C本文', order: 2 }),
    record({ id: 'd', title: 'D件名', body: 'D本文', order: 3 }),
  ];

  test('元に戻す after a delete puts the same record back in its place', async () => {
    await withServer({ data: four() }, async ({ page, server }) => {
      await page.waitForSelector(cardSel('b'));
      const before = server.data();
      const shownBefore = await shownIds(page);  // the favourite b pinned first
      await page.click(`${cardSel('b')} [data-action="delete"]`);
      await page.click('[data-action="confirm-delete"]');
      await page.waitForSelector('.toast .toast-action');
      assert.equal(await page.textContent('.toast-text'), '「B件名」を削除しました');
      assert.deepEqual(await shownIds(page), ['a', 'c', 'd']);
      await settledLook(page);
      await screenshot(page, 'undo-delete-toast');
      await page.click('.toast .toast-action');
      await page.waitForSelector(cardSel('b'));
      assert.deepEqual(await shownIds(page), shownBefore);
      assert.deepEqual(server.data(), before);
      await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === '「B件名」を元に戻しました');
    });
  });

  test('元に戻す after a merge and after a replace brings the collection back exactly', async () => {
    for (const mode of ['merge', 'replace']) {
      await withServer({ data: four() }, async ({ page, server }) => {
        await page.waitForSelector(cardSel('b'));
        const before = server.dataText();
        const shownBefore = await shownIds(page);
        const file = join(server.home, 'import.json');
        writeFileSync(file, doc([record({ id: 'b', title: 'B上書き', body: 'x', order: 0 }), record({ id: 'z', title: 'Z', body: 'z', order: 1 })]));
        await page.click('[data-action="open-import"]');
        if (mode === 'replace') {
          assert.equal(await page.textContent('#import-replace-count'), 'いまの4件がすべて置き換わります。');
          await settledLook(page);
          await screenshot(page, 'import-chooser-count');
        }
        await server.queueDialog(file);
        await page.click(`[data-action="import-${mode}"]`);
        await page.waitForSelector(cardSel('z'));
        await page.waitForSelector('.toast .toast-action');
        if (mode === 'replace') {
          await settledLook(page);
          await screenshot(page, 'undo-import-toast');
        }
        await page.click('.toast .toast-action');
        await page.waitForFunction(() => !document.querySelector('.snippet-card[data-id="z"]'));
        assert.deepEqual(await shownIds(page), shownBefore);
        assert.deepEqual(JSON.parse(server.dataText()).snippets, JSON.parse(before).snippets);
        await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === 'インポート前の4件に戻しました');
        // Undoing kept what the import made as a backup too.
        assert.ok(existsSync(join(dirname(server.dataPath), 'backups')));
      });
    }
  });

  test('元に戻す after a replace keeps what another window made since', async () => {
    await withServer({ data: four() }, async ({ page, server }) => {
      const other = await startServer({ env: { XDG_CONFIG_HOME: dirname(dirname(server.dataPath)) } });
      try {
        await page.waitForSelector(cardSel('b'));
        const before = server.data();
        const file = join(server.home, 'import.json');
        writeFileSync(file, doc([record({ id: 'z', title: 'Z', body: 'z', order: 0 })]));
        await page.click('[data-action="open-import"]');
        await server.queueDialog(file);
        await page.click('[data-action="import-replace"]');
        await page.waitForSelector('.toast .toast-action');
        const created = await fetch(other.url + 'bridge/CreateSnippet', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify([{ title: '別窓の件名', body: '別窓の本文', favorite: false }]),
        }).then((r) => r.json());
        assert.equal(created.result?.title, '別窓の件名', JSON.stringify(created));
        await page.click('.toast .toast-action');
        await page.waitForFunction(() => document.querySelector('.toast-text')?.textContent === 'インポート前の5件に戻しました');
        assert.deepEqual(server.data().map((s) => s.id), ['a', 'b', 'c', 'd', created.result.id]);
        assert.deepEqual(server.data().slice(0, 4), before);
        assert.equal(await page.locator(cardSel('z')).count(), 0);
        await page.waitForSelector(cardSel(created.result.id));
      } finally {
        await other.stop();
      }
    });
  });
});
