// The settings dialog: the native preferences as stored, as sent to the shell and as shown with
// what the shell says it can do; choosing a key; the window brought up for a search.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { bootPage, settle, click, fakeStorage, useStorage, toastTexts } from './helpers.mjs';
import { loadShellPrefs, saveShellPrefs, keyLabel, SHELL_PREFS_KEY } from '../src/settings.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const $ = (sel) => document.querySelector(sel);
const kDefaults = { globalKey: '<Ctrl><Alt>space', closeToTray: false, afterCopy: 'none', keyOpens: 'quick', restoreClipboard: false, placeholders: true };

function key(init) {
  const event = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event.defaultPrevented;
}

function choose(selector) {
  const el = $(selector);
  if (el.type === 'checkbox') el.checked = !el.checked;
  else el.checked = true;
  el.dispatchEvent(new window.Event('change', { bubbles: true }));
}

test('stored native preferences: each member checked on its own, anything unreadable the defaults', () => {
  const cases = [
    [undefined, kDefaults],
    ['', kDefaults],
    ['not json', kDefaults],
    ['null', kDefaults],
    ['"text"', kDefaults],
    ['{"globalKey":"","closeToTray":true,"afterCopy":"paste"}', { ...kDefaults, globalKey: '', closeToTray: true, afterCopy: 'paste' }],
    ['{"placeholders":false}', { ...kDefaults, placeholders: false }],
    ['{"placeholders":"no"}', kDefaults],
    ['{"globalKey":5,"closeToTray":"true","afterCopy":"Paste"}', kDefaults],
    ['{"afterCopy":"hide"}', { ...kDefaults, afterCopy: 'hide' }],
    ['{"keyOpens":"main"}', { ...kDefaults, keyOpens: 'main' }],
    ['{"keyOpens":"Main"}', kDefaults],
  ];
  for (const [stored, want] of cases) {
    useStorage(fakeStorage(stored === undefined ? {} : { [SHELL_PREFS_KEY]: stored }));
    assert.deepEqual(loadShellPrefs(), want, String(stored));
  }
  useStorage(null);
  assert.deepEqual(loadShellPrefs(), kDefaults, 'storage disabled');
  saveShellPrefs({ globalKey: '<Super>o', closeToTray: true, afterCopy: 'hide', other: 1 }); // swallowed

  const storage = fakeStorage({ 'orvask:prefs:v1': '{"sortMode":"title","pinFavorites":false}' });
  useStorage(storage);
  saveShellPrefs({ globalKey: '<Super>o', closeToTray: true, afterCopy: 'hide', other: 1 });
  assert.equal(storage.items.get(SHELL_PREFS_KEY), '{"globalKey":"<Super>o","closeToTray":true,"afterCopy":"hide","placeholders":true}');
  assert.equal(storage.items.get('orvask:prefs:v1'), '{"sortMode":"title","pinFavorites":false}', 'the display preferences stay');
});

test('key labels read as people write them', () => {
  assert.equal(keyLabel('<Ctrl><Alt>space'), 'Ctrl + Alt + Space');
  assert.equal(keyLabel('<Primary><Shift>k'), 'Ctrl + Shift + K');
  assert.equal(keyLabel('<Super>F9'), 'Super + F9');
});

async function openSettings(abilities) {
  const storage = fakeStorage();
  useStorage(storage);
  const sent = [];
  const page = await bootPage({
    state: { shellPrefs: { ...kDefaults }, shellAbilities: { session: 'x11', globalKey: true, keyError: '', tray: true, paste: true } },
    service: {
      SetShellPreferences: (prefs) => {
        sent.push(prefs);
        return { session: 'x11', globalKey: true, keyError: '', tray: true, paste: true, ...abilities(prefs) };
      },
    },
  });
  click('[data-action="open-settings"]');
  return { ...page, sent, storage };
}

