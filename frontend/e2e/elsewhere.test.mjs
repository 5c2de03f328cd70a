// Changes made to the data file by someone else (a second window on the same folder, a sync
// engine replacing the file) reach the open page without a reload, and the page keeps its own
// state: the open editor and its texts, focus, the search.
import assert from 'node:assert/strict';
import { renameSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { test, startServer, openOwnPage, record, cardSel } from './harness.mjs';


test('another window and a sync engine: the list follows while the editor keeps its texts', async () => {
  const data = [record({ id: 'a', title: 'A件名', body: 'A本文', order: 0 }), record({ id: 'b', title: 'B件名', body: 'B本文', order: 1 })];
  const server = await startServer({ data });
  const other = await startServer({ env: { XDG_CONFIG_HOME: dirname(dirname(server.dataPath)) } });
  const { page, close, problems } = await openOwnPage(server.url);
  try {
    await page.waitForSelector(cardSel('b'));
    await page.fill('#search-input', '件名');
    await page.click('[data-action="open-create"]');
    await page.fill('#snippet-title-input', '書きかけ');
    await page.click('#snippet-body-input');
    await page.keyboard.type('途中の本文');
    const state = () =>
      page.evaluate(() => ({
        title: document.getElementById('snippet-title-input')?.value,
        body: document.getElementById('snippet-body-input')?.value,
        focused: document.activeElement?.id,
        search: document.getElementById('search-input').value,
      }));
    const before = await state();
    assert.deepEqual(before, { title: '書きかけ', body: '途中の本文', focused: 'snippet-body-input', search: '件名' });

    // The second window's create.
    const created = await fetch(other.url + 'bridge/CreateSnippet', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify([{ title: 'C件名', body: 'C本文', favorite: false }]),
    }).then((r) => r.json());
    assert.equal(created.result?.title, 'C件名', JSON.stringify(created));
    await page.waitForSelector(cardSel(created.result.id), { state: 'attached' });
    assert.deepEqual(await state(), before, 'after the other window’s create');

    // A sync engine's replacement by rename: b is gone, d arrives.
    const synced = [...server.data().filter((s) => s.id !== 'b'), record({ id: 'd', title: 'D件名', body: 'D本文', order: 9 })];
    writeFileSync(server.dataPath + '.sync', JSON.stringify({ version: 1, snippets: synced }));
    renameSync(server.dataPath + '.sync', server.dataPath);
    await page.waitForSelector(cardSel('d'), { state: 'attached' });
    assert.equal(await page.locator(cardSel('b')).count(), 0);
    assert.deepEqual(await state(), before, 'after the rename');
    assert.equal(await page.locator('#total-count-pill').textContent(), '3件');

    // The editor's save lands on top of both.
    await page.click('[data-action="save-modal"]');
    await page.waitForFunction(() => !document.getElementById('snippet-title-input'));
    assert.deepEqual(server.data().map((s) => s.title).sort(), ['A件名', 'C件名', 'D件名', '書きかけ']);
    assert.deepEqual(problems, []);
  } finally {
    await close();
    await other.stop();
    await server.stop();
  }
});

// The answer to the editor's save is held back (the save itself has reached the service) while
// another window's change arrives and the page redraws; then the answer is let through.
test('a save answered after a redraw for another window’s change still closes the editor', async () => {
  for (const mode of ['create', 'update']) {
    const data = [record({ id: 'a', title: 'A件名', body: 'A本文', order: 0 })];
    const server = await startServer({ data });
    const other = await startServer({ env: { XDG_CONFIG_HOME: dirname(dirname(server.dataPath)) } });
    const { page, close, problems } = await openOwnPage(server.url);
    try {
      await page.waitForSelector(cardSel('a'));
      const op = mode === 'create' ? 'CreateSnippet' : 'UpdateSnippet';
      let release;
      const held = new Promise((resolve) => (release = resolve));
      let reached;
      const saved = new Promise((resolve) => (reached = resolve));
      await page.route(`**/bridge/${op}`, async (route) => {
        const response = await route.fetch();
        reached();
        await held;
        await route.fulfill({ response });
      });
      if (mode === 'create') await page.click('.app-header [data-action="open-create"]');
      else await page.click(`${cardSel('a')} [data-action="edit"]`);
      await page.fill('#snippet-title-input', '保存中');
      await page.fill('#snippet-body-input', '保存中の本文');
      await page.click('[data-action="save-modal"]');
      await saved;

      const created = await fetch(other.url + 'bridge/CreateSnippet', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify([{ title: 'B件名', body: 'B本文', favorite: false }]),
      }).then((r) => r.json());
      await page.waitForSelector(cardSel(created.result.id), { state: 'attached' });
      assert.equal(await page.locator('#snippet-title-input').count(), 1, `${mode}: the editor waits for its answer`);

      release();
      await page.waitForFunction(() => !document.getElementById('snippet-title-input'), null, { timeout: 10000 })
        .catch(() => assert.fail(`${mode}: the editor stayed open after its save`));
      await page.waitForSelector(`.snippet-card .card-title:text("保存中")`);
      const titles = server.data().map((s) => s.title).sort();
      assert.deepEqual(titles, mode === 'create' ? ['A件名', 'B件名', '保存中'] : ['B件名', '保存中']);
      assert.equal(await page.locator('.snippet-card').count(), titles.length, `${mode}: the list shows every record once`);
      assert.deepEqual(problems, []);
    } finally {
      await close();
      await other.stop();
      await server.stop();
    }
  }
});
