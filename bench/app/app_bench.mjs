// The app's start-up and memory against two floors, each run of the three started on an Xvfb
// display of its own with its own D-Bus session and a fresh home, in turns so a slow moment lands
// on all: a bare window of the same toolkit (built in bench/) with a one-line page, and the same
// window showing the app's page as the app draws it, saved once as a static page (the same
// document and stylesheet and the list of the same records, no script and no bridge), which is
// what the engine itself costs for the page's content. orvask-bench-startup times exec to the
// final picture (for the app: the painted list) and sums the PSS, the USS and the private dirty
// pages of the process tree once it is up.
//
//   node app_bench.mjs --app BIN --driven BIN --page DIR --bare BIN --probe BIN --collection BIN
//                      --out FILE [--repeats N]
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { parseArgs } from 'node:util';
import { promisify } from 'node:util';
import { median } from '../median.mjs';

const run = promisify(execFile);
const { values: opt } = parseArgs({
  options: {
    app: { type: 'string' },
    driven: { type: 'string' },
    page: { type: 'string' },
    bare: { type: 'string' },
    probe: { type: 'string' },
    collection: { type: 'string' },
    out: { type: 'string' },
    repeats: { type: 'string', default: '5' },
    count: { type: 'string', default: '1000' },
    'watch-ms': { type: 'string', default: '5000' },
  },
});
// The harness reads the binary it drives when it is loaded.
process.env.ORVASK_DRIVEN_APP = opt.driven;
const { startDisplay, makeHome, appEnv, startDriven } = await import('../../shell/gtk/tests/harness.mjs');

// Runs in the page once its list is drawn: the controls' live values written into the markup
// (a checkbox's checked, a select's choice, a field's text), so the copy shows them; then the
// document as markup.
const kSnapshot = `
  for (const input of document.querySelectorAll('input')) {
    if (input.type === 'checkbox' || input.type === 'radio') input.toggleAttribute('checked', input.checked);
    else input.setAttribute('value', input.value);
  }
  for (const option of document.querySelectorAll('option')) option.toggleAttribute('selected', option.selected);
  return '<!doctype html>' + document.documentElement.outerHTML;`;

// The app's page with `count` snippets as the app draws it, saved as a static page in a folder
// of its own beside the page's stylesheet. The script goes; the content policy stays but lets
// the undrawn stretches keep the heights the script set on them.
async function staticPage() {
  const screen = await startDisplay();
  const home = makeHome();
  let app;
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [opt.count, home.dataFile]);
    app = await startDriven(screen, home);
    await app.session.cards(Number(opt.count), 180000);
    const markup = (await app.session.exec(kSnapshot))
      .replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, '')
      .replace("script-src 'self'", "script-src 'none'")
      .replace("style-src 'self'", "style-src 'self' 'unsafe-inline'");
    if (!markup.includes('snippet-card')) throw new Error('the static page holds no card');
    const folder = mkdtempSync(join(tmpdir(), 'orvask-static-page-'));
    mkdirSync(join(folder, 'assets'));
    copyFileSync(join(opt.page, 'assets', 'app.css'), join(folder, 'assets', 'app.css'));
    writeFileSync(join(folder, 'index.html'), markup);
    return folder;
  } finally {
    await app?.stop();
    await screen.stop();
    home.remove();
  }
}

// One start of `command` (a program and its arguments); a screen still changing at the end of
// the watch is watched again for twice as long.
async function once(command, watchMs = Number(opt['watch-ms'])) {
  const screen = await startDisplay();
  const home = makeHome();
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [opt.count, home.dataFile]);
    let stdout;
    try {
      ({ stdout } = await run(opt.probe, [String(watchMs), '--', ...command], { env: appEnv(screen, home), timeout: 60000 }));
    } catch (err) {
      if (!/did not settle/.test(err.stderr ?? '') || watchMs > 20000) throw err;
      return null;
    }
    const [ms, pssKiB, , ussKiB, dirtyKiB] = stdout.trim().split(/\s+/).map(Number);
    return { ms, pssKiB, ussKiB, dirtyKiB };
  } finally {
    home.remove();
    await screen.stop();
  }
}
async function measured(command) {
  for (let watchMs = Number(opt['watch-ms']); ; watchMs *= 2) {
    const s = await once(command, watchMs);
    if (s) return s;
  }
}

const page = await staticPage();
const subjects = [['app', [opt.app]], ['bare', [opt.bare]], ['floor', [opt.bare, page]]];
const samples = Object.fromEntries(subjects.map(([name]) => [name, []]));
try {
  // One unmeasured start of each first: the page cache then holds every program's libraries.
  for (const [, command] of subjects) await once(command);
  for (let i = 0; i < Number(opt.repeats); ++i) {
    for (const [name, command] of subjects) {
      const s = await measured(command);
      samples[name].push(s);
      const mib = (kib) => (kib / 1024).toFixed(1);
      console.error(`app: ${name} ${s.ms.toFixed(0)} ms, PSS ${mib(s.pssKiB)} MiB, USS ${mib(s.ussKiB)} MiB, private dirty ${mib(s.dirtyKiB)} MiB`);
    }
  }
} finally {
  rmSync(page, { recursive: true, force: true });
}
const benchmarks = [];
const kFigures = [
  ['startup', (s) => s.ms, 1],
  ['pss', (s) => s.pssKiB, 1024],
  ['uss', (s) => s.ussKiB, 1024],
  ['dirty', (s) => s.dirtyKiB, 1024],
];
for (const [name, list] of Object.entries(samples)) {
  // Memory rides in the same shape: MiB written as the time in ms (bench_report's "MiB" rows).
  for (const [figure, of, unit] of kFigures) {
    benchmarks.push({ name: `app/${figure}/${name}`, real_time: median(list.map(of)) / unit, time_unit: 'ms' });
  }
}
// The same as the median of the ratios of the runs taken one after the other, scaled by the
// floor's median so that its row reads as a ratio against it. PSS splits a shared library's pages
// among every process that maps it, so a WebKit process elsewhere on the machine moves both
// members of a pair alike but the medians of the two series apart.
for (const [floor, suffix] of [['bare', ''], ['floor', 'Floor']]) {
  for (const [figure, of, unit] of kFigures) {
    const ratios = samples.app.map((s, i) => of(s) / of(samples[floor][i]));
    const base = median(samples[floor].map(of)) / unit;
    benchmarks.push({ name: `app/${figure}/paired${suffix}`, real_time: median(ratios) * base, time_unit: 'ms' });
  }
}
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
process.exit(0);
