// The page inside the app's own web view (WebKitGTK), where users meet it: the WebDriver-enabled
// twin of the app on an Xvfb display. A full redraw (a click on the pin box) with 40 and 1,000
// snippets, and a click on a card to its copied look, a favourite toggle and a character typed in
// the editor with 10,000, each against one snippet; timed from the input to the frame after the
// one that shows its result; for a copy and a toggle also from the service's answer on, the page's
// own part, and that part again with each answer held to just after a frame's start (copyHeld,
// favoriteHeld). Medians, written in Google Benchmark's JSON shape.
//
//   node webview_bench.mjs --driven BIN --collection BIN --out FILE [--repeats N]
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { parseArgs } from 'node:util';
import { median } from '../median.mjs';

const { values: opt } = parseArgs({
  options: {
    driven: { type: 'string' },
    collection: { type: 'string' },
    out: { type: 'string' },
    repeats: { type: 'string', default: '7' },
  },
});
// The harness reads the binary it drives when it is loaded.
process.env.ORVASK_DRIVEN_APP = opt.driven;
const { startDisplay, makeHome, startDriven } = await import('../../shell/gtk/tests/harness.mjs');

// Runs in the page: each sample waits for a quiet frame, gives one input and waits for the frame
// after the one that shows its result, so style, layout and paint of the redraw are in it.
const kTime = `
  const [figure, repeats, done] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const $ = (selector) => document.querySelector(selector);
  // Settles once \`test\` holds and that state has been painted.
  const painted = (test) => new Promise((resolve) => {
    const check = () => {
      if (!test()) return false;
      observer.disconnect();
      frame().then(resolve);
      return true;
    };
    const observer = new MutationObserver(check);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    check();
  });
  // When the service's answer to the figure's own call reached the page; from there on a copy is
  // the page's own. Other calls answered later do not move it; each one is counted. The Linux window is called through fetch; the message handler is wrapped where the
  // engine still offers one (its handler object takes no property of its own: its prototype's
  // method is wrapped).
  if (!window.__answerTimed) {
    window.__answeredAt = {};
    window.__bridgeCalls = 0;
    const noted = (op) => (reply) => ((window.__answeredAt[op] = performance.now()), reply);
    const send = window.fetch;
    // While held, an answer reaches the page just after a frame has begun, so its part always
    // starts at the same place of the frame; else that place depends on how long the service
    // took, and a slower save can land nearer the next frame and look like a faster page.
    const held = () => (window.__holdAnswers ? new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))) : null);
    window.fetch = function (resource, init) {
      const url = String(resource);
      const op = url.includes('/bridge/') ? url.slice(url.indexOf('/bridge/') + 8) : null;
      const sent = send.call(this, resource, init);
      if (op) window.__bridgeCalls += 1;
      return op ? sent.then((response) => response.clone().text().then(held).then(() => noted(op)(response))) : sent;
    };
    const handler = window.webkit?.messageHandlers?.orvask;
    if (handler) {
      const proto = Object.getPrototypeOf(handler);
      const post = proto.postMessage;
      proto.postMessage = function (message) {
        return post.call(this, message).then(noted(JSON.parse(message).op));
      };
    }
    window.__answerTimed = true;
  }
  const sinceAnswer = (op) => () => ({ after: performance.now() - window.__answeredAt[op] });
  const first = $('.snippet-card').dataset.id;
  const typeInto = (el, value) => {
    el.value = value;
    el.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
    return frame();
  };
  window.__holdAnswers = figure.endsWith('Held');
  const figures = {
    renderAll: () => {
      $('#pin-favorites-check').click();
      return frame();
    },
    copy: () => {
      const before = window.__bridgeCalls;
      const wait = painted(() => $('.btn-copy.copied[data-id="' + first + '"]'));
      $('.card-body-area[data-id="' + first + '"]').click();
      return wait.then(sinceAnswer('CopySnippet')).then((own) => ({ ...own, calls: window.__bridgeCalls - before }));
    },
    // The card toggled may leave the part of a long list that is drawn (its group moves), so the
    // favourites counter, drawn in the same redraw, tells that the toggle is on the screen.
    favorite: () => {
      const counter = $('#count-fav');
      const was = counter.textContent;
      const wait = painted(() => counter.textContent !== was);
      $('.snippet-card .btn-icon.star').click();
      return wait.then(sinceAnswer('ToggleFavorite'));
    },
    copyHeld: () => figures.copy(),
    favoriteHeld: () => figures.favorite(),
    editorType: async () => {
      const field = $('#snippet-title-input');
      const was = field.value;
      const start = performance.now();
      await typeInto(field, was + '連');
      const ms = performance.now() - start;
      await typeInto(field, was);
      return { ms };
    },
  };
  // Before each sample: the copied look of the one before is gone, the editor is open.
  const ready = {
    copy: () => painted(() => !$('.btn-copy.copied')),
    copyHeld: () => painted(() => !$('.btn-copy.copied')),
    editorType: async () => {
      if ($('#snippet-title-input')) return;
      $('.btn-icon[data-action="edit"][data-id="' + first + '"]').click();
      await painted(() => $('#snippet-title-input'));
    },
  };
  (async () => {
    const out = [];
    const after = [];
    const calls = [];
    for (let i = 0; i < repeats; i++) {
      await ready[figure]?.();
      await frame();
      const start = performance.now();
      // A figure that has more to do after its timed part gives its own time.
      const own = await figures[figure]();
      out.push(own?.ms ?? performance.now() - start);
      if (own?.after !== undefined) after.push(own.after);
      if (own?.calls !== undefined) calls.push(own.calls);
    }
    if ($('#snippet-title-input')) $('[data-action="close-modal"]')?.click();
    done({ out, after, calls });
  })();`;

async function measure(count, figures) {
  const screen = await startDisplay();
  const home = makeHome();
  let app;
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [String(count), home.dataFile]);
    app = await startDriven(screen, home);
    await app.session.cards(count, 180000);
    const result = {};
    for (const figure of figures) {
      const { out, after, calls } = await app.session.execAsync(kTime, figure, Number(opt.repeats));
      result[figure] = median(out);
      // The page's own part of a copy or a toggle: from the service's answer to the painted frame.
      if (after.length > 0) result[`${figure}AfterAnswer`] = median(after);
      // The bound calls of one click, the most any sample made.
      if (calls.length > 0) result[`${figure}Requests`] = Math.max(...calls);
    }
    return result;
  } finally {
    await app?.stop();
    await screen.stop();
    home.remove();
  }
}

const kPlan = [
  [1, ['renderAll', 'copy', 'favorite', 'editorType']],
  // A screen full of cards, as at 10,000: the copy's notification is drawn over cards, not over
  // the empty list of one card.
  [40, ['renderAll', 'copy', 'favorite', 'copyHeld', 'favoriteHeld']],
  [1000, ['renderAll']],
  [10000, ['copy', 'favorite', 'editorType', 'copyHeld', 'favoriteHeld']],
];
const benchmarks = [];
// BENCH_COUNTS=1,10000 runs only those collections, as the page benchmark does.
const only = process.env.BENCH_COUNTS?.split(',').map(Number);
for (const [count, figures] of kPlan.filter(([n]) => !only || only.includes(n))) {
  for (const [figure, ms] of Object.entries(await measure(count, figures))) {
    console.error(`webview ${figure} ${count}: ${ms.toFixed(1)} ms`);
    benchmarks.push({ name: `webview/${figure}/${count}`, real_time: ms, time_unit: 'ms' });
  }
}
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
process.exit(0);
