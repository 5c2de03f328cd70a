// Test helpers: a jsdom window installed as the page's globals, a fake storage,
// and a way to put `uiState` back to a known state between cases.
import { JSDOM } from 'jsdom';

export function installDom(html = '<!doctype html><html lang="ja"><body><div id="app"></div></body></html>') {
  const dom = new JSDOM(html, { url: 'http://127.0.0.1/', pretendToBeVisual: true });
  const { window } = dom;
  Object.assign(globalThis, {
    window,
    document: window.document,
    Element: window.Element,
    HTMLButtonElement: window.HTMLButtonElement,
  });
  return window;
}

// A storage with getItem/setItem over a Map; `failWrites` makes setItem throw.
export function fakeStorage(initial = {}, { failWrites = false } = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem: (k, v) => {
      if (failWrites) throw new Error('QuotaExceededError');
      items.set(k, String(v));
    },
  };
}

// Installs `storage` as globalThis.localStorage; `null` makes every access throw,
// as a browser does when storage is disabled.
export function useStorage(storage) {
  Object.defineProperty(globalThis, 'localStorage', {
    configurable: true,
    get() {
      if (storage === null) throw new Error('SecurityError: storage disabled');
      return storage;
    },
  });
}

export function snippet(id, fields = {}) {
  return { id, title: id, body: '', favorite: false, useCount: 0, order: 0, ...fields };
}
