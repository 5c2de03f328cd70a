// The harness's promise that a failing test never hangs the run: a test that fails before its
// page opens, one that sticks in the middle and one whose teardown fails each end within a minute,
// name the failing test, and leave no server, browser or folder behind; so does a run stopped by
// SIGTERM, or killed outright.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { test, describe } from './harness.mjs';

const fixture = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'failing-stages.mjs');
const kMinute = 60000;

const started = (record) =>
  existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : [];

// Gone, or a zombie waiting for whoever inherited it.
function gone(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

// A process killed as its parent went may take a moment to go: it is not ours to wait on.
async function goneSoon(pid) {
  for (let i = 0; i < 100 && !gone(pid); i++) await new Promise((r) => setTimeout(r, 100));
  return gone(pid);
}

// Runs the fixture test `name` as the test command does, with `testTimeoutMs` for each test.
// `whileRunning(child, record)` may act on the run. Killed if it has not ended within a minute.
async function runStage(name, { testTimeoutMs = 5000, whileRunning } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'orvask-stage-'));
  const record = join(scratch, 'started.jsonl');
  // A runner of its own, not a file of this one's.
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const child = spawn(
    process.execPath,
    ['--test', '--test-reporter=tap', `--test-timeout=${kMinute}`, `--test-name-pattern=^${name}$`, fixture],
    { env: { ...env, ORVASK_TEST_TIMEOUT_MS: String(testTimeoutMs), ORVASK_STAGE_RECORD: record }, stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let output = '';
  child.stdout.on('data', (c) => (output += c));
  child.stderr.on('data', (c) => (output += c));
  let overran = false;
  const watchdog = setTimeout(() => {
    overran = true;
    child.kill('SIGKILL');
  }, kMinute);
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    await whileRunning?.(child, record);
    const status = await ended;
    assert.ok(!overran, `the run of "${name}" did not end within a minute:\n${output}`);
    const things = started(record);
    assert.equal(things.length, 1, `the test recorded what it started:\n${output}`);
    for (const pid of things[0].pids) assert.ok(await goneSoon(pid), `process ${pid} outlived the run of "${name}"`);
    for (const folder of things[0].folders) assert.ok(!existsSync(folder), `${folder} outlived the run of "${name}"`);
    return { ...status, output };
  } finally {
    clearTimeout(watchdog);
    child.kill('SIGKILL');
    rmSync(scratch, { recursive: true, force: true });
  }
}

describe('a failing browser test', { concurrency: true }, () => {
  for (const [name, why] of [
    ['fails before the page opens', /deliberate failure before the page opens/],
    ['sticks in the middle', /test timed out after 5000ms/],
    ['fails in teardown', /deliberate failure in teardown/],
  ]) {
    test(`${name}: the run ends, names it and leaves nothing behind`, { timeout: 2 * kMinute }, async () => {
      const { code, output } = await runStage(name);
      assert.equal(code, 1, output);
      assert.match(output, new RegExp(`^not ok \\d+ - ${name}$`, 'm'));
      assert.match(output, why);
    });
  }

  for (const signal of ['SIGTERM', 'SIGKILL']) {
    test(`a run stopped by ${signal} ends and leaves nothing behind`, { timeout: 2 * kMinute }, async () => {
      const status = await runStage('sticks until the run is stopped', {
        testTimeoutMs: 10 * kMinute,
        async whileRunning(child, record) {
          while (started(record).length === 0 && child.exitCode === null) await new Promise((r) => setTimeout(r, 100));
          child.kill(signal);
        },
      });
      assert.ok(status.code !== 0 || status.signal !== null, `the stopped run reported success:\n${status.output}`);
    });
  }
});