test('each change is stored and sent; the answer says what the shell can do', async () => {
  // The tray host goes away while the dialog is open: the answer to the next change says so.
  let trayHost = true;
  const { sent, storage, uiState } = await openSettings(() => ({ session: 'wayland', tray: trayHost, paste: false }));
  assert.equal($('.modal-title').textContent, '設定');
  assert.equal($('#settings-key-value').textContent, 'Ctrl + Alt + Space');
  assert.equal($('#after-copy-none').checked, true, 'nothing after a copy by default');
  assert.equal($('#settings-tray-check').checked, false, 'closing to the tray is off by default');
  assert.equal($('label:has(#after-copy-paste)').textContent, '隠して元のウィンドウに貼り付ける（Ctrl+V を送ります）');

  choose('#after-copy-paste');
  await settle();
  trayHost = false;
  choose('#settings-tray-check');
  await settle();
  assert.deepEqual(sent, [
    { ...kDefaults, afterCopy: 'paste' },
    { ...kDefaults, afterCopy: 'paste', closeToTray: true },
  ]);
  assert.deepEqual(JSON.parse(storage.items.get(SHELL_PREFS_KEY)), { ...kDefaults, afterCopy: 'paste', closeToTray: true });
  assert.equal(uiState.shellAbilities.session, 'wayland');
  // Where the shell cannot paste or show a tray, the dialog says what happens instead.
  assert.match($('label:has(#after-copy-paste)').textContent, /Wayland では貼り付けできないため、ウィンドウを隠すだけになります/);
  assert.equal($('#settings-tray-note').textContent, 'トレイが見つからないため、閉じるとアプリは終了します');
  // With no tray the box cannot be chosen and shows off, the stored choice kept for a later run.
  assert.deepEqual([$('#settings-tray-check').disabled, $('#settings-tray-check').checked], [true, false]);
  assert.equal($('#settings-tray-check').getAttribute('aria-describedby'), 'settings-tray-note');
  assert.equal(uiState.shellPrefs.closeToTray, true);
  assert.match($('#settings-key-note').textContent, /orvask-cli show/);

  click('[data-action="settings-key-off"]');
  await settle();
  assert.equal(sent.at(-1).globalKey, '');
  assert.equal($('#settings-key-value').textContent, 'オフ');
  assert.equal($('[data-action="settings-key-off"]').disabled, true);
});

test('choosing a key: a combination with Ctrl, Alt or Super is taken; Escape gives up the choosing only', async () => {
  const { sent, uiState } = await openSettings((p) => (p.globalKey === '<Ctrl><Shift>F9' ? { globalKey: false, keyError: '「Ctrl + Shift + F9」は他のアプリが使っています' } : {}));
  click('[data-action="settings-capture-key"]');
  assert.match($('#settings-key-note').textContent, /キーを押してください/);

  // A modifier alone does not end the choosing; a plain letter is refused with a hint.
  assert.equal(key({ key: 'Control', code: 'ControlLeft', ctrlKey: true }), false);
  assert.equal(key({ key: 'a', code: 'KeyA' }), true);
  assert.match($('#settings-key-hint').textContent, /Ctrl・Alt・Super/);
  assert.equal(sent.length, 0);

  // Escape ends the choosing, and only a second one closes the dialog.
  key({ key: 'Escape', code: 'Escape' });
  assert.equal(uiState.modal.type, 'settings');
  assert.equal(uiState.modal.capturing, false);
  key({ key: 'Escape', code: 'Escape' });
  assert.equal(uiState.modal.type, 'none');

  click('[data-action="open-settings"]');
  click('[data-action="settings-capture-key"]');
  // The key's place, not the character it types, names it (Shift+9 types "(").
  key({ key: '(', code: 'Digit9', ctrlKey: true, shiftKey: true });
  await settle();
  assert.equal(sent.at(-1).globalKey, '<Ctrl><Shift>9');
  assert.equal($('#settings-key-value').textContent, 'Ctrl + Shift + 9');

  click('[data-action="settings-capture-key"]');
  key({ key: 'F9', code: 'F9', ctrlKey: true, shiftKey: true });
  await settle();
  assert.equal($('#settings-key-note').textContent, '「Ctrl + Shift + F9」は他のアプリが使っています');
  assert.deepEqual(toastTexts(), []);
});

test('a failed send says so; the window brought up selects the search text', async () => {
  useStorage(fakeStorage());
  const { uiState } = await bootPage({
    state: { shellPrefs: { ...kDefaults }, search: 'お礼' },
    service: {
      SetShellPreferences: () => {
        throw new Error('boom');
      },
    },
  });
  click('[data-action="open-settings"]');
  choose('#after-copy-hide');
  await settle();
  assert.deepEqual(toastTexts(), [['error', '設定を反映できませんでした: boom']]);

  key({ key: 'Escape', code: 'Escape' });
  const { wireQuickAccess } = await import('../src/quickaccess.js');
  wireQuickAccess();
  document.body.focus();
  window.dispatchEvent(new window.Event('orvask:summon'));
  const input = $('#search-input');
  assert.equal(document.activeElement, input);
  assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 'お礼'.length]);
  assert.equal(uiState.modal.type, 'none');
});
