// Test helpers: a jsdom window installed as the page's globals, a fake storage,
// and a way to put `uiState` back to a known state between cases.
import { JSDOM } from 'jsdom';

// `url` is where the page was served from: the devserver's address unless a test says otherwise
// (the Linux window's is LINUX_WINDOW_URL).
export function installDom(html = '<!doctype html><html lang="ja"><body><div id="app"></div></body></html>', url = 'http://127.0.0.1/') {
  const dom = new JSDOM(html, { url, pretendToBeVisual: true });
  const { window } = dom;
  Object.assign(globalThis, {
    window,
    document: window.document,
    Element: window.Element,
    HTMLButtonElement: window.HTMLButtonElement,
  });
  return window;
}

export const LINUX_WINDOW_URL = 'app://orvask/';

// Stands in for the Linux window's scheme (the page must be on LINUX_WINDOW_URL): each call's
// reply text is what `answer(op, args)` returns or resolves with; the page's question for the
// window's news is never answered.
export function fakeLinuxWindow(answer) {
  globalThis.fetch = async (url, init = {}) => {
    if (url === '/events') return new Promise(() => {});
    const op = decodeURIComponent(String(url).replace(/^\/bridge\//, ''));
    const text = await answer(op, JSON.parse(init.body));
    return { ok: true, status: 200, text: async () => text };
  };
}

// The renderer takes its document when it is loaded, which is before a test file makes its
// own: so there is always one from the start.
if (globalThis.document === undefined) installDom();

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

// A page booted on a fresh document with the skeleton drawn and loading done,
// its bridge the Linux window's scheme. `service[op](...args)` answers
// each call: its value (or a promise of it) is the result, a throw the error text.
// Every call is recorded in `calls` as [op, args].
export async function bootPage({ snippets = [], service = {}, state = {} } = {}) {
  const window = installDom(undefined, LINUX_WINDOW_URL);
  Object.assign(globalThis, {
    Node: window.Node,
    HTMLElement: window.HTMLElement,
  });
  const { uiState, createUiState } = await import('../src/state.js');
  const { setAppRoot, renderAll } = await import('../src/shell.js');
  const { wireEvents } = await import('../src/events.js');
  Object.assign(uiState, createUiState({ sortMode: 'manual', pinFavorites: true }), { loading: false, snippets }, state);
  const calls = [];
  fakeLinuxWindow(async (op, args) => {
    calls.push([op, args]);
    try {
      const handler = service[op];
      if (!handler) throw new Error(`no ${op} in this test`);
      return JSON.stringify({ result: (await handler(...args)) ?? null });
    } catch (err) {
      return JSON.stringify({ error: err.message });
    }
  });
  const app = document.getElementById('app');
  setAppRoot(app);
  wireEvents(app);
  renderAll();
  return { window, calls, uiState };
}

// Lets the store draw what the steps just run have scheduled: it draws once their task is done,
// and a test that ran them (or a timer's step) directly is still inside that task.
export const drawn = () => new Promise((resolve) => queueMicrotask(resolve));

// Lets every pending promise chain run (bridge calls answer asynchronously).
export async function settle() {
  for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r));
}

// Each notification's kind and message (a 元に戻す button is no part of the message).
export const toastTexts = () =>
  [...document.querySelectorAll('#toast-root .toast')].map((t) => [
    t.classList[1],
    t.querySelector('.toast-text').textContent,
  ]);

export function click(selector) {
  const el = typeof selector === 'string' ? document.querySelector(selector) : selector;
  if (!el) throw new Error(`nothing matches ${selector}`);
  el.dispatchEvent(new el.ownerDocument.defaultView.MouseEvent('click', { bubbles: true, cancelable: true }));
}
