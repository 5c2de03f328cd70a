// The real app in a real window under Xvfb, its page driven through WebKitWebDriver and its
// window through X input events: first start, copying, the dialogs and shortcuts, the app://
// scheme and the navigation rules, file dialogs, preferences across restarts, and closing.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { after, before } from 'node:test';

import {
  SCREEN,
  answerFileDialog,
  answerFolderDialog,
  appEnv,
  click,
  closeWindow,
  drivenBinary,
  findMainWindow,
  findWindowByName,
  focus,
  holds,
  key,
  makeHome,
  readClipboard,
  readDataFile,
  screenshot,
  startDisplay,
  startDriven,
  type,
  waitFor,
  waitPainted,
  windowGeometry,
  windowGone,
  x,
  describe,
  ownChild,
  ownFolder,
  test,
} from './harness.mjs';

let xvfb;
const runFile = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// What each suite started: apps are stopped before their homes are removed.
let running = [];
let homes = [];

before(async () => {
  xvfb = await startDisplay();
});
after(async () => {
  await xvfb?.stop();
});

async function cleanUp() {
  for (const app of running) await app.stop().catch(() => {});
  for (const home of homes) home.remove();
  running = [];
  homes = [];
}

function freshHome() {
  const home = makeHome();
  homes.push(home);
  return home;
}

// The app started in `home`, its page attached. One app runs on the display at a time.
async function launch(home, options = {}) {
  const app = await startDriven(xvfb, home, options);
  running.push(app);
  const windowId = await findMainWindow(xvfb.display);
  return { home, app, page: app.session, windowId };
}

async function closeAndWait({ app, windowId }) {
  await closeWindow(xvfb.display, windowId);
  return app.exited();
}

// Titles of the visible windows besides the main one. Tooltips of the page's buttons are titled
// with the program's name (its app id, where it has one) and are left out.
async function otherWindows() {
  const ids = (await x(xvfb.display, 'xdotool', ['search', '--onlyvisible', '--name', '.']).catch(() => ''))
    .split(/\s+/).filter(Boolean);
  const program = [drivenBinary.split('/').pop(), process.env.ORVASK_APP_ID];
  const titles = [];
  for (const id of ids) titles.push((await x(xvfb.display, 'xdotool', ['getwindowname', id])).trim());
  const main = titles.indexOf('Orvask');
  return titles.filter((t, i) => i !== main && !program.includes(t) && t !== '');
}

const modalOpen = (page) => page.exec("return document.querySelector('#modal-root .modal') !== null");
const activeId = (page) => page.exec('return document.activeElement && document.activeElement.id');

const cardCount = (home) => readDataFile(home).snippets.length;
// Sixty creates sent at once, none waited for: calls still running when what follows happens.
const fireCreates =
  'for (let i = 0; i < 60; i++) fetch("/bridge/CreateSnippet", {method: "POST",' +
  ' body: JSON.stringify([{title: "t" + i, body: "b".repeat(2000), favorite: false}])});';

