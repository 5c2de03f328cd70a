// The page over the Windows host's transport (window.chrome.webview messages), played in chromium
// by fake_webview2.js on top of the devserver: its main paths, replies that overtake one another,
// and a call that fails.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test, startServer, openOwnPage, transport, cardSel, lettered } from './harness.mjs';

const four = () => lettered(4);

// These run in the suite's WebView2 pass (ORVASK_E2E_TRANSPORT=webview2, CTest's page_e2e_webview2),
// which also runs the bridge-heavy suites over the same transport.
const inWebView2Pass = { skip: transport !== 'webview2' && 'runs in the WebView2 pass (ORVASK_E2E_TRANSPORT=webview2)' };

async function waitToast(page, text) {
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast')].some((el) => el.textContent === t), text);
}

// Runs `body` with a page whose only way to the service is the fake host; afterwards every
// posted call was answered once and none went out as the page's own HTTP request.
async function withWebView2Page(body) {
  const server = await startServer({ data: four() });
  const { page, close, problems } = await openOwnPage('about:blank', { transport: 'webview2' });
  try {
    await page.goto(server.url);
    await page.waitForSelector('.snippet-card');
    const posted = await page.evaluate(() => window.__fakeWebView2.posted);
    assert.ok(posted > 0, 'the page loaded its list without posting to window.chrome.webview: it did not pick the WebView2 transport');
    await body({ page, server });
    // Calls the page makes after a change may still be on their way.
    await page.waitForFunction(() => window.__fakeWebView2.answered === window.__fakeWebView2.posted, null, { timeout: 10000 }).catch(() => {});
    const stats = await page.evaluate(() => ({ ...window.__fakeWebView2 }));
    assert.deepEqual(problems, [], 'the page reported errors or called over HTTP');
    assert.equal(stats.badMessages, 0, 'messages the host could not read');
    assert.equal(stats.answered, stats.posted, 'calls posted and answered');
  } finally {
    await close();
    await server.stop();
  }
}

test('over the host messages: the list and path, a copy, a favourite and an export', inWebView2Pass, async () => {
  await withWebView2Page(async ({ page, server }) => {
    assert.deepEqual(await page.locator('.card-title').allTextContents(), ['A件名', 'B件名', 'C件名', 'D件名']);
    assert.equal(await page.textContent('#footer-path-text'), server.dataPath);

    await page.click(`${cardSel('a')} .card-title`);
    await waitToast(page, '「A件名」をコピーしました');
    assert.equal(await server.clipboard(), 'A本文');
    assert.equal(server.data()[0].useCount, 1);

    await page.click(`${cardSel('c')} [data-action="favorite"]`);
    await page.waitForFunction(() => document.querySelector('#count-fav')?.textContent === '1');
    assert.equal(server.data().find((s) => s.id === 'c').favorite, true);

    const target = join(server.home, 'export.json');
    await server.queueDialog(target);
    await page.click('[data-action="export"]');
    await waitToast(page, '4件の定型文をエクスポートしました');
    assert.equal(existsSync(target), true);
  });
});

test('a reply that overtakes an earlier one settles its own call', inWebView2Pass, async () => {
  await withWebView2Page(async ({ page, server }) => {
    let release;
    const released = new Promise((r) => (release = r));
    await page.route('**/bridge/CopySnippet', async (route) => {
      await released;
      await route.continue();
    });
    await page.click(`${cardSel('a')} .btn-copy`);
    await page.click(`${cardSel('b')} [data-action="favorite"]`);
    await page.waitForFunction(() => document.querySelector('#count-fav')?.textContent === '1');
    assert.equal(await page.locator('.toast').count(), 0, 'the favourite answer settled the copy');
    release();
    await waitToast(page, '「A件名」をコピーしました');
    assert.deepEqual(await page.locator(`${cardSel('a')} .meta-item`).allTextContents(), ['1回使用', 'たった今']);
    assert.deepEqual(
      server.data().map((s) => [s.id, s.favorite, s.useCount]),
      [['a', false, 1], ['b', true, 0], ['c', false, 0], ['d', false, 0]],
    );
  });
});

test('an error reply rejects the call with exactly its text', inWebView2Pass, async () => {
  await withWebView2Page(async ({ page }) => {
    const text = '保存先に書き込めません: <b>E_ACCESSDENIED</b>';
    await page.route('**/bridge/CreateSnippet', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ error: text }) }),
    );
    await page.click('.app-header [data-action="open-create"]');
    await page.fill('#snippet-title-input', 'x');
    await page.fill('#snippet-body-input', 'y');
    await page.click('[data-action="save-modal"]');
    await page.waitForSelector('.form-error');
    assert.equal(await page.textContent('.form-error'), text);
  });
});
