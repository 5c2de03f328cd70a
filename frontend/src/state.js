// The page's one state record and the two display preferences that outlive a page load.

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

export function createUiState(prefs = loadPrefs()) {
  return {
    snippets: [],
    filter: 'all',
    search: '',
    sortMode: prefs.sortMode,
    pinFavorites: prefs.pinFavorites,
    dataFilePath: '',
    copiedId: null,
    copiedTimer: null,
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
  };
}

// Read and written directly by every part of the page; created once per page load.
export const uiState = createUiState();
