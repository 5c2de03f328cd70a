// The page's one state record, declared whole here, and the preferences that outlive a page
// load: the two display ones, and the native ones behind the settings dialog. The record holds
// what the page draws from; timers and other bookkeeping of the steps stay in their modules.

export const PREFS_KEY = 'orvask:prefs:v1';
export const SORT_MODES = ['manual', 'usage', 'recent', 'title'];

const kDefaultPrefs = Object.freeze({ sortMode: 'manual', pinFavorites: true });

// Reads the stored preferences. Each member is checked on its own, so one bad
// member keeps the other; anything unreadable gives the defaults.
export function loadPrefs() {
  try {
    const text = globalThis.localStorage.getItem(PREFS_KEY);
    if (text == null || text === '') return { ...kDefaultPrefs };
    const stored = JSON.parse(text);
    // null, or a JSON scalar, has no members to read.
    if (stored === null || typeof stored !== 'object') return { ...kDefaultPrefs };
    return {
      sortMode: SORT_MODES.includes(stored.sortMode) ? stored.sortMode : kDefaultPrefs.sortMode,
      pinFavorites: typeof stored.pinFavorites === 'boolean' ? stored.pinFavorites : kDefaultPrefs.pinFavorites,
    };
  } catch {
    return { ...kDefaultPrefs };
  }
}

// Stores both preferences, sortMode first. A storage that refuses is ignored:
// the setting still applies for the running page.
export function savePrefs(prefs) {
  try {
    const text = JSON.stringify({ sortMode: prefs.sortMode, pinFavorites: prefs.pinFavorites });
    globalThis.localStorage.setItem(PREFS_KEY, text);
  } catch {
    // Nothing to do: a full or disabled storage must not disturb the page.
  }
}

export const SHELL_PREFS_KEY = 'orvask:shell:v1';
// Ctrl+Alt+Space: no default binding in GNOME, KDE Plasma or Xfce (they use Super, Alt+Space,
// Ctrl+Alt+letters, arrows and Delete), none in the common chat programs (Ctrl+Shift and
// Ctrl+letters), and not an input method switch (Ctrl+Space, Super+Space, Zenkaku/Hankaku).
export const DEFAULT_GLOBAL_KEY = '<Ctrl><Alt>space';
export const AFTER_COPY = ['none', 'hide', 'paste'];

export const SHELL_PREF_DEFAULTS = Object.freeze({ globalKey: DEFAULT_GLOBAL_KEY, closeToTray: false, afterCopy: 'none' });

// Each member is checked on its own, as the display preferences are; anything unreadable gives
// the defaults. An empty key is a key turned off, and stays off.
export function loadShellPrefs() {
  try {
    const text = globalThis.localStorage.getItem(SHELL_PREFS_KEY);
    if (text == null || text === '') return { ...SHELL_PREF_DEFAULTS };
    const stored = JSON.parse(text);
    if (stored === null || typeof stored !== 'object') return { ...SHELL_PREF_DEFAULTS };
    return {
      globalKey: typeof stored.globalKey === 'string' ? stored.globalKey : SHELL_PREF_DEFAULTS.globalKey,
      closeToTray: typeof stored.closeToTray === 'boolean' ? stored.closeToTray : SHELL_PREF_DEFAULTS.closeToTray,
      afterCopy: AFTER_COPY.includes(stored.afterCopy) ? stored.afterCopy : SHELL_PREF_DEFAULTS.afterCopy,
    };
  } catch {
    return { ...SHELL_PREF_DEFAULTS };
  }
}

export function saveShellPrefs(prefs) {
  try {
    const { globalKey, closeToTray, afterCopy } = prefs;
    globalThis.localStorage.setItem(SHELL_PREFS_KEY, JSON.stringify({ globalKey, closeToTray, afterCopy }));
  } catch {
    // A storage that refuses: the settings still apply until the page closes.
  }
}

export function createUiState(prefs = loadPrefs(), shellPrefs = loadShellPrefs()) {
  return {
    snippets: [],
    filter: 'all',
    search: '',
    sortMode: prefs.sortMode,
    pinFavorites: prefs.pinFavorites,
    dataFilePath: '',
    copiedId: null,
    modal: { type: 'none' },
    toasts: [],
    nextToastId: 1,
    draggingId: null,
    dragOverId: null,
    dragOverPos: null,
    // The snippet just added, marked in the list for a moment.
    addedId: null,
    loading: true,
    // The data file as the service reports it when it does not read ({ error, offset, backups }),
    // shown in place of the list; null while the file reads.
    recovery: null,
    // A restore or a fresh start is running: the panel's buttons wait for it.
    recovering: false,
    // The native preferences as chosen, and what the shell said it could do with them.
    shellPrefs,
    shellAbilities: { session: '', globalKey: false, keyError: '', tray: false, paste: false },
  };
}

// Read by every part of the page, changed only through the store's `update`; created once per
// page load.
export const uiState = createUiState();
