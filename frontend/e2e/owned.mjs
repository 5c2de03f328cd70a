// What a test starts (servers, browsers, displays, apps, temporary folders) is owned here, so
// that nothing outlives the test that failed or stuck: a live child left behind would keep the
// test file's process waiting until the outer runner gives up on the whole run.
//
// Each thing is released by the one who started it, in its own teardown; whatever is still
// owned when a test ends (with `perTest()`) or when its file ends is released here, newest
// first, and whatever is left when the process goes (a signal, an uncaught error, the runner's
// own timeout) is killed outright.
import { after, afterEach, beforeEach, describe as nodeDescribe, test as nodeTest } from 'node:test';
import { readdirSync, readFileSync, rmSync } from 'node:fs';

// The longest a single test may run before it fails by name. ORVASK_TEST_TIMEOUT_MS sets it
// (the harness's own test uses a short one).
export const kTestTimeoutMs = Number(process.env.ORVASK_TEST_TIMEOUT_MS) || 120000;

// How long a child is given to end after SIGTERM before it is killed.
const kGraceMs = 5000;

const owned = [];
// A token of the test that is running, while perTest() is on: what it starts is released when
// it ends. (The tests of a file run one at a time.)
let runningTest = null;

// Registers `what` (for messages), released by `release` (may be async, must end) or, when
// the process is going, by `atExit` (synchronous). Returns the release: idempotent, and
// the thing is no longer owned once it has been called.
export function own(what, { release, atExit }) {
  const entry = { what, release, atExit, test: runningTest };
  owned.push(entry);
  return async () => {
    const at = owned.indexOf(entry);
    if (at < 0) return;
    owned.splice(at, 1);
    await entry.release();
  };
}

const alive = (child) => child.exitCode === null && child.signalCode === null;

// Ends `child` with `signal`, and with SIGKILL if it is still there after the grace time.
async function endChild(child, signal) {
  if (!alive(child)) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill(signal);
  const timer = setTimeout(() => alive(child) && child.kill('SIGKILL'), kGraceMs);
  await gone;
  clearTimeout(timer);
}

// A child process of this one; the returned stop sends it `signal` and waits until it is gone.
export function ownChild(what, child, signal = 'SIGTERM') {
  return own(what, {
    release: () => endChild(child, signal),
    atExit: () => alive(child) && child.kill('SIGKILL'),
  });
}

function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A process that some other process started (so it cannot be waited on): the stop kills it and
// waits until the pid is gone.
export function ownPid(what, pid) {
  const kill = () => {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  };
  return own(what, {
    release: async () => {
      kill();
      for (let i = 0; i < 300 && pidAlive(pid); i++) await new Promise((r) => setTimeout(r, 100));
    },
    atExit: kill,
  });
}

// The processes of user `uid` whose environment holds `marker` (such as `HOME=/tmp/...` of a
// test's own home): for daemons that leave their starter's tree (an input method's server forks
// away from the engine that started it), so they cannot be owned as children. The stop kills
// them and waits until they are gone.
export function ownProcessesWith(what, uid, marker) {
  const find = () => {
    const pids = [];
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
      try {
        const status = readFileSync(`/proc/${name}/status`, 'utf8');
        if (Number(/^Uid:\s+\d+\s+(\d+)/m.exec(status)?.[1]) !== uid) continue;
        if (readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(marker)) pids.push(Number(name));
      } catch {
        // Gone while being read, or not ours to read.
      }
    }
    return pids;
  };
  const kill = () => {
    for (const pid of find()) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  };
  return own(what, {
    release: async () => {
      for (let i = 0; i < 100; i++) {
        kill();
        // A zombie keeps its pid but no longer its environment, so it is not found again.
        if (find().length === 0) return;
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    atExit: kill,
  });
}

// A temporary folder: removed with everything in it. A web view's helper processes may still
// be writing their caches for a moment after the app has gone, hence the retries; a folder that
// cannot be removed is left to the system's temporary folder.
export function ownFolder(path) {
  const remove = () => {
    try {
      rmSync(path, { recursive: true, force: true, maxRetries: 10, retryDelay: 300 });
    } catch (err) {
      console.error(`note: ${path} left behind: ${err.message}`);
    }
  };
  return own(`the folder ${path}`, { release: remove, atExit: remove });
}

// The processes whose parent is this one (on Linux, from /proc).
export function childPids() {
  const pids = new Set();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // pid (comm) state ppid ...: comm may hold spaces and brackets, so read after the last one.
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === process.pid) pids.add(Number(name));
    } catch {
      // Gone while being read.
    }
  }
  return pids;
}

// A browser from playwright, its main process `pid` (it leads a process group of its own): closed,
// and its group killed if closing does not end within the grace time.
export function ownBrowser(browser, pid) {
  const close = browser.close.bind(browser);
  const kill = () => {
    if (pid === undefined) return;
    for (const target of [-pid, pid]) {
      try {
        process.kill(target, 'SIGKILL');
      } catch {}
    }
  };
  return own('the browser', {
    release: async () => {
      let timer;
      const late = new Promise((resolve) => (timer = setTimeout(resolve, kGraceMs, 'late')));
      const how = await Promise.race([close().catch(() => {}), late]);
      clearTimeout(timer);
      if (how === 'late') {
        console.error('note: the browser did not close; killed');
        kill();
      }
    },
    atExit: kill,
  });
}

// Releases what `which` selects, newest first. A release that fails is reported and the rest
// still go.
async function releaseOwned(which) {
  for (const entry of owned.filter(which).reverse()) {
    owned.splice(owned.indexOf(entry), 1);
    try {
      await entry.release();
    } catch (err) {
      console.error(`note: releasing ${entry.what} failed: ${err.message}`);
    }
  }
}

function killAll() {
  for (const entry of owned.splice(0).reverse()) {
    try {
      entry.atExit();
    } catch {}
  }
}

process.on('exit', killAll);
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) {
  process.on(signal, () => {
    killAll();
    process.exit(128 + number);
  });
}

// A test file's process whose runner was killed outright is left on its own: it ends what it
// started and goes too, rather than running its remaining tests for nobody.
if (process.env.NODE_TEST_CONTEXT !== undefined) {
  const runner = process.ppid;
  setInterval(() => {
    if (process.ppid !== runner) {
      killAll();
      process.exit(1);
    }
  }, 500).unref();
}

// What a test starts is released as soon as it ends, passed, failed or timed out: the file's
// later tests then start from nothing, and a stuck test's waits end with its processes.
let releasePerTest = false;
export function perTest() {
  releasePerTest = true;
}

// The hooks go in with the file's first test or suite (so a benchmark that imports a harness gets
// no test report), and so after the file's own top-level hooks: its teardown runs first, while
// what it may need (a session bus, a display) is still there.
let hooked = false;
function hookIn() {
  if (hooked) return;
  hooked = true;
  if (releasePerTest) {
    beforeEach(() => {
      runningTest = {};
    });
    afterEach(async () => {
      const ended = runningTest;
      runningTest = null;
      await releaseOwned((entry) => entry.test === ended);
    });
  }
  // Everything still owned is released when the file's tests are done.
  after(() => releaseOwned(() => true));
}

// node:test's test and describe, each test with the timeout above unless it sets its own.
export function test(name, options, fn) {
  hookIn();
  if (typeof options === 'function') [options, fn] = [{}, options];
  return nodeTest(name, { timeout: kTestTimeoutMs, ...options }, fn);
}
export function describe(...args) {
  hookIn();
  return nodeDescribe(...args);
}