describe('first start', () => {
  let ctx;
  before(async () => {
    ctx = await launch(freshHome());
  });
  after(cleanUp);

  test('opens the window centred at 960x720 and shows the five seeded samples', async () => {
    const { home, page, windowId } = ctx;
    await page.cards(5);
    const data = readDataFile(home);
    assert.equal(data.snippets.length, 5);
    const titles = await page.exec("return [...document.querySelectorAll('.snippet-card')].map((c) => c.textContent)");
    for (const s of data.snippets) assert.ok(titles.some((t) => t.includes(s.title)), `card for ${s.title}`);
    const path = await page.exec("return document.getElementById('footer-path-text').textContent");
    assert.equal(path, home.dataFile);

    const { x, y, width, height } = await windowGeometry(xvfb.display, windowId);
    assert.deepEqual({ width, height }, { width: 960, height: 720 });
    assert.deepEqual({ x, y }, { x: (SCREEN.width - 960) / 2, y: (SCREEN.height - 720) / 2 });
    await waitPainted(xvfb.display, windowId);
    const shot = await screenshot(xvfb.display, 'first-start.png');
    assert.ok(existsSync(shot));
  });

  test('a click on the first card puts its body on the clipboard and counts the use', async () => {
    const { home, page, windowId } = ctx;
    const first = readDataFile(home).snippets.find((s) => s.order === 0);
    await page.click('.snippet-card', windowId);
    const text = await waitFor('the body on the clipboard', async () => {
      const t = await readClipboard(xvfb.display);
      return t === first.body ? t : null;
    });
    assert.equal(text, first.body);
    const stored = await waitFor('the use to be saved', () => {
      const s = readDataFile(home).snippets.find((r) => r.id === first.id);
      return s.useCount === 1 ? s : null;
    });
    assert.match(stored.lastUsedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    const toasts = await waitFor('the copy notification', async () => {
      const t = await page.toasts();
      return t.some((m) => m.includes(`「${first.title}」をコピーしました`)) ? t : null;
    });
    assert.ok(toasts.every((m) => m.startsWith('toast success')), toasts.join('\n'));
  });

  test('create, edit and delete through the dialogs with the keyboard shortcuts', async () => {
    const { home, page, windowId } = ctx;
    // The copied look of the last test's card ends with a redraw of the whole page, which would
    // rebuild an editor opened meanwhile and take its focus.
    await waitFor('the copied look to end', async () => !(await page.exec("return document.querySelector('.copied-flash') !== null")));
    await focus(xvfb.display, windowId);
    // Ctrl+K moves the focus to the search box.
    await page.exec('document.activeElement && document.activeElement.blur()');
    await key(xvfb.display, 'ctrl+k');
    await waitFor('the search box to take the focus', async () => (await activeId(page)) === 'search-input');

    // Create: typed with real keys, saved with Ctrl+Enter.
    await page.clickUntil('[data-action="open-create"]', windowId, 'the editor', () => modalOpen(page));
    await waitFor('the editor to take the focus', async () => (await activeId(page)) === 'snippet-title-input');
    await type(xvfb.display, 'Window test title');
    await page.valueIs('#snippet-title-input', 'Window test title');
    await page.click('#snippet-body-input', windowId);
    await type(xvfb.display, 'Typed in the real window');
    await page.valueIs('#snippet-body-input', 'Typed in the real window');
    await key(xvfb.display, 'ctrl+Return');
    await page.cards(6);
    assert.equal(await modalOpen(page), false);
    let created = readDataFile(home).snippets.find((s) => s.title === 'Window test title');
    assert.ok(created, 'saved to the data file');
    assert.equal(created.body, 'Typed in the real window');

    // Escape on a changed editor asks first; discarding closes it without saving.
    await page.clickUntil(`[data-action="edit"][data-id="${created.id}"]`, windowId, 'the editor', () => modalOpen(page));
    await page.click('#snippet-title-input', windowId);
    await key(xvfb.display, 'End');
    await type(xvfb.display, ' not kept');
    await page.valueIs('#snippet-title-input', 'Window test title not kept');
    await key(xvfb.display, 'Escape');
    await waitFor('the discard question', () => page.exec("return document.querySelector('[role=\"alertdialog\"]') !== null"));
    await page.click('[data-action="discard-edit"]', windowId);
    await waitFor('the editor to close', async () => !(await modalOpen(page)));
    assert.equal(readDataFile(home).snippets.find((s) => s.id === created.id).title, 'Window test title');

    // Edit and save with Ctrl+Enter.
    await page.clickUntil(`[data-action="edit"][data-id="${created.id}"]`, windowId, 'the editor', () => modalOpen(page));
    await page.click('#snippet-title-input', windowId);
    await key(xvfb.display, 'End');
    await type(xvfb.display, ' edited');
    await page.valueIs('#snippet-title-input', 'Window test title edited');
    await key(xvfb.display, 'ctrl+Return');
    await waitFor('the edit to be saved', () =>
      readDataFile(home).snippets.find((s) => s.id === created.id)?.title === 'Window test title edited');

    // Delete, confirmed in the page's own dialog; 元に戻す in its notification puts the same
    // record back in its place, and a second delete removes it for good.
    const whole = readDataFile(home).snippets;
    for (const undo of [true, false]) {
      await page.clickUntil(`[data-action="delete"][data-id="${created.id}"]`, windowId, 'the delete question', () =>
        page.exec("return document.querySelector('[data-action=\"confirm-delete\"]') !== null"));
      await page.click('[data-action="confirm-delete"]', windowId);
      await page.cards(5);
      assert.equal(readDataFile(home).snippets.find((s) => s.id === created.id), undefined);
      if (!undo) break;
      await waitFor('the undo button', () => page.exec("return document.querySelector('.toast-action') !== null"));
      await page.click('.toast-action', windowId);
      await page.cards(6);
      assert.deepEqual(readDataFile(home).snippets, whole);
    }
  });

  test('a dialog holds the keyboard: Tab goes round it, Enter presses nothing behind, the focus comes back', async () => {
    const { home, page, windowId } = ctx;
    await focus(xvfb.display, windowId);
    const focused = () =>
      page.exec(`const a = document.activeElement;
        if (!a || a === document.body) return 'body';
        const name = a.id || (a.dataset.action + ':' + a.textContent.trim());
        return a.closest('#modal-root') ? name : '(behind) ' + name;`);
    const before = JSON.stringify(readDataFile(home));
    const cases = [
      // what opens the dialog (focused, then Return), the Tab stops, the stops after Shift+Tab twice
      {
        opener: '.snippet-card [data-action="delete"]',
        tabs: ['close-modal:', 'close-modal:キャンセル', 'confirm-delete:削除する', 'close-modal:'],
        back: ['confirm-delete:削除する', 'close-modal:キャンセル'],
      },
      {
        opener: '[data-action="open-import"]',
        tabs: ['close-modal:', 'import-merge', 'import-replace', 'close-modal:キャンセル', 'close-modal:'],
        back: ['close-modal:キャンセル', 'import-replace'],
      },
    ];
    for (const { opener, tabs, back } of cases) {
      await page.exec(`const el = document.querySelector(${JSON.stringify(opener)});
        el.setAttribute('data-test-opener', ''); el.focus();`);
      await key(xvfb.display, 'Return');
      await waitFor('the dialog', () => modalOpen(page));
      await page.exec(`window.clicksBehind = 0;
        document.querySelector('.app-shell').addEventListener('click', () => { window.clicksBehind += 1; }, true);`);
      // The key that opened it, pressed again, reaches nothing behind.
      await page.press('Return', 'Enter');
      assert.equal(await page.exec('return window.clicksBehind'), 0, opener);
      assert.equal(await page.exec("return document.querySelector('.app-shell').hasAttribute('inert')"), true, opener);
      // Each stop differs from the one before, so the key has been handled once the focus moved:
      // the page hears it after xdotool returns, later still on a busy machine.
      let last = await focused();
      const moved = (what) => waitFor(what, async () => {
        const name = await focused();
        return name !== last ? (last = name) : null;
      });
      const seen = [];
      for (let i = 0; i < tabs.length; i += 1) {
        await key(xvfb.display, 'Tab');
        const name = await moved('the focus to move on Tab');
        seen.push(name.startsWith('import-') ? name.split(':')[0] : name);
      }
      assert.deepEqual(seen, tabs, opener);
      const backSeen = [];
      for (let i = 0; i < back.length; i += 1) {
        await key(xvfb.display, 'shift+Tab');
        const name = await moved('the focus to move back on Shift+Tab');
        backSeen.push(name.startsWith('import-') ? name.split(':')[0] : name);
      }
      assert.deepEqual(backSeen, back, opener);
      if (opener.includes('delete')) await screenshot(xvfb.display, 'window-delete-focus.png');
      await key(xvfb.display, 'Escape');
      await waitFor('the dialog to close', async () => !(await modalOpen(page)));
      assert.equal(await page.exec("return document.activeElement.hasAttribute('data-test-opener')"), true, opener);
      await page.exec("document.querySelector('[data-test-opener]').removeAttribute('data-test-opener')");
    }
    assert.equal(JSON.stringify(readDataFile(home)), before, 'nothing was deleted or imported');
  });

  test('the app:// scheme serves only the embedded files, each with the policy header', async () => {
    const { page } = ctx;
    const csp = readFileSync(join(dirname(new URL(import.meta.url).pathname), '../../../frontend/csp.txt'), 'utf8').trim();
    const fetched = await page.execAsync(
      'const done = arguments[arguments.length - 1];' +
        'Promise.all(arguments[0].map((p) => fetch(p).then((r) => ({p, status: r.status, csp: r.headers.get("content-security-policy"), type: r.headers.get("content-type")}), (e) => ({p, error: String(e)}))))' +
        '.then(done);',
      [
        '/', '/index.html', '/assets/app.js', '/assets/app.css',
        '/assets/missing.js', '/../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/assets/',
        '/index.html?x=1', '/ASSETS/APP.JS',
      ],
    );
    const byPath = Object.fromEntries(fetched.map((f) => [f.p, f]));
    for (const p of ['/', '/index.html', '/index.html?x=1', '/assets/app.js', '/assets/app.css']) {
      assert.equal(byPath[p].status, 200, p);
      assert.equal(byPath[p].csp, csp, p);
    }
    // Another host under the scheme is another origin, and is served nothing.
    assert.equal(await page.execAsync(
      'const done = arguments[arguments.length - 1]; fetch("app://elsewhere/index.html").then((r) => done(r.status), () => done("refused"));'), 'refused');
    assert.match(byPath['/assets/app.js'].type, /javascript/);
    assert.match(byPath['/assets/app.css'].type, /text\/css/);
    for (const p of ['/assets/missing.js', '/../../etc/passwd', '/%2e%2e/%2e%2e/etc/passwd', '/assets/', '/ASSETS/APP.JS']) {
      assert.equal(byPath[p].status, 404, `${p}: ${JSON.stringify(byPath[p])}`);
      assert.equal(byPath[p].csp, csp, p);
    }
  });

  test('navigation away and new windows are refused; the page stays', async () => {
    const { page } = ctx;
    const cards = cardCount(ctx.home);
    // A new document would not have the mark.
    await page.exec('window.orvaskStayed = true');
    const targets = [
      'https://example.com/', 'file:///etc/passwd', 'about:blank', 'app://elsewhere/index.html',
      // Files of the app itself, missing or not, are parts of the page and never a page of their own.
      'app://orvask/nowhere.html', 'app://orvask/assets/app.js', 'app://orvask/assets/', 'app://orvask//index.html',
    ];
    // Nothing tells the page that a navigation was refused: the page is watched while it would go.
    const stays = (what) => holds(`the page to stay (${what})`, async () =>
      (await page.currentUrl()) === 'app://orvask/' && (await page.exec('return window.orvaskStayed === true')), 300);
    for (const target of targets) {
      await page.exec('location.href = arguments[0]', target);
      await stays(target);
      assert.equal(await page.exec("return document.querySelectorAll('.snippet-card').length"), cards, target);
    }
    // A link that would open elsewhere is refused the same way.
    await page.exec(
      "const a = document.createElement('a'); a.href = 'app://orvask/nowhere.html'; a.target = '_blank';" +
        'document.body.append(a); a.click(); a.remove();',
    );
    assert.equal(await page.exec(
      "return ['app://orvask/', 'app://orvask/nowhere.html', 'https://example.com/'].every((u) => window.open(u) === null)"), true);
    await stays('a link to a new window');
    await page.cards(cards);
    assert.deepEqual(await otherWindows(), []);
  });

  test('the bridge answers every call exactly once, with the error text alone on failure', async () => {
    const { page } = ctx;
    const cases = [
      { op: 'ListSnippets', args: [], check: (r) => Array.isArray(JSON.parse(r.reply).result) },
      { op: 'CopySnippet', args: ['no-such-id'], want: { error: '対象の定型文が見つかりません' } },
      { op: 'NoSuchOperation', args: [], check: (r) => /NoSuchOperation/.test(JSON.parse(r.reply).error) },
      { op: 'GetDataFilePath', args: [1], check: (r) => typeof JSON.parse(r.reply).error === 'string' },
      { op: 'DeleteSnippet', args: [{}], check: (r) => typeof JSON.parse(r.reply).error === 'string' },
    ];
    for (const c of cases) {
      const r = await page.call(c.op, c.args);
      assert.equal(r.rejected, undefined, `${c.op}: the promise resolves with a reply text`);
      if (c.want) assert.deepEqual(JSON.parse(r.reply), c.want, c.op);
      else assert.ok(c.check(r), `${c.op}: ${r.reply}`);
    }
    // Requests that are not a call as the page makes it still get an answer that says what is
    // wrong, and change nothing.
    const before = JSON.stringify(readDataFile(ctx.home));
    const odd = [
      { path: '/bridge/DeleteSnippet', init: { body: '42' }, status: 200, error: /DeleteSnippet: / },
      { path: '/bridge/DeleteSnippet', init: { body: '["a"' }, status: 200, error: /DeleteSnippet: / },
      { path: '/bridge/DeleteSnippet', init: {}, status: 200, error: /DeleteSnippet: / },
      { path: '/bridge/ListSnippets', init: { method: 'GET' }, status: 405, error: /POST/ },
      { path: '/bridge/ListSnippets', init: { method: 'PUT', body: '[]' }, status: 405, error: /POST/ },
      { path: '/bridge/%FF', init: { body: '[]' }, status: 200, error: /UTF-8/ },
      { path: '/bridge/List%00', init: { body: '[]' }, status: 200, error: /NUL/ },
      { path: '/bridge/List%53nippets/x', init: { body: '[]' }, status: 404, error: /no call/ },
    ];
    for (const c of odd) {
      const r = await page.post(c.path, c.init);
      const what = `${c.init.method ?? 'POST'} ${c.path}: ${JSON.stringify(r)}`;
      assert.equal(r.status, c.status, what);
      assert.match(JSON.parse(r.reply).error, c.error, what);
    }
    assert.equal(JSON.stringify(readDataFile(ctx.home)), before);
    // The name is percent-decoded, as the page encodes it.
    assert.ok(Array.isArray(JSON.parse((await page.post('/bridge/List%53nippets', { body: '[]' })).reply).result));
    // Calls overlap: many at once all come back.
    const many = await page.execAsync(
      'const done = arguments[arguments.length - 1];' +
        'Promise.all(Array.from({length: 40}, () => fetch("/bridge/ListSnippets", {method: "POST", body: "[]"}).then((r) => r.json())))' +
        '.then((rs) => done(rs.map((r) => r.result.length)), (e) => done(String(e)));',
    );
    assert.deepEqual(many, Array(40).fill(cardCount(ctx.home)));
  });

  test('the context menu, zoom keys and the inspector keys do nothing', async () => {
    const { page, windowId } = ctx;
    await focus(xvfb.display, windowId);
    const before = await page.exec('return [window.devicePixelRatio, window.innerWidth, document.querySelectorAll(".snippet-card").length]');
    await key(xvfb.display, 'ctrl+plus');
    await key(xvfb.display, 'ctrl+equal');
    await key(xvfb.display, 'ctrl+shift+i');
    await key(xvfb.display, 'ctrl+shift+d');
    await key(xvfb.display, 'F5');
    const { x: cx, y: cy } = await page.centre('.snippet-card', windowId);
    await click(xvfb.display, cx, cy, 3);
    await page.inputHandled();
    assert.deepEqual(await page.exec('return [window.devicePixelRatio, window.innerWidth, document.querySelectorAll(".snippet-card").length]'), before);
    // No other window comes up (inspector, menu): a menu would follow the page's answer to the
    // click, a moment after the page had it.
    await holds('no other window', async () => (await otherWindows()).length === 0);
    await key(xvfb.display, 'Escape');
  });

  test('export and import through the real file dialogs', async () => {
    const { home, page, windowId } = ctx;
    // Export: a bare name gets ".json".
    const exportBase = join(home.root, 'backup');
    await page.click('[data-action="export"]', windowId);
    await answerFileDialog(xvfb.display, '定型文をJSONでエクスポート', exportBase);
    // The export writes the file in place, so it may be seen empty or half written first.
    const doc = await waitFor('the export file', () =>
      JSON.parse(readFileSync(exportBase + '.json', 'utf8')));
    assert.equal(existsSync(exportBase), false);
    const before = cardCount(home);
    assert.equal(doc.snippets.length, before);
    assert.match(doc.exportedAt, /Z$/);

    // The same bare name again: the file with ".json" exists, and its own question comes up.
    // Declined, the save dialog returns and nothing is written; accepted, the file is replaced.
    writeFileSync(exportBase + '.json', 'kept\n');
    for (const answer of ['decline', 'accept']) {
      await page.click('[data-action="export"]', windowId);
      await answerFileDialog(xvfb.display, '定型文をJSONでエクスポート', exportBase);
      const question = await findWindowByName(xvfb.display, '定型文をJSONでエクスポート');
      await focus(xvfb.display, question);
      await key(xvfb.display, answer === 'accept' ? 'alt+r' : 'Escape');
      await waitFor('the question to close', () => windowGone(xvfb.display, question), 15000);
      if (answer === 'decline') {
        const again = await findWindowByName(xvfb.display, '定型文をJSONでエクスポート');
        await focus(xvfb.display, again);
        await key(xvfb.display, 'Escape');
        await waitFor('the save dialog to close', () => windowGone(xvfb.display, again), 15000);
        assert.equal(readFileSync(exportBase + '.json', 'utf8'), 'kept\n');
      } else {
        const replaced = await waitFor('the file to be replaced', () =>
          JSON.parse(readFileSync(exportBase + '.json', 'utf8')));
        assert.equal(replaced.snippets.length, before);
      }
    }

    // Import (merge) a file with one new record.
    const importFile = join(home.root, 'incoming.json');
    const stamp = '2025-02-02T00:00:00Z';
    writeFileSync(importFile, JSON.stringify({ version: 1, snippets: [{ id: 'aaaaaaaaaaaaaaaa', title: '取り込み', body: '取り込んだ本文', favorite: false, useCount: 0, order: 0, createdAt: stamp, updatedAt: stamp }] }));
    await page.clickUntil('[data-action="open-import"]', windowId, 'the import chooser', () =>
      page.exec("return document.querySelector('[data-action=\"import-merge\"]') !== null"));
    const beforeImport = readDataFile(home).snippets;
    await page.click('[data-action="import-merge"]', windowId);
    await answerFileDialog(xvfb.display, '定型文のJSONファイルをインポート', importFile);
    await page.cards(before + 1);
    assert.ok(readDataFile(home).snippets.some((s) => s.id === 'aaaaaaaaaaaaaaaa' && s.title === '取り込み'));
    // 元に戻す brings the collection back from the backup taken just before the import.
    await waitFor('the undo button', () => page.exec("return document.querySelector('.toast-action') !== null"));
    await page.click('.toast-action', windowId);
    await page.cards(before);
    assert.deepEqual(readDataFile(home).snippets, beforeImport);

    // A cancelled dialog changes nothing and the window takes calls again.
    await page.click('[data-action="export"]', windowId);
    const dialog = await findWindowByName(xvfb.display, '定型文をJSONでエクスポート');
    await focus(xvfb.display, dialog);
    await key(xvfb.display, 'Escape');
    await waitFor('the dialog to close', () => windowGone(xvfb.display, dialog));
    const r = await page.call('ListSnippets', []);
    assert.equal(JSON.parse(r.reply).result.length, before);
  });
});

// Processes below `pid` whose command name is `comm`.
function descendants(pid, comm) {
  const parents = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch {}
  }
  const below = (p) => {
    for (let q = parents.get(p); q; q = parents.get(q)) if (q === pid) return true;
    return false;
  };
  return [...names].filter(([p, n]) => n === comm && below(p)).map(([p]) => p);
}

