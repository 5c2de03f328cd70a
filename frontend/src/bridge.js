// Calls into the native service. The page runs unchanged under the Linux desktop shell
// (a POST to the app:// scheme the window serves the page from), under the Windows one
// (WebView2's web messages, answered by id) and in a browser (HTTP POST to the
// devserver); only this module knows which one it talks to.
import { errorMessage } from './text.js';

// Reads one reply, {"result": v} or {"error": "text"}; null when it is neither.
function readReply(reply) {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return null;
  if ('error' in reply) return { error: String(reply.error) };
  if ('result' in reply) return { result: reply.result };
  return null;
}

function parseReply(text) {
  try {
    return readReply(JSON.parse(text));
  } catch {
    return null;
  }
}

function malformed(name) {
  return new Error(`${name}: 応答の形式が正しくありません`);
}

// The Linux window serves the page from a scheme of its own and answers calls posted there.
function inLinuxWindow() {
  return globalThis.window?.location?.protocol === 'app:';
}

// WebView2's channel to the window, which the host sets up before the page's script runs.
function webView() {
  const webview = globalThis.window?.chrome?.webview;
  return typeof webview?.postMessage === 'function' ? webview : null;
}

function callFailed(name, err) {
  return new Error(`${name}: ネイティブ側を呼び出せませんでした (${errorMessage(err)})`);
}

