// The tray icon under a real desktop tray: xfce4-panel with its status tray on the test's own
// display and session bus. The icon must show on the panel, read from the screen's pixels, in a
// run of the app from the build tree (where no icon theme of the system holds the icon).
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before } from 'node:test';

import { test, appEnv, closeWindow, findMainWindow, makeHome, screenshot, startApp, startDisplay, waitFor, windowGeometry, x } from './harness.mjs';

const xtool = process.env.ORVASK_XTOOL;
// The icon's tile: the design's indigo, between the two ends of its gradient.
const kIconColour = '5956eb';
let xvfb;
let home;
let panel;
let xfconf;
let app;
const kXfconfd = '/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd';

// Whether a process owns `name` on the test's session bus.
const ownsName = (env, name) =>
  spawnSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
    'org.freedesktop.DBus.NameHasOwner', `string:${name}`], { env, encoding: 'utf8' }).stdout?.includes('boolean true');

// One panel along the top with the status tray alone on it.
const kPanelConfig = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

before(async () => {
  xvfb = await startDisplay();
  home = makeHome();
});
after(async () => {
  await app?.kill();
  panel?.kill('SIGKILL');
  xfconf?.kill('SIGKILL');
  await xvfb?.stop();
  home?.remove();
});

test('xfce4-panel shows the tray icon of a run from the build tree', async (t) => {
  if (spawnSync('sh', ['-c', `command -v xfce4-panel && test -x ${kXfconfd}`], { encoding: 'utf8' }).status !== 0) {
    t.skip('xfce4-panel is not installed');
    return;
  }
  const channels = join(home.config, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  mkdirSync(channels, { recursive: true });
  writeFileSync(join(channels, 'xfce4-panel.xml'), kPanelConfig);
  const env = appEnv(xvfb, home);
  // The settings daemon reads the panel's layout from the test's home: started by the bus it
  // would take the bus's own environment instead, so it is started here first.
  xfconf = spawn(kXfconfd, [], { env, stdio: 'ignore' });
  await waitFor('the settings daemon on the bus', () => ownsName(env, 'org.xfce.Xfconf'), 30000, 200);
  panel = spawn('xfce4-panel', ['--disable-wm-check'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let panelLog = '';
  panel.stdout.on('data', (c) => (panelLog += c));
  panel.stderr.on('data', (c) => (panelLog += c));
  const panelWindow = await waitFor('the panel window', async () => {
    const ids = (await x(xvfb.display, 'xdotool', ['search', '--onlyvisible', '--class', 'xfce4-panel']).catch(() => ''))
      .split(/\s+/).filter(Boolean);
    return ids[0] ?? null;
  }, 30000, 200).catch(() => assert.fail(`no panel window: ${panelLog}`));
  const g = await windowGeometry(xvfb.display, panelWindow);
  const area = [g.x, g.y, g.width, g.height].map((n) => String(Math.round(n)));
  const iconPixels = async () => Number(await x(xvfb.display, xtool, ['colour', kIconColour, ...area]));
  // The status tray registers its watcher once it is up; only then does an item find it.
  await waitFor('the tray watcher on the bus', () => ownsName(env, 'org.kde.StatusNotifierWatcher'), 30000, 200)
    .catch(() => assert.fail(`no status tray on the panel: ${panelLog}`));
  assert.equal(await iconPixels(), 0, 'the empty panel shows nothing of the icon');

  app = startApp(xvfb, home);
  const windowId = await findMainWindow(xvfb.display);
  try {
    await waitFor('the icon on the panel', async () => (await iconPixels()) >= 30, 30000, 200);
  } catch {
    await screenshot(xvfb.display, 'tray-panel-no-icon.png');
    const q = (args) => spawnSync('dbus-send', ['--session', '--print-reply', ...args], { env, encoding: 'utf8' });
    const items = q(['--dest=org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.freedesktop.DBus.Properties.Get', 'string:org.kde.StatusNotifierWatcher', 'string:RegisteredStatusNotifierItems']);
    console.log('DEBUG items', items.stdout, items.stderr);
    const m = items.stdout.match(/"([^"]+)"/);
    if (m) {
      const [bus, path] = m[1].includes('/') ? [m[1].slice(0, m[1].indexOf('/')), m[1].slice(m[1].indexOf('/'))] : [m[1], '/StatusNotifierItem'];
      for (const prop of ['IconName', 'IconThemePath', 'Status']) console.log('DEBUG', prop, q([`--dest=${bus}`, path, 'org.freedesktop.DBus.Properties.Get', 'string:org.kde.StatusNotifierItem', `string:${prop}`]).stdout);
    }
    assert.fail(`no icon on the panel (${await iconPixels()} pixels of its colour)\napp: ${app.out.stderr}\npanel: ${panelLog}`);
  }
  await screenshot(xvfb.display, 'tray-panel.png');
  await closeWindow(xvfb.display, windowId);
});