describe('changes made elsewhere', () => {
  after(cleanUp);

  // As a sync engine or a second window does: a new file renamed over the data file.
  test('a data file replaced while the app runs shows in the list, the editor left open', async () => {
    const home = freshHome();
    const ctx = await launch(home);
    const { page } = ctx;
    await page.cards(5);
    await page.exec("document.querySelector('.app-header [data-action=\"open-create\"]').click();");
    await waitFor('the editor', () => modalOpen(page));
    await page.exec("const t = document.getElementById('snippet-title-input'); t.value = '書きかけ'; t.dispatchEvent(new Event('input', { bubbles: true }));");
    const data = readDataFile(home);
    data.snippets.splice(1, 1);
    data.snippets.push({ id: 'elsewhere000001', title: '別の端末から', body: '同期された本文', favorite: false, useCount: 0,
      order: 99, createdAt: '2025-01-01T00:00:00Z', updatedAt: '2025-01-01T00:00:00Z' });
    writeFileSync(home.dataFile + '.sync', JSON.stringify(data));
    renameSync(home.dataFile + '.sync', home.dataFile);
    await waitFor('the new record in the list', () =>
      page.exec("return [...document.querySelectorAll('.card-title')].some((t) => t.textContent === '別の端末から')"), 15000, 200);
    assert.equal(await page.exec("return document.querySelectorAll('.snippet-card').length"), 5);
    assert.equal(await modalOpen(page), true);
    assert.equal(await page.exec("return document.getElementById('snippet-title-input').value"), '書きかけ');
    await screenshot(xvfb.display, 'changed-elsewhere.png');
    assert.equal((await closeAndWait(ctx)).code, 0);
  });
});

