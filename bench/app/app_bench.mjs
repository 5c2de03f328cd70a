// The app's start-up and memory against the floor of a bare window of the same toolkit (built
// in bench/), each started on an Xvfb display of its own with its own D-Bus session and a fresh
// home, in turns so a slow moment lands on both. orvask-bench-startup times exec to the final
// picture (for the app: the painted list) and sums the PSS of the process tree once it is up.
//
//   node app_bench.mjs --app BIN --bare BIN --probe BIN --collection BIN --out FILE [--repeats N]
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname } from 'node:path';
import { parseArgs } from 'node:util';
import { promisify } from 'node:util';
import { startDisplay, makeHome, appEnv } from '../../shell/gtk/tests/harness.mjs';
import { median } from '../median.mjs';

const run = promisify(execFile);
const { values: opt } = parseArgs({
  options: {
    app: { type: 'string' },
    bare: { type: 'string' },
    probe: { type: 'string' },
    collection: { type: 'string' },
    out: { type: 'string' },
    repeats: { type: 'string', default: '5' },
    count: { type: 'string', default: '1000' },
    'watch-ms': { type: 'string', default: '5000' },
  },
});

// One start; a screen still changing at the end of the watch is watched again for twice as long.
async function once(binary, watchMs = Number(opt['watch-ms'])) {
  const screen = await startDisplay();
  const home = makeHome();
  try {
    mkdirSync(dirname(home.dataFile), { recursive: true });
    execFileSync(opt.collection, [opt.count, home.dataFile]);
    let stdout;
    try {
      ({ stdout } = await run(opt.probe, [String(watchMs), '--', binary], { env: appEnv(screen, home), timeout: 60000 }));
    } catch (err) {
      if (!/did not settle/.test(err.stderr ?? '') || watchMs > 20000) throw err;
      return null;
    }
    const [ms, pssKiB] = stdout.trim().split(/\s+/).map(Number);
    return { ms, pssKiB };
  } finally {
    home.remove();
    await screen.stop();
  }
}
async function measured(binary) {
  for (let watchMs = Number(opt['watch-ms']); ; watchMs *= 2) {
    const s = await once(binary, watchMs);
    if (s) return s;
  }
}

const samples = { app: [], bare: [] };
// One unmeasured start of each first: the page cache then holds both programs' libraries.
await once(opt.app);
await once(opt.bare);
for (let i = 0; i < Number(opt.repeats); ++i) {
  for (const [name, binary] of [['app', opt.app], ['bare', opt.bare]]) {
    const s = await measured(binary);
    samples[name].push(s);
    console.error(`app: ${name} ${s.ms.toFixed(0)} ms, ${(s.pssKiB / 1024).toFixed(1)} MiB`);
  }
}
const benchmarks = [];
for (const [name, list] of Object.entries(samples)) {
  benchmarks.push({ name: `app/startup/${name}`, real_time: median(list.map((s) => s.ms)), time_unit: 'ms' });
  // Memory rides in the same shape: MiB written as the time in ms (bench_report's "MiB" rows).
  benchmarks.push({ name: `app/pss/${name}`, real_time: median(list.map((s) => s.pssKiB)) / 1024, time_unit: 'ms' });
}
// The same two as the median of the ratios of the runs taken one after the other, scaled by the
// bare window's median so that its row reads as a ratio against it. PSS splits a shared library's
// pages among every process that maps it, so a WebKit process elsewhere on the machine moves both
// members of a pair alike but the medians of the two series apart.
for (const [figure, of, unit] of [['startup', (s) => s.ms, 1], ['pss', (s) => s.pssKiB, 1024]]) {
  const ratios = samples.app.map((s, i) => of(s) / of(samples.bare[i]));
  const bare = median(samples.bare.map(of)) / unit;
  benchmarks.push({ name: `app/${figure}/paired`, real_time: median(ratios) * bare, time_unit: 'ms' });
}
writeFileSync(opt.out, JSON.stringify({ benchmarks }, null, 1) + '\n');
