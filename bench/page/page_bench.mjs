// The page's benchmarks, in Chromium through the native devserver: a full redraw (renderAll,
// reached through the pin box as a user reaches it), one keystroke in the search box, a click on
// a card, a favourite toggle and a character typed in the editor, each timed from the input event
// to the next painted frame, with 1,000 and 10,000 snippets against the same page with an empty
// list (one snippet where a card is needed), and the script of an editor keystroke on its own.
// Times are medians, in Google Benchmark's JSON shape.
//
//   node page_bench.mjs --devserver BIN --collection BIN --out FILE [--repeats N]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { startServer, launchBrowser, openPage } from '../../frontend/e2e/harness.mjs';
import { median } from '../median.mjs';

const { values: opt } = parseArgs({
  options: {
    devserver: { type: 'string' },
    collection: { type: 'string' },
    out: { type: 'string' },
    repeats: { type: 'string', default: '15' },
    // Stop repeating a figure once it has taken this long (it keeps at least 2 samples).
    'budget-ms': { type: 'string', default: '8000' },
  },
});
const repeats = Number(opt.repeats);
const budgetMs = Number(opt['budget-ms']);
// Samples of one figure: `repeats` of them, or fewer where each takes long.
async function sample(measureOnce) {
  const out = [];
  const began = Date.now();
  while (out.length < repeats && (out.length < 2 || Date.now() - began < budgetMs)) out.push(await measureOnce(out.length));
  return out;
}
process.env.ORVASK_DEVSERVER = `${opt.devserver} --port 0`;