// The data file moved to a folder the user chose (a synced folder): the window follows the new
// file, so what another process or machine writes there shows, and so does the conflict copy a
// sync engine leaves beside it.
describe('a data file moved to a chosen folder', () => {
  after(cleanUp);

  test('after the move, a conflict copy beside the new file is offered and a change made to it shows', async () => {
    const home = freshHome();
    const sync = join(home.root, 'Sync');
    mkdirSync(sync);
    const ctx = await launch(home);
    const { page, windowId } = ctx;
    await page.cards(5);
    const before = readDataFile(home).snippets;
    await page.clickUntil('[data-action="open-settings"]', windowId, 'the settings dialog', () =>
      page.exec("return document.querySelector('[data-action=\"change-data-folder\"]') !== null"));
    await page.click('[data-action="change-data-folder"]', windowId);
    await answerFolderDialog(xvfb.display, 'データの保存先フォルダーを選択', sync);
    const moved = join(sync, 'snippets.json');
    await waitFor('the new path on the page', () =>
      page.exec('return document.body.textContent.includes(arguments[0])', moved), 15000, 200);
    assert.deepEqual(JSON.parse(readFileSync(moved, 'utf8')).snippets, before);
    // The CLI, another process, reads the same location.
    const env = appEnv(xvfb, home);
    const { stdout: where } = await runFile(process.env.ORVASK_CLI, ['path'], { env });
    assert.equal(where.trim(), moved);

    // Another machine's version arrives through the sync engine as a conflict copy beside the
    // new file, the file itself left as it was: the folder's watch alone tells the page.
    const theirs = JSON.parse(readFileSync(moved, 'utf8'));
    theirs.snippets[0] = { ...theirs.snippets[0], body: '別のPCで書き換えた本文', updatedAt: '2030-01-01T00:00:00Z' };
    // One beside the old place belongs to a file this window no longer uses.
    writeFileSync(join(dirname(home.dataFile), 'snippets (2).json'), JSON.stringify(theirs));
    writeFileSync(join(sync, 'snippets (1).json'), JSON.stringify(theirs));
    const offers = await waitFor('the offer to merge the conflict copy', () =>
      page.exec("const c = [...document.querySelectorAll('.sync-conflict')]; return c.length && c.map((e) => e.textContent)"), 15000, 200);
    assert.equal(offers.length, 1, offers.join(' | '));
    // No backup yet, so the base is empty: the record both sides hold with different texts is
    // one conflict, the others are alike.
    assert.equal(offers[0], 'snippets (1).json追加 0件、更新 0件、削除 0件、競合 1件統合する');

    // Then the data file itself is changed by another process, the CLI.
    const incoming = join(home.root, 'incoming.json');
    const mine = JSON.parse(readFileSync(moved, 'utf8'));
    mine.snippets.push({ id: 'elsewhere000002', title: '別のプロセスから', body: '新しい保存先に書かれた本文', favorite: false,
      useCount: 0, order: 99, createdAt: '2025-01-01T00:00:00Z', updatedAt: '2025-01-01T00:00:00Z' });
    writeFileSync(incoming, JSON.stringify(mine));
    await runFile(process.env.ORVASK_CLI, ['restore', incoming], { env });
    await waitFor('the record written to the new file in the list', () =>
      page.exec("return [...document.querySelectorAll('.card-title')].some((t) => t.textContent === '別のプロセスから')"), 15000, 200);
    // The old file is kept beside its old place under a name of its own, and nothing writes there.
    assert.equal(existsSync(home.dataFile), false);
    const kept = readdirSync(dirname(home.dataFile)).filter((f) => f.startsWith('snippets.json.moved-'));
    assert.equal(kept.length, 1, kept.join(' '));
    assert.deepEqual(JSON.parse(readFileSync(join(dirname(home.dataFile), kept[0]), 'utf8')).snippets, before);
    await screenshot(xvfb.display, 'moved-data-folder.png');
    assert.equal((await closeAndWait(ctx)).code, 0);
  });
});

