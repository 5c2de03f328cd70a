// The page's one state record, declared whole here, and the preferences that outlive a page
// load: the two display ones, and the native ones behind the settings dialog. The record holds
// what the page draws from; timers and other bookkeeping of the steps stay in their modules.

export const PREFS_KEY = 'orvask:prefs:v1';
export const SORT_MODES = ['manual', 'usage', 'recent', 'title'];

const kDefaultPrefs = Object.freeze({ sortMode: 'manual', pinFavorites: true, tag: '' });

// Reads the preferences stored under `key`. Each member of `defaults` is checked on its own by
// `valid`, so one bad member keeps the others; anything unreadable gives the defaults.
function loadStored(key, defaults, valid) {
  try {
    const text = globalThis.localStorage.getItem(key);
    if (text == null || text === '') return { ...defaults };
    const stored = JSON.parse(text);
    // null, or a JSON scalar, has no members to read.
    if (stored === null || typeof stored !== 'object') return { ...defaults };
    return Object.fromEntries(
      Object.keys(defaults).map((name) => [name, valid[name](stored[name]) ? stored[name] : defaults[name]]),
    );
  } catch {
    return { ...defaults };
  }
}

const isBoolean = (v) => typeof v === 'boolean';

export function loadPrefs() {
  return loadStored(PREFS_KEY, kDefaultPrefs, {
    sortMode: (v) => SORT_MODES.includes(v),
    pinFavorites: isBoolean,
    tag: (v) => typeof v === 'string',
  });
}

// Stores both preferences, sortMode first. A storage that refuses is ignored:
// the setting still applies for the running page.
export function savePrefs(prefs) {
  try {
    // The chosen tag is written only once one was chosen, so the stored text is as before.
    const kept = { sortMode: prefs.sortMode, pinFavorites: prefs.pinFavorites };
    if (typeof prefs.tag === 'string' && prefs.tag !== '') kept.tag = prefs.tag;
    const text = JSON.stringify(kept);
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
// What the global key opens: the small quick pick, or this window.
export const KEY_OPENS = ['quick', 'main'];

// `placeholders`: whether a copy fills in the placeholders of its body (off for bodies of code).
export const SHELL_PREF_DEFAULTS = Object.freeze({
  globalKey: DEFAULT_GLOBAL_KEY,
  closeToTray: false,
  afterCopy: 'none',
  keyOpens: 'quick',
  restoreClipboard: false,
  placeholders: true,
});

// An empty key is a key turned off, and stays off.
export function loadShellPrefs() {
  return loadStored(SHELL_PREFS_KEY, SHELL_PREF_DEFAULTS, {
    globalKey: (v) => typeof v === 'string',
    closeToTray: isBoolean,
    afterCopy: (v) => AFTER_COPY.includes(v),
    keyOpens: (v) => KEY_OPENS.includes(v),
    restoreClipboard: isBoolean,
    placeholders: isBoolean,
  });
}

export function saveShellPrefs(prefs) {
  try {
    const { globalKey, closeToTray, afterCopy, keyOpens, restoreClipboard, placeholders } = prefs;
    globalThis.localStorage.setItem(
      SHELL_PREFS_KEY,
      JSON.stringify({ globalKey, closeToTray, afterCopy, keyOpens, restoreClipboard, placeholders: placeholders !== false }),
    );
  } catch {
    // A storage that refuses: the settings still apply until the page closes.
  }
}

export function createUiState(prefs = loadPrefs(), shellPrefs = loadShellPrefs()) {
  return {
    snippets: [],
    filter: 'all',
    // The chosen tag of the tag bar, in its compared form; '' for none.
    tag: prefs.tag ?? '',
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
    // The conflict copies a sync engine left beside the data file ({ name, engine, counts }).
    conflicts: [],
    // A chosen folder that already holds a data file ({ folder, count }), asking what to do.
    folderChoice: null,
    // A merge or a move of the data file is running.
    syncBusy: false,
    // The native preferences as chosen, and what the shell said it could do with them.
    shellPrefs,
    shellAbilities: { session: '', globalKey: false, keyError: '', tray: false, paste: false },
    // The quick pick's box, its marked result, what its last copy said, and the fill-in form of
    // the result chosen ({id, title, labels, values, error, sending}, null while the results
    // show) (the page drawn in the small window only).
    quick: { query: '', marked: 0, message: '', fill: null },
  };
}

// Read by every part of the page, changed only through the store's `update`; created once per
// page load. Sealed: a member not declared above cannot be added from elsewhere.
export const uiState = Object.seal(createUiState());
