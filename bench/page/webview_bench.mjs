// The page's full redraw inside the app's own web view (WebKitGTK), where users meet it: the
// WebDriver-enabled twin of the app on an Xvfb display, a click on the pin box timed from the
// click to the frame after the next one, with 40 and 1,000 snippets against one. Medians,
// written in Google Benchmark's JSON shape.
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

// Runs in the page: each sample waits for a quiet frame, clicks, and waits for the frame after
// the one that follows the click's task, so style, layout and paint of the redraw are in it.
const kTimeRedraws = `
  const [repeats, done] = arguments;
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  (async () => {
    const out = [];
    for (let i = 0; i < repeats; i++) {
      await frame();
      const start = performance.now();
      document.getElementById('pin-favorites-check').click();
      await frame();
      out.push(performance.now() - start);
    }
    done(out);
  })();`;

async function measure(count) {
  const screen = await startDisplay();
  const home = makeHome();
  let app;
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [String(count), home.dataFile]);
    app = await startDriven(screen, home);
    await app.session.cards(count, 120000);
    return median(await app.session.execAsync(kTimeRedraws, Number(opt.repeats)));
  } finally {
    await app?.stop();
    await screen.stop();
    home.remove();
  }
}

const benchmarks = [];
for (const count of [1, 40, 1000]) {
  const ms = await measure(count);
  console.error(`webview renderAll ${count}: ${ms.toFixed(1)} ms`);
  benchmarks.push({ name: `webview/renderAll/${count}`, real_time: ms, time_unit: 'ms' });
}
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
process.exit(0);