describe('a long list', () => {
  after(cleanUp);

  // `n` records in their order, ids counting up from `first`; `more(i)` changes the i-th's fields.
  function numbered(n, first, more = () => ({})) {
    const stamp = '2025-01-01T00:00:00Z';
    return Array.from({ length: n }, (_, i) => ({
      id: (first + i).toString(16).padStart(16, '0'), title: `定型文 ${i}`, body: `本文 ${i}`, favorite: false,
      useCount: 0, order: i, createdAt: stamp, updatedAt: stamp, ...more(i),
    }));
  }
  function seed(home, snippets) {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    writeFileSync(home.dataFile, JSON.stringify({ version: 1, snippets }));
  }

  // A card is carried down a list far longer than the window: held at the list's bottom edge,
  // the list scrolls on by itself, and the card is dropped among cards that were out of sight.
  // The web view answers a drag whose element under the pointer has just changed (cards passing
  // under a resting pointer, or a move between a card's parts) with the dragenter alone, so a
  // release right after one dropped nothing unless the page accepted the enter as well.
  test('a card dragged to the bottom edge scrolls the list and lands far down', async () => {
    const home = freshHome();
    const snippets = numbered(300, 0x1000);
    seed(home, snippets);
    const { page, windowId } = await launch(home);
    const dragged = snippets[0].id;
    await waitFor('the first card', () => page.exec(`return document.querySelector('.snippet-card[data-id="${dragged}"]') !== null`));
    const grip = await page.centre(`.snippet-card[data-id="${dragged}"] .drag-handle`, windowId);
    const origin = await windowGeometry(xvfb.display, windowId);
    const listBottom = await page.exec("return document.getElementById('list-root').getBoundingClientRect().bottom");
    const scrolled = () => page.exec("return document.getElementById('list-root').scrollTop");
    const move = (px, py) => x(xvfb.display, 'xdotool', ['mousemove', String(Math.round(px)), String(Math.round(py))]);
    await move(grip.x, grip.y);
    await x(xvfb.display, 'xdotool', ['mousedown', '1']);
    try {
      // The toolkit starts a drag once the pointer has moved a few pixels with the button down.
      for (let dy = 4; dy <= 40; dy += 4) {
        await move(grip.x, grip.y + dy);
        await sleep(30);
      }
      const edge = origin.y + listBottom - 12;
      await move(grip.x, edge);
      await waitFor('the list scrolling under the held card', async () => {
        await move(grip.x + 1, edge); // some engines only report a pointer that moves
        await move(grip.x, edge);
        return (await scrolled()) > 2000;
      }, 20000, 100);
      // Back from the edge, so the list stands still for the drop.
      for (let dy = 12; dy <= 150; dy += 6) {
        await move(grip.x, origin.y + listBottom - dy);
        await sleep(30);
      }
      // The toolkit tells the page where a resting pointer is only once it moves again.
      await sleep(500);
      await move(grip.x, origin.y + listBottom - 152);
      await sleep(500);
    } finally {
      await x(xvfb.display, 'xdotool', ['mouseup', '1']);
    }
    await screenshot(xvfb.display, 'long-list-dragged.png');
    const placed = await waitFor('the dropped card saved in its new place', async () => {
      const order = readDataFile(home).snippets.find((r) => r.id === dragged)?.order;
      // About five cards are in sight at the start: it lands among cards that were not.
      return order > 8 ? order : null;
    }, 10000);
    // The file is saved before the page has the answer and draws the list again.
    await waitFor('the dropped card in sight', () => page.exec(
      "const root = document.getElementById('list-root'); const view = root.getBoundingClientRect();" +
        `const r = document.querySelector('.snippet-card[data-id="${dragged}"]')?.getBoundingClientRect();` +
        'return r !== undefined && r.bottom > view.top && r.top < view.bottom;',
    ), 10000).catch(() => assert.fail(`the dropped card (now at ${placed}) is not where it was let go`));
  });

  // The web view sends a drag's first enter at the page's origin, over the header, and no more
  // until the pointer moves: the list must not read it as a pointer above it and scroll up.
  test('a drag in a scrolled list keeps its place and drops on the card let go over', async () => {
    await cleanUp();
    const home = freshHome();
    seed(home, numbered(120, 0x2000));
    const { page, windowId } = await launch(home);
    await page.cards(120);
    const scrolled = () => page.exec("return document.getElementById('list-root').scrollTop");
    await page.exec("const r = document.getElementById('list-root'); r.scrollTop = r.scrollHeight / 2;");
    const inSight = await waitFor('the cards in sight', async () => {
      await sleep(200);
      const ids = await page.exec(
        "const root = document.getElementById('list-root'); const view = root.getBoundingClientRect();" +
          "return [...root.querySelectorAll('.snippet-card')].filter((c) => { const r = c.getBoundingClientRect();" +
          ' return r.top >= view.top + 60 && r.bottom <= view.bottom - 60; }).map((c) => c.dataset.id);',
      );
      return ids.length >= 3 ? ids : null;
    });
    const at = await scrolled();
    assert.ok(at > 1000, `the list scrolled (${at})`);
    const [from, , to] = inSight;
    const origin = await windowGeometry(xvfb.display, windowId);
    const rectOf = (id) => page.exec(
      `const r = document.querySelector('.snippet-card[data-id="${id}"]').getBoundingClientRect(); return {x: r.x, y: r.y, w: r.width, h: r.height};`);
    const grip = await rectOf(from).then(() => page.exec(
      `const r = document.querySelector('.snippet-card[data-id="${from}"] .drag-handle').getBoundingClientRect(); return {x: r.x + r.width / 2, y: r.y + r.height / 2};`));
    const target = await rectOf(to);
    const move = (px, py) => x(xvfb.display, 'xdotool', ['mousemove', String(Math.round(origin.x + px)), String(Math.round(origin.y + py))]);
    const seen = [];
    await move(grip.x, grip.y);
    await x(xvfb.display, 'xdotool', ['mousedown', '1']);
    try {
      for (let dy = 4; dy <= 24; dy += 4) {
        await move(grip.x, grip.y + dy);
        await sleep(30);
      }
      // The pointer rests: the first enter has come, and nothing after it.
      await sleep(600);
      seen.push(await scrolled());
      const y = target.y + target.h * 0.75;
      for (let step = 1; step <= 8; step += 1) {
        await move(grip.x, grip.y + 24 + ((y - grip.y - 24) * step) / 8);
        await sleep(30);
      }
      await sleep(300);
      await move(grip.x + 2, y);
      await sleep(300);
      seen.push(await scrolled());
    } finally {
      await x(xvfb.display, 'xdotool', ['mouseup', '1']);
    }
    assert.deepEqual(seen, [at, at], 'the scroll position through the drag');
    await waitFor('the drop saved', () => {
      const ids = readDataFile(home).snippets.sort((a, b) => a.order - b.order).map((r) => r.id);
      return ids.indexOf(from) === ids.indexOf(to) + 1;
    }, 10000);
    // Saved first, drawn once the page has the answer: the scroll position is read after that.
    await waitFor('the drop drawn', () => page.exec(
      `const to = document.querySelector('.snippet-card[data-id="${to}"]');` +
        `return to !== null && to.nextElementSibling?.dataset.id === '${from}';`), 10000);
    assert.equal(await scrolled(), at, 'the scroll position after the drop');
  });

  test('a card far down, reached by a jump of the scroll bar, is drawn whole and copies its body', async () => {
    const home = freshHome();
    const snippets = numbered(600, 0, (i) => ({ body: `本文 ${i}\n二行目`, favorite: i % 9 === 0 }));
    seed(home, snippets);
    const { page, windowId } = await launch(home);
    await page.cards(600);
    await page.exec("const r = document.getElementById('list-root'); r.scrollTop = r.scrollHeight * 0.8;");
    // The cards in sight, once the jump has been painted.
    const seen = await waitFor('the cards in sight to be drawn', async () => {
      const s = await page.exec(
        "const root = document.getElementById('list-root'); const view = root.getBoundingClientRect();" +
          "const cards = [...root.querySelectorAll('.snippet-card')];" +
          'const inSight = cards.filter((c) => { const r = c.getBoundingClientRect(); return r.top >= view.top && r.bottom <= view.bottom; });' +
          "return { ids: inSight.map((c) => c.dataset.id), whole: inSight.every((c) => c.querySelector('.card-text') !== null)," +
          ' top: root.scrollTop };',
      );
      return s.ids.length > 0 && s.whole ? s : null;
    });
    assert.ok(seen.top > 0, 'the list scrolled');
    const id = seen.ids[1] ?? seen.ids[0];
    const record = snippets.find((s) => s.id === id);
    const topOf = () => page.exec(`return document.querySelector('.snippet-card[data-id="${id}"]').getBoundingClientRect().top`);
    const before = await topOf();
    await page.click(`.card-body-area[data-id="${id}"]`, windowId);
    // The copy redraws the list: the card shows the copied look and stays where it was clicked.
    await waitFor('the copied look on that card', () =>
      page.exec(`return document.querySelector('.btn-copy.copied[data-id="${id}"]') !== null`), 1400, 20);
    let after = before;
    await holds('the card to stay where it was clicked', async () => Math.abs((after = await topOf()) - before) <= 1, 300)
      .catch(() => assert.fail(`the card moved from ${before} to ${after}`));
    await screenshot(xvfb.display, 'long-list-copied.png');
    await waitFor('that body on the clipboard', async () => (await readClipboard(xvfb.display)) === record.body);
  });
});

