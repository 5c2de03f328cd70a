// The product binary itself, started as a user starts it: no display, a normal start and close,
// and no remote inspection whatever the environment asks for.
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { after, before } from 'node:test';

import { appBinary, closeWindow, findMainWindow, freePort, makeHome, readDataFile, startApp, startDisplay, test, waitFor } from './harness.mjs';

let xvfb;
const homes = [];
before(async () => {
  xvfb = await startDisplay();
});
after(async () => {
  await xvfb?.stop();
  for (const h of homes) h.remove();
});

function home() {
  const h = makeHome();
  homes.push(h);
  return h;
}

test('without a display it says why in one line and exits 1', async () => {
  const cases = [
    { display: '', want: /^Error: no display to open the window on \(DISPLAY is not set\); .*: xvfb-run -a (\S+)\n$/ },
    { display: ':9999', want: /^Error: cannot open the display ":9999"; .*: xvfb-run -a (\S+)\n$/ },
  ];
  for (const c of cases) {
    const app = startApp({ env: { ...xvfb.env, DISPLAY: c.display } }, home());
    const { code } = await app.exited;
    assert.equal(code, 1, c.display);
    assert.match(app.out.stderr, c.want);
    assert.equal(c.want.exec(app.out.stderr)[1], appBinary, 'the hint names the program as it can be run');
  }
});

// Standard error less what the engine's own processes say: when the window closes while one is
// still starting a service (the accessibility registry, the bus in its sandbox, say), it may
// report it, on the shared standard error, depending on timing. The web process names itself;
// a helper in the engine's sandbox has no name, only its number there ("process:2"). Those lines
// are not the app's, which names itself by its id. Notices of what the desktop lacks (no tray
// host under Xvfb) are no errors either.
function ownStderr(text) {
  return text
    .split('\n')
    .filter((line) => line.trim() !== '' && !/^(\*\* )?\((WebKitWebProcess|process):\d+\): /.test(line) && !line.startsWith('note | '))
    .join('\n');
}

test('starts, seeds the data file, and exits 0 when the window is closed', async () => {
  const h = home();
  const app = startApp(xvfb, h);
  try {
    const id = await findMainWindow(xvfb.display);
    await waitFor('the seeded data file', () => readDataFile(h).snippets.length === 5);
    await closeWindow(xvfb.display, id);
    assert.deepEqual(await app.exited, { code: 0, signal: null });
    assert.equal(ownStderr(app.out.stderr), '');
  } finally {
    await app.kill();
  }
});

// A tree built with ORVASK_WEBDRIVER lets the driver in through orvask itself.
const drivable = appBinary === process.env.ORVASK_DRIVEN_APP;

test('offers no remote inspector even when the environment asks for one', { skip: drivable && 'built with ORVASK_WEBDRIVER' }, async () => {
  // A port nothing else listens on: a run beside this one may have taken any fixed one.
  const port = await freePort();
  const app = startApp(xvfb, home(), { env: { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}` } });
  try {
    const id = await findMainWindow(xvfb.display);
    const refused = await new Promise((resolve) => {
      const s = connect(port, '127.0.0.1');
      s.once('connect', () => {
        s.destroy();
        resolve(false);
      });
      s.once('error', () => resolve(true));
    });
    assert.equal(refused, true, 'nothing listens on the inspector port');
    await closeWindow(xvfb.display, id);
    assert.equal((await app.exited).code, 0);
  } finally {
    await app.kill();
  }
});

test('the binary under test is the product', () => {
  assert.ok(appBinary && appBinary.endsWith('/orvask'), appBinary);
});