// Installed once per page: records when the latest input began (the event's own time stamp, so
// the time spent delivering it counts), and offers `nextPaint`, which settles after the frame
// that follows the current task has been painted (a rAF, then the frame after it begins).
const kProbe = () => {
  const probe = { start: 0 };
  // The page asks for changes elsewhere about once a second; room for every answer's timing.
  performance.setResourceTimingBufferSize(100000);
  for (const type of ['keydown', 'beforeinput', 'pointerdown', 'mousedown']) {
    window.addEventListener(type, (e) => { if (!probe.start) probe.start = e.timeStamp; }, true);
  }
  probe.nextPaint = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now()))));
  // Settles, with the time, once `selector` matches and that state has been painted.
  probe.paintedWhen = (selector) => new Promise((resolve) => {
    const check = () => {
      if (!document.querySelector(selector)) return false;
      observer.disconnect();
      probe.nextPaint().then(resolve);
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    check();
  });
  // Settles, with the time, once the text of `selector` differs from what it is now and that has
  // been painted.
  probe.paintedChange = (selector) => {
    const was = document.querySelector(selector)?.textContent;
    return probe.paintedWhenTrue(() => document.querySelector(selector)?.textContent !== was);
  };
  probe.paintedWhenTrue = (test) => new Promise((resolve) => {
    const check = () => {
      if (!test()) return false;
      observer.disconnect();
      probe.nextPaint().then(resolve);
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
    check();
  });
  // Settles, with the time, once an event of `type` has run the page's own listener (added
  // earlier, so it runs first) and the frame after it has been painted.
  probe.afterEvent = (type) => new Promise((resolve) => {
    window.addEventListener(type, () => probe.nextPaint().then(resolve), { once: true });
  });
  window.__benchProbe = probe;
};

async function measurePage(browser, count) {
  const folder = mkdtempSync(join(tmpdir(), 'orvask-page-bench-'));
  const file = join(folder, 'snippets.json');
  execFileSync(opt.collection, [String(count), file]);
  const server = await startServer({ data: readFileSync(file, 'utf8') });
  rmSync(folder, { recursive: true, force: true });
  const { page, context, problems } = await openPage(browser, server.url);
  try {
    await page.waitForFunction(() => document.getElementById('footer-path-text')?.textContent !== '読み込み中...');
    if (count > 0) await page.waitForSelector('.snippet-card');
    await page.evaluate(kProbe);
    const result = {};

    // One timed input: `act` delivers it from outside; `until` names the probe's wait for its paint.
    const timed = async (act, until, arg) => {
      // Armed before the input is sent, so the waiting cannot miss it.
      await page.evaluate(([source, a]) => {
        window.__benchProbe.start = 0;
        window.__benchProbe.done = window.__benchProbe[source](a);
      }, [until, arg]);
      await act();
      const end = await page.evaluate(() => window.__benchProbe.done);
      const start = await page.evaluate(() => window.__benchProbe.start);
      if (!start) throw new Error('the input event was not seen');
      return end - start;
    };
    // The page's own part of the input just timed: from the end of the service's answer to the
    // painted frame. The rest is the service, which saves the whole collection on every change.
    const sinceAnswer = (operation) =>
      page.evaluate(async (op) => {
        const answer = performance.getEntriesByType('resource').filter((e) => e.name.endsWith(`/bridge/${op}`)).at(-1);
        return (await window.__benchProbe.done) - answer.responseEnd;
      }, operation);
    result.renderAll = median(await sample(() => timed(() => page.click('#pin-favorites-check'), 'afterEvent', 'change')));

    await page.click('#search-input');
    const widen = [];
    const narrow = await sample(async () => {
      const ms = await timed(() => page.keyboard.insertText('連'), 'afterEvent', 'input');
      widen.push(await timed(() => page.keyboard.press('Backspace'), 'afterEvent', 'input'));
      return ms;
    });
    result.searchType = median(narrow);
    result.searchErase = median(widen);

    if (count > 0) {
      const ids = await page.$$eval('.card-body-area[data-action="copy"]', (els) => els.map((e) => e.dataset.id));
      const afterAnswer = [];
      const copy = await sample(async (i) => {
        const id = ids[i % Math.min(ids.length, 5)];
        // The previous copy's look must be gone first, so the one timed is this click's.
        await page.waitForSelector('.btn-copy.copied', { state: 'detached', timeout: 10000 });
        const ms = await timed(
          () => page.click(`.card-body-area[data-id="${id}"]`),
          'paintedWhen',
          `.btn-copy.copied[data-id="${id}"]`,
        );
        afterAnswer.push(await sinceAnswer('CopySnippet'));
        return ms;
      });
      result.copy = median(copy);
      result.copyAfterAnswer = median(afterAnswer);
      // A favourite toggle of the first card, to the favourites counter drawn anew in the same
      // redraw: the card itself may move out of the part of a long list that is drawn.
      const favoriteAfterAnswer = [];
      result.favorite = median(await sample(async () => {
        const ms = await timed(() => page.click('#list-root .snippet-card .btn-icon.star'), 'paintedChange', '#count-fav');
        favoriteAfterAnswer.push(await sinceAnswer('ToggleFavorite'));
        return ms;
      }));
      result.favoriteAfterAnswer = median(favoriteAfterAnswer);
      // A character typed into the editor's title and taken back again: each one redraws the page.
      await page.click(`.btn-icon[data-action="edit"][data-id="${ids[0]}"]`);
      await page.click('#snippet-title-input');
      result.editorType = median(await sample(async () => {
        const ms = await timed(() => page.keyboard.insertText('連'), 'afterEvent', 'input');
        await timed(() => page.keyboard.press('Backspace'), 'afterEvent', 'input');
        return ms;
      }));
      // The page's own script for one keystroke in the editor, below the resolution of a frame:
      // an input event dispatched on the title field, whose listener draws before it returns.
      result.editorTypeScript = await page.evaluate((n) => {
        const field = document.getElementById('snippet-title-input');
        const base = field.value;
        // Timed as a whole: one keystroke's script is near the clock's resolution.
        const began = performance.now();
        for (let i = 0; i < n; i += 1) {
          field.value = i % 2 === 0 ? base + '連' : base;
          field.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
        }
        return (performance.now() - began) / n;
      }, 400);
      await page.keyboard.press('Escape');
    }
    if (problems.length) throw new Error(problems.join('\n'));
    return result;
  } finally {
    await context.close();
    await server.stop();
  }
}

const browser = await launchBrowser();
const benchmarks = [];
try {
  for (const count of (process.env.BENCH_COUNTS || '0,1,1000,10000').split(',').map(Number)) {
    console.error(`page: ${count} snippets`);
    const r = await measurePage(browser, count);
    for (const [figure, ms] of Object.entries(r)) {
      benchmarks.push({ name: `page/${figure}/${count}`, real_time: ms, time_unit: 'ms' });
      console.error(`  ${figure}: ${ms.toFixed(2)} ms`);
    }
  }
} finally {
  await browser.close();
}
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