function postCall(name, args) {
  return fetch('/bridge/' + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
}

// The window answers every call with {"result"} or {"error"}, whatever the status.
async function callWindow(name, args) {
  let text;
  try {
    text = await (await postCall(name, args)).text();
  } catch (err) {
    throw callFailed(name, err);
  }
  const reply = parseReply(text);
  if (!reply) throw malformed(name);
  if ('error' in reply) throw new Error(reply.error);
  return reply.result;
}

// The Linux window's news: one question always open, answered with the names of what happened
// ({"result": ["data-changed", ...]}), then asked again. A question that fails is asked again
// a little later; the window keeps what happened meanwhile.
const WINDOW_RETRY_MS = 1000;
let askingWindow = false;

async function askWindow() {
  for (;;) {
    let names = null;
    try {
      names = parseReply(await (await fetch('/events')).text())?.result;
    } catch {
      // the window is closing, or the page is going: the next question tells
    }
    if (!Array.isArray(names)) {
      await new Promise((resolve) => setTimeout(resolve, WINDOW_RETRY_MS));
      continue;
    }
    const win = globalThis.window;
    for (const told of names) {
      const name = shellEvents.get(told);
      if (name && win) win.dispatchEvent(new win.Event(name));
    }
  }
}

function listenToWindow() {
  if (askingWindow) return;
  askingWindow = true;
  askWindow();
}

// Web messages carry no reply of their own: each call goes out as {id, op, args} and the window
// posts its one answer back as {id, result} or {id, error}, in the order the calls finish.
// What the window tells unasked comes as {event: name} and becomes the same window event as the
// Linux window's news; other names are ignored.
const waiting = new Map(); // id -> { name, resolve, reject }
let nextCallId = 1;
let listeningTo = null;

// The window brought itself up to pick a phrase (its global key, the tray).
export const SUMMON_EVENT = 'orvask:summon';
const shellEvents = new Map([
  ['data-changed', 'orvask:data-changed'],
  ['summon', SUMMON_EVENT],
]);

function listen(webview) {
  if (listeningTo === webview) return;
  listeningTo = webview;
  webview.addEventListener('message', (event) => {
    const told = event.data?.event;
    if (typeof told === 'string' && !('id' in Object(event.data))) {
      const name = shellEvents.get(told);
      const win = globalThis.window;
      if (name && win) win.dispatchEvent(new win.Event(name));
      return;
    }
    const id = event.data?.id;
    const call = waiting.get(id);
    if (!call) return; // not an answer to a call of ours
    waiting.delete(id);
    const reply = readReply(event.data);
    if (!reply) call.reject(malformed(call.name));
    else if ('error' in reply) call.reject(new Error(reply.error));
    else call.resolve(reply.result);
  });
}

function callWebView(webview, name, args) {
  listen(webview);
  const id = nextCallId++;
  return new Promise((resolve, reject) => {
    waiting.set(id, { name, resolve, reject });
    try {
      webview.postMessage({ id, op: name, args });
    } catch (err) {
      waiting.delete(id);
      reject(callFailed(name, err));
    }
  });
}

async function callHttp(name, args) {
  let response;
  let text;
  try {
    response = await postCall(name, args);
    text = await response.text();
  } catch (err) {
    throw new Error(`${name}: サーバーに接続できませんでした (${errorMessage(err)})`);
  }
  const reply = parseReply(text);
  // A service error travels as {"error"} whatever the status.
  if (reply && 'error' in reply) throw new Error(reply.error);
  if (!response.ok) throw new Error(`${name}: サーバーがエラーを返しました (HTTP ${response.status})`);
  if (!reply) throw malformed(name);
  return reply.result;
}

// The calls that change the collection, after each of which the service may have a warning
// for the page (a backup that could not be written).
const kChanges = new Set(['CreateSnippet', 'UpdateSnippet', 'DeleteSnippet', 'ToggleFavorite', 'CopySnippet',
  'ReorderSnippets', 'ImportJSON', 'RestoreBackup', 'StartEmpty', 'UndoDelete', 'UndoImport']);
let changeListener = null;

// `callback` runs after every call that changed the collection, once its answer is in.
export function onChangeDone(callback) {
  changeListener = callback;
}

// `callback` runs after every call meant to change the collection that failed: the service has
// then gone back to what the data file holds, which may be newer than the page's list.
let failListener = null;
export function onChangeFailed(callback) {
  failListener = callback;
}

// Sends one bound call; resolves with its result or rejects with its error text. The transport
// is the first the page finds, asked at each call: the Linux window's scheme, then WebView2's
// messages, else HTTP to the devserver that served the page.
export function call(name, args) {
  const linux = inLinuxWindow();
  const webview = linux ? null : webView();
  let sent;
  if (linux) sent = callWindow(name, args);
  else if (webview) sent = callWebView(webview, name, args);
  else sent = callHttp(name, args);
  if (!kChanges.has(name)) return sent;
  // A failed change may have been preceded by a backup whose warning is waiting.
  const done = () => changeListener?.();
  sent.then(done, () => {
    done();
    failListener?.();
  });
  return sent;
}

export const ListSnippets = () => call('ListSnippets', []);
export const CreateSnippet = (input) => call('CreateSnippet', [input]);
export const UpdateSnippet = (id, input) => call('UpdateSnippet', [id, input]);
export const DeleteSnippet = (id) => call('DeleteSnippet', [id]);
export const ToggleFavorite = (id) => call('ToggleFavorite', [id]);
export const CopySnippet = (id) => call('CopySnippet', [id]);
export const ReorderSnippets = (ids) => call('ReorderSnippets', [ids]);
export const ExportJSON = () => call('ExportJSON', []);
export const ImportJSON = (mode) => call('ImportJSON', [mode]);
export const GetDataFilePath = () => call('GetDataFilePath', []);
export const OpenDataFolder = () => call('OpenDataFolder', []);
export const GetRecoveryState = () => call('GetRecoveryState', []);
export const ListBackups = () => call('ListBackups', []);
export const RestoreBackup = (name) => call('RestoreBackup', [name]);
export const StartEmpty = () => call('StartEmpty', []);
export const UndoDelete = (id) => call('UndoDelete', [id]);
export const UndoImport = (backup) => call('UndoImport', [backup]);
export const TakeNotices = () => call('TakeNotices', []);
export const SetShellPreferences = (prefs) => call('SetShellPreferences', [prefs]);

// Changes that someone else made to the data file (another window, a sync engine). The desktop
// shells tell the page themselves; the devserver is asked a little more than once a second, one
// cheap request that holds no server thread between the questions.
export const DATA_CHANGED_EVENT = 'orvask:data-changed';
// Longer than the half second of quiet that a test waiting for the network to settle needs.
export const CHANGE_POLL_MS = 800;

// Starts turning the desktop window's own news into window events, before any call is made.
export function listenForShellEvents() {
  if (inLinuxWindow()) {
    listenToWindow();
    return;
  }
  const webview = webView();
  if (webview) listen(webview);
}

// Calls `callback` after each change made elsewhere; a question that fails is left to the next.
export function onDataChanged(callback) {
  const win = globalThis.window;
  if (!win) return;
  win.addEventListener(DATA_CHANGED_EVENT, () => callback());
  listenForShellEvents();
  if (inLinuxWindow() || webView()) return;
  let asking = false;
  setInterval(async () => {
    if (asking) return;
    asking = true;
    try {
      const response = await fetch('/events/data-changed');
      if (parseReply(await response.text())?.result === true) callback();
    } catch {
      // The server is gone or busy: the next bound call reports it to the user.
    } finally {
      asking = false;
    }
  }, CHANGE_POLL_MS);
}