describe('the page process', () => {
  after(cleanUp);

  test('a page that crashed is loaded again', async () => {
    const ctx = await launch(freshHome());
    await ctx.page.cards(5);
    const first = readDataFile(ctx.home).snippets.find((s) => s.order === 0);
    const spot = await ctx.page.centre('.snippet-card', ctx.windowId);
    const [web] = await waitFor('the web process', () => {
      const found = descendants(ctx.app.pid, 'WebKitWebProces');
      return found.length ? found : null;
    });
    process.kill(web, 'SIGKILL');
    await waitFor('a new web process', () => {
      const found = descendants(ctx.app.pid, 'WebKitWebProces');
      return found.length && !found.includes(web);
    });
    // The driver's session ends with the old process; the page shows that it is back by
    // working: a real click on the first card copies again. The clipboard holds the body a
    // moment before the use is saved, so both are waited for.
    const counted = () => readDataFile(ctx.home).snippets.find((s) => s.id === first.id).useCount >= 1;
    const copied = async () => (await readClipboard(xvfb.display)) === first.body && counted();
    await waitFor('the reloaded page to copy on a click', async () => {
      if (await copied()) return true;
      await click(xvfb.display, spot.x, spot.y);
      return waitFor('the copy', copied, 2000).catch(() => false);
    }, 60000, 0);
    assert.deepEqual(await closeAndWait(ctx), { code: 0 });
  });
});

