// The commands of the settings dialog, and the page's side of quick access: the native
// preferences sent to the shell at start and on each change, and the search box made ready when
// the shell brings the window up.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { flush, update } from './store.js';
import { showToast } from './commands.js';
import { focusDialog, noteOpener } from './focus.js';
import * as bridge from './bridge.js';
import { saveShellPrefs } from './state.js';

// The shell dispatches this on the window when its global key (or `orvask-cli show`) raised it.
export { SUMMON_EVENT } from './bridge.js';

// Sends the preferences; the answer says what the shell could do with them. Calls overlap when
// settings change quickly, so only the answer to the latest one is kept.
let sent = 0;
export async function applyShellPrefs() {
  const mine = ++sent;
  const { globalKey, closeToTray, afterCopy } = uiState.shellPrefs;
  let abilities;
  try {
    abilities = await bridge.SetShellPreferences({ globalKey, closeToTray, afterCopy });
  } catch (err) {
    showToast(`設定を反映できませんでした: ${errorMessage(err)}`, 'error');
    return;
  }
  if (mine !== sent || abilities === null || typeof abilities !== 'object') return;
  update((s) => {
    s.shellAbilities = { ...s.shellAbilities, ...abilities };
  });
}

function change(fields) {
  update((s) => {
    s.shellPrefs = { ...s.shellPrefs, ...fields };
  });
  saveShellPrefs(uiState.shellPrefs);
  return applyShellPrefs();
}

export function openSettings(from) {
  noteOpener(from ?? document.activeElement);
  update((s) => {
    s.modal = { type: 'settings', capturing: false, keyHint: '' };
  });
  flush();
  focusDialog();
}

export const setCloseToTray = (on) => change({ closeToTray: on === true });
export const setAfterCopy = (value) => change({ afterCopy: value });
export const turnKeyOff = () => change({ globalKey: '' });

export function startKeyCapture() {
  update((s) => {
    s.modal = { ...s.modal, capturing: true, keyHint: '' };
  });
}

// KeyboardEvent.code -> the key's name in the shell's key syntax.
function keyName(code) {
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^F([1-9]|1[0-2])$/.test(code)) return code;
  const named = { Space: 'space', Insert: 'Insert', Home: 'Home', End: 'End', PageUp: 'Page_Up', PageDown: 'Page_Down', Pause: 'Pause' };
  return named[code] ?? null;
}

// The key pressed as a combination in the shell's syntax, or null when it is no usable one.
export function acceleratorOf(event) {
  const name = keyName(event.code ?? '');
  if (name === null) return null;
  const mods = [];
  if (event.ctrlKey) mods.push('<Ctrl>');
  if (event.altKey) mods.push('<Alt>');
  if (event.shiftKey) mods.push('<Shift>');
  if (event.metaKey) mods.push('<Super>');
  // Alone or with Shift only, it would take a key away from typing everywhere else.
  if (!event.ctrlKey && !event.altKey && !event.metaKey) return null;
  return mods.join('') + name;
}

const kModifierKeys = ['Control', 'Alt', 'Shift', 'Meta', 'OS', 'Super', 'Hyper', 'AltGraph'];

// The window's key while the settings dialog is open: true when the key was taken here.
export function onSettingsKey(event) {
  const m = uiState.modal;
  if (m.type !== 'settings' || m.capturing !== true) return false;
  if (kModifierKeys.includes(event.key)) return true;  // the combination is not complete yet
  event.preventDefault();
  if (event.key === 'Escape' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    update((s) => {
      s.modal = { ...m, capturing: false };
    });
    return true;
  }
  const accelerator = acceleratorOf(event);
  if (accelerator === null) {
    update((s) => {
      s.modal = { ...m, keyHint: 'Ctrl・Alt・Super のどれかと一緒に、文字・数字・F1〜F12・Space などのキーを押してください' };
    });
    return true;
  }
  update((s) => {
    s.modal = { ...m, capturing: false, keyHint: '' };
  });
  change({ globalKey: accelerator });
  return true;
}

// The window was brought up to pick a phrase: the search box, its text selected so that typing
// replaces it. An open dialog keeps the keyboard.
export function summon() {
  if (uiState.modal.type !== 'none') {
    focusDialog();
    return;
  }
  const input = document.getElementById('search-input');
  if (!input) return;
  input.focus();
  input.select();
}

export function wireQuickAccess() {
  globalThis.window?.addEventListener(bridge.SUMMON_EVENT, summon);
  bridge.listenForShellEvents();
}
