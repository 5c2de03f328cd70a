// Stands in for the Windows host's web view in a normal browser, injected before the page's own
// scripts: window.chrome.webview as the page sees it under WebView2, with each posted call
// answered by the devserver's bridge. So the page runs over its WebView2 transport here.
//
// The contract it plays: the page posts {id, op, args} with chrome.webview.postMessage (an
// object, or its JSON text); the host answers each exactly once with a `message` event on
// chrome.webview whose `data` is {id, result} or {id, error}, with the reply's "notices" when it
// has any. Changes made elsewhere arrive as a message of their own, {event: "data-changed"}, as
// the Windows host posts it.
(() => {
  const kTransportHeader = 'x-orvask-transport';
  // After a question for news that failed, the next waits this long.
  const kRetryMs = 1000;
  const events = new EventTarget();
  const stats = { posted: 0, answered: 0, badMessages: 0 };

  // WebView2 delivers a copy of the reply object, never the host's own.
  function answer(reply) {
    stats.answered += 1;
    events.dispatchEvent(new MessageEvent('message', { data: JSON.parse(JSON.stringify(reply)) }));
  }

  async function forward(id, op, args) {
    try {
      const response = await fetch('/bridge/' + encodeURIComponent(op), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', [kTransportHeader]: 'webview2' },
        body: JSON.stringify(args),
      });
      const reply = JSON.parse(await response.text());
      const told = Array.isArray(reply?.notices) ? { notices: reply.notices } : {};
      if (reply && typeof reply === 'object' && 'error' in reply) answer({ id, error: String(reply.error), ...told });
      else if (reply && typeof reply === 'object' && 'result' in reply) answer({ id, result: reply.result, ...told });
      else answer({ id, error: `${op}: unreadable reply` });
    } catch (err) {
      answer({ id, error: `${op}: ${err?.message ?? err}` });
    }
  }

  const webview = {
    postMessage(message) {
      stats.posted += 1;
      // What the host receives is JSON: an object crosses as a copy, a string as its text.
      let request = message;
      if (typeof message === 'string') {
        try {
          request = JSON.parse(message);
        } catch {
          request = null;
        }
      } else {
        request = JSON.parse(JSON.stringify(message ?? null));
      }
      const valid =
        request && typeof request === 'object' && 'id' in request && typeof request.op === 'string' && Array.isArray(request.args);
      if (!valid) {
        // The host can answer only a message that carries an id.
        stats.badMessages += 1;
        if (request && typeof request === 'object' && 'id' in request) answer({ id: request.id, error: 'bad bridge message' });
        return;
      }
      forward(request.id, request.op, request.args);
    },
    addEventListener: (type, listener, options) => events.addEventListener(type, listener, options),
    removeEventListener: (type, listener, options) => events.removeEventListener(type, listener, options),
  };

  const chrome = globalThis.chrome && typeof globalThis.chrome === 'object' ? globalThis.chrome : {};
  Object.defineProperty(chrome, 'webview', { value: webview, configurable: true });
  if (globalThis.chrome !== chrome) Object.defineProperty(globalThis, 'chrome', { value: chrome, configurable: true });
  Object.defineProperty(globalThis, '__fakeWebView2', { value: stats });

  // The host tells the page of changes made elsewhere; here the devserver's news is asked for, one
  // question always open.
  (async () => {
    for (;;) {
      try {
        const response = await fetch('/events', { headers: { [kTransportHeader]: 'webview2' } });
        const names = JSON.parse(await response.text())?.result;
        if (!Array.isArray(names)) throw new Error('no news in the reply');
        for (const name of names) events.dispatchEvent(new MessageEvent('message', { data: { event: name } }));
      } catch {
        await new Promise((resolve) => setTimeout(resolve, kRetryMs));
      }
    }
  })();
})();