describe('a reload', () => {
  after(cleanUp);

  test('calls answered after the page went are dropped; the new page calls and hears the news', async () => {
    const home = freshHome();
    const ctx = await launch(home);
    const { page } = ctx;
    await page.cards(5);
    await page.exec(fireCreates + 'window.orvaskOld = true; location.reload();');
    await waitFor('the reloaded page', async () => {
      try {
        return await page.exec("return window.orvaskOld === undefined && document.querySelector('.snippet-card') !== null");
      } catch {
        return false;  // the document is being replaced
      }
    }, 30000, 200);
    await waitFor('every create to be saved', () => cardCount(home) === 65, 30000, 200);
    const r = await page.call('ListSnippets', []);
    assert.equal(JSON.parse(r.reply).result.length, 65);
    // The window's news reach the new page: a change made elsewhere shows.
    const data = readDataFile(home);
    data.snippets.push({ id: 'elsewhere000002', title: '再読み込みの後で', body: 'x', favorite: false, useCount: 0,
      order: 99, createdAt: '2025-01-01T00:00:00Z', updatedAt: '2025-01-01T00:00:00Z' });
    writeFileSync(home.dataFile + '.sync', JSON.stringify(data));
    renameSync(home.dataFile + '.sync', home.dataFile);
    await waitFor('the record made elsewhere in the list', () =>
      page.exec("return [...document.querySelectorAll('.card-title')].some((t) => t.textContent === '再読み込みの後で')"), 15000, 200);
    assert.deepEqual(await closeAndWait(ctx), { code: 0 });
    assert.doesNotMatch(ctx.app.stderr(), /ERR \||CRITICAL/, ctx.app.stderr());
  });
});

