// The quick pick against the main window: the time from the global key to the painted window,
// the quick pick's against the main window's own show (both from hidden, in one app, in turns),
// and the memory of the app with the quick pick against the same app without it
// (ORVASK_QUICK_PICK=off), each start on an Xvfb display of its own, in turns.
//
//   node quick_bench.mjs --driven BIN --probe BIN --collection BIN --out FILE [--repeats N]
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { parseArgs, promisify } from 'node:util';
import { median } from '../median.mjs';

const run = promisify(execFile);
const { values: opt } = parseArgs({
  options: {
    driven: { type: 'string' },
    app: { type: 'string' },
    probe: { type: 'string' },
    collection: { type: 'string' },
    out: { type: 'string' },
    repeats: { type: 'string', default: '7' },
    count: { type: 'string', default: '1000' },
  },
});
// The harness reads the programs it starts from the environment when it is loaded.
process.env.ORVASK_DRIVEN_APP = opt.driven;
process.env.ORVASK_XTOOL ??= join(dirname(opt.driven), 'orvask-xtool');
const xtool = process.env.ORVASK_XTOOL;
const { appEnv, findMainWindow, makeHome, startDisplay, startDriven, waitFor, waitPainted, windowGeometry, x } =
  await import('../../shell/gtk/tests/harness.mjs');
const kKey = '<Ctrl><Alt>space';

const visible = async (display, name) =>
  (await x(display, 'xdotool', ['search', '--onlyvisible', '--name', name]).catch(() => '')).split(/\s+/).filter(Boolean);

async function paintedAt(display, g) {
  try {
    await x(display, xtool, ['painted', String(g.x), String(g.y), String(g.width), String(g.height)]);
    return true;
  } catch {
    return false;
  }
}

// The key pressed; the time until a window named `name` is up and shows a drawn page.
async function keyToPaint(display, name) {
  const started = performance.now();
  await x(display, 'xdotool', ['key', '--clearmodifiers', 'ctrl+alt+space']);
  const id = await waitFor(`${name} up`, async () => (await visible(display, name))[0] ?? null, 15000, 2);
  const g = await windowGeometry(display, id);
  await waitFor(`${name} painted`, () => paintedAt(display, g), 15000, 2);
  return { ms: performance.now() - started, id };
}

async function paintTimes() {
  const screen = await startDisplay();
  const home = makeHome();
  const times = { quick: [], main: [] };
  let app;
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [opt.count, home.dataFile]);
    app = await startDriven(screen, home);
    const mainId = await findMainWindow(screen.display);
    await waitPainted(screen.display, mainId);
    await app.session.cards(Number(opt.count));
    const prefs = (keyOpens) => app.session.call('SetShellPreferences', [{ globalKey: kKey, keyOpens, closeToTray: false, afterCopy: 'none' }]);
    // One unmeasured round of each first.
    for (let i = -1; i < Number(opt.repeats); ++i) {
      await prefs('quick');
      const q = await keyToPaint(screen.display, '^Orvask .+$');
      await x(screen.display, 'xdotool', ['key', 'Escape']);
      await waitFor('the quick pick hidden', async () => !(await visible(screen.display, '^Orvask .+$')).includes(q.id));
      await prefs('main');
      await x(screen.display, 'xdotool', ['windowunmap', '--sync', mainId]);
      const m = await keyToPaint(screen.display, '^Orvask$');
      await x(screen.display, 'xdotool', ['windowunmap', '--sync', mainId]);
      if (i < 0) continue;
      times.quick.push(q.ms);
      times.main.push(m.ms);
      console.error(`paint: quick ${q.ms.toFixed(0)} ms, main ${m.ms.toFixed(0)} ms`);
    }
  } finally {
    await app?.stop().catch(() => {});
    home.remove();
    await screen.stop();
  }
  return times;
}

// One start through the probe: the PSS of the process tree once the list is painted.
async function pss(env) {
  const screen = await startDisplay();
  const home = makeHome();
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [opt.count, home.dataFile]);
    const { stdout } = await run(opt.probe, ['5000', '--', opt.app], { env: appEnv(screen, home, env), timeout: 60000 });
    return Number(stdout.trim().split(/\s+/)[1]);
  } finally {
    home.remove();
    await screen.stop();
  }
}

const times = await paintTimes();
const memory = { with: [], without: [] };
await pss({});
for (let i = 0; i < Number(opt.repeats); ++i) {
  memory.with.push(await pss({}));
  memory.without.push(await pss({ ORVASK_QUICK_PICK: 'off' }));
  console.error(`pss: with ${(memory.with.at(-1) / 1024).toFixed(1)} MiB, without ${(memory.without.at(-1) / 1024).toFixed(1)} MiB`);
}
const benchmarks = [
  { name: 'quick/paint/quick', real_time: median(times.quick), time_unit: 'ms' },
  { name: 'quick/paint/main', real_time: median(times.main), time_unit: 'ms' },
  { name: 'quick/pss/with', real_time: median(memory.with) / 1024, time_unit: 'ms' },
  { name: 'quick/pss/without', real_time: median(memory.without) / 1024, time_unit: 'ms' },
  // As the median of the ratios of the starts taken one after the other, scaled by the median
  // without: PSS splits shared pages among every WebKit process on the machine, which moves
  // whole runs up or down together.
  {
    name: 'quick/pss/paired',
    real_time: median(memory.with.map((w, i) => w / memory.without[i])) * (median(memory.without) / 1024),
    time_unit: 'ms',
  },
];
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