describe('restart', () => {
  after(cleanUp);

  test('the sort preference survives a restart; closing exits 0', async () => {
    const home = freshHome();
    let ctx = await launch(home);
    await ctx.page.cards(5);
    assert.equal(await ctx.page.exec("return document.getElementById('sort-select').value"), 'manual');
    // Pick "title" as the select's own change event would.
    await ctx.page.exec(
      "const s = document.getElementById('sort-select'); s.value = 'title'; s.dispatchEvent(new Event('change', {bubbles: true}));",
    );
    await waitFor('the preference to be stored', async () =>
      (await ctx.page.exec("return localStorage.getItem('orvask:prefs:v1')"))?.includes('"title"'));
    assert.deepEqual(await closeAndWait(ctx), { code: 0 });

    ctx = await launch(home);
    await ctx.page.cards(5);
    assert.equal(await ctx.page.exec("return document.getElementById('sort-select').value"), 'title');
    assert.ok(readdirSync(join(home.data)).includes('orvask-webdriver') || readdirSync(join(home.data)).includes('orvask'),
      'web storage lives in a folder named after the executable under the user data folder');
    assert.deepEqual(await closeAndWait(ctx), { code: 0 });
    // The test build's automation may warn as the driver goes; nothing else is written.
    assert.doesNotMatch(ctx.app.stderr(), /ERR \||CRITICAL|ERROR/, ctx.app.stderr());
  });

  test('closing while calls are in flight exits 0 and leaves a whole data file', async () => {
    const home = freshHome();
    const ctx = await launch(home);
    await ctx.page.cards(5);
    // Fire creates without waiting for them, then close at once.
    await ctx.page.exec(fireCreates);
    assert.deepEqual(await closeAndWait(ctx), { code: 0 });
    const data = readDataFile(home);  // parses: never half-written
    assert.ok(data.snippets.length >= 5 && data.snippets.length <= 65, String(data.snippets.length));
    // The lock file that windows on one data file share stays, by design, and so does the day's
    // backup; nothing else may, in either folder.
    const leftovers = readdirSync(dirname(home.dataFile)).filter((f) => !['snippets.json', 'snippets.json.lock', 'backups'].includes(f));
    assert.deepEqual(leftovers, [], 'no temporary file is left behind');
    const backups = readdirSync(join(dirname(home.dataFile), 'backups'));
    assert.ok(backups.every((f) => /^snippets-\d{8}-\d{6}-\d{3}\.json$/.test(f)), backups.join(' '));
  });
});

describe('a data folder that cannot be created', () => {
  after(cleanUp);

  // A file where a folder should be: no data folder can be made below it, whoever runs the test.
  const cases = [
    { name: 'the data folder is a file', block: (home) => join(home.config, 'orvask') },
    { name: 'the configuration folder is a file', block: (home) => home.config },
  ];
  for (const c of cases) {
    test(`${c.name}: one ERR line, and the window opens with the failure notification`, async () => {
      const home = freshHome();
      const blocked = c.block(home);
      mkdirSync(dirname(blocked), { recursive: true });
      writeFileSync(blocked, 'in the way\n');
      const ctx = await launch(home);
      const toast = await waitFor('the failure notification', async () => {
        const t = await ctx.page.toasts();
        return t.find((m) => m.startsWith('toast error')) || null;
      });
      assert.ok(toast.includes(blocked), toast);
      await waitPainted(xvfb.display, ctx.windowId);
      await screenshot(xvfb.display, `data-folder-failure-${cases.indexOf(c)}.png`);
      await waitFor('the ERR line', () => ctx.app.stderr().includes('ERR | '));
      const errLines = ctx.app.stderr().split('\n').filter((l) => l.startsWith('ERR | '));
      assert.equal(errLines.length, 1, ctx.app.stderr());
      assert.match(errLines[0], /^ERR \| failed to initialize store: /);
      assert.ok(errLines[0].includes(blocked), errLines[0]);
      // Every call keeps failing with the store's error, and tries afresh each time.
      const r = await ctx.page.call('ListSnippets', []);
      assert.ok(JSON.parse(r.reply).error.includes(blocked), r.reply);
      assert.deepEqual(await closeAndWait(ctx), { code: 0 });
    });
  }
});

// A clipboard manager keeps what the app copied once the app has gone. This one copies the
// clipboard as it changes; managers that take the clipboard over at exit get it from the app's
// shutdown as well.
describe('the clipboard after exit', () => {
  let managerHome;
  let removeManager;
  before(() => {
    managerHome = mkdtempSync(join(tmpdir(), 'orvask-clipman-'));
    const removeManagerHome = ownFolder(managerHome);
    const manager = spawn('parcellite', ['-n'], {
      env: { ...process.env, DISPLAY: xvfb.display, HOME: managerHome, XDG_CONFIG_HOME: join(managerHome, '.config') },
      stdio: 'ignore',
    });
    const stopManager = ownChild('the clipboard manager', manager);
    removeManager = async () => {
      await stopManager();
      await removeManagerHome();
    };
  });
  after(async () => {
    await cleanUp();
    await removeManager?.();
  });

  test('a body copied in the app is still on the clipboard after the window closed', async () => {
    const ctx = await launch(freshHome());
    await ctx.page.cards(5);
    const first = readDataFile(ctx.home).snippets.find((s) => s.order === 0);
    await ctx.page.click('.snippet-card', ctx.windowId);
    await waitFor('the body on the clipboard', async () => (await readClipboard(xvfb.display)) === first.body);
    // This manager takes its copy when it next looks at the clipboard, and writes it to its
    // history file; a user's copy usually lies there a moment before the app is closed.
    const history = join(managerHome, '.local', 'share', 'parcellite', 'history');
    await waitFor('the manager\'s copy', async () =>
      existsSync(history) && readFileSync(history).includes(Buffer.from(first.body)));
    assert.equal((await closeAndWait(ctx)).code, 0);
    // The manager looks at the clipboard on its own clock.
    await waitFor('the body kept on the clipboard', async () => (await readClipboard(xvfb.display)) === first.body, 10000);
  });
});
