// Calls into the native service. The page runs unchanged under the Linux desktop shell
// (a POST to the app:// scheme the window serves the page from), under the Windows one
// (WebView2's web messages, answered by id) and in a browser (the same POST, to the devserver);
// only this module knows which one it talks to. Every reply may carry the service's notices
// (warnings such as a backup that could not be written), so no call needs a second round trip.
import { errorMessage } from './text.js';

// Reads one reply, {"result": v} or {"error": "text"}, each with "notices": ["text", ...] when the
// service has any; null when it is neither.
function readReply(reply) {
  if (reply === null || typeof reply !== 'object' || Array.isArray(reply)) return null;
  const notices = Array.isArray(reply.notices) ? reply.notices.filter((n) => typeof n === 'string' && n !== '') : [];
  if ('error' in reply) return { error: String(reply.error), notices };
  if ('result' in reply) return { result: reply.result, notices };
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

let noticeListener = null;

// `callback(texts)` runs with the notices of each reply that carries some, before its call settles.
export function onNotices(callback) {
  noticeListener = callback;
}

// Hands the reply's notices on, then settles the call with its result or its error.
function settle(reply) {
  if (reply.notices.length > 0) noticeListener?.(reply.notices);
  if ('error' in reply) throw new Error(reply.error);
  return reply.result;
}

// One call over fetch: POST /bridge/<name> with the JSON array of arguments, to the Linux window's
// scheme or to the devserver that served the page. A service error travels as {"error"} whatever
// the status; only a reply without one is read by its status.
async function callFetch(name, args) {
  let response;
  let text;
  try {
    response = await fetch('/bridge/' + encodeURIComponent(name), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    });
    text = await response.text();
  } catch (err) {
    if (inLinuxWindow()) throw callFailed(name, err);
    throw new Error(`${name}: サーバーに接続できませんでした (${errorMessage(err)})`);
  }
  const reply = parseReply(text);
  if (reply && 'error' in reply) return settle(reply);
  if (!response.ok) throw new Error(`${name}: サーバーがエラーを返しました (HTTP ${response.status})`);
  if (!reply) throw malformed(name);
  return settle(reply);
}

// The window brought itself up to pick a phrase (its global key, the tray).
export const SUMMON_EVENT = 'orvask:summon';
// Changes that someone else made to the data file (another window, a sync engine).
export const DATA_CHANGED_EVENT = 'orvask:data-changed';
const shellEvents = new Map([
  ['data-changed', DATA_CHANGED_EVENT],
  ['summon', SUMMON_EVENT],
]);

// A copy from elsewhere (the tray) waits for fill-in values: "fill-in:<id>", dispatched with the
// id as the event's detail.
export const FILL_IN_EVENT = 'orvask:fill-in';
const kFillInPrefix = 'fill-in:';

function dispatchNews(told) {
  const win = globalThis.window;
  if (!win) return;
  if (typeof told === 'string' && told.startsWith(kFillInPrefix)) {
    win.dispatchEvent(new win.CustomEvent(FILL_IN_EVENT, { detail: told.slice(kFillInPrefix.length) }));
    return;
  }
  const name = shellEvents.get(told);
  if (name) win.dispatchEvent(new win.Event(name));
}

// The news over fetch, from the Linux window or the devserver alike: one question always open,
// GET /events, answered with the names of what happened ({"result": ["data-changed", ...]}, or
// none when the question was held long enough), then asked again. A question that fails is asked
// again a little later; the window keeps what happened meanwhile.
const NEWS_RETRY_MS = 1000;
let askingForNews = false;

async function askForNews() {
  for (;;) {
    let names = null;
    try {
      names = parseReply(await (await fetch('/events')).text())?.result;
    } catch {
      // the window is closing, or the page is going: the next question tells
    }
    if (!Array.isArray(names)) {
      await new Promise((resolve) => setTimeout(resolve, NEWS_RETRY_MS));
      continue;
    }
    for (const told of names) dispatchNews(told);
  }
}

// Web messages carry no reply of their own: each call goes out as {id, op, args} and the window
// posts its one answer back as {id, result} or {id, error} (with its notices), in the order the
// calls finish. What the window tells unasked comes as {event: name} and becomes the same window
// event as the news over fetch; other names are ignored.
const waiting = new Map(); // id -> { name, resolve, reject }
let nextCallId = 1;
let listeningTo = null;

function listen(webview) {
  if (listeningTo === webview) return;
  listeningTo = webview;
  webview.addEventListener('message', (event) => {
    const told = event.data?.event;
    if (typeof told === 'string' && !('id' in Object(event.data))) {
      dispatchNews(told);
      return;
    }
    const id = event.data?.id;
    const call = waiting.get(id);
    if (!call) return; // not an answer to a call of ours
    waiting.delete(id);
    const reply = readReply(event.data);
    if (!reply) {
      call.reject(malformed(call.name));
      return;
    }
    try {
      call.resolve(settle(reply));
    } catch (err) {
      call.reject(err);
    }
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

// `callback(name)` runs after every call that failed, except a failed ListSnippets (which is
// what it would ask): a change that failed has left the service with what the data file holds,
// which may be newer than the page's list, as the change read what another window had saved.
let failListener = null;
export function onCallFailed(callback) {
  failListener = callback;
}

// Sends one bound call; resolves with its result or rejects with its error text. The transport
// is asked at each call: WebView2's messages where the Linux window's scheme does not serve the
// page and the host set them up, else fetch.
export function call(name, args) {
  const webview = inLinuxWindow() ? null : webView();
  const sent = webview ? callWebView(webview, name, args) : callFetch(name, args);
  if (name !== 'ListSnippets') sent.catch(() => failListener?.(name));
  return sent;
}

export const ListSnippets = () => call('ListSnippets', []);
export const CreateSnippet = (input) => call('CreateSnippet', [input]);
export const UpdateSnippet = (id, input) => call('UpdateSnippet', [id, input]);
export const DeleteSnippet = (id) => call('DeleteSnippet', [id]);
export const ToggleFavorite = (id) => call('ToggleFavorite', [id]);
export const CopySnippet = (id) => call('CopySnippet', [id]);
export const CopySnippetWithValues = (id, values) => call('CopySnippetWithValues', [id, values]);
export const PreviewPlaceholders = (body) => call('PreviewPlaceholders', [body]);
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
export const RenameTag = (from, to) => call('RenameTag', [from, to]);
export const DeleteTag = (name) => call('DeleteTag', [name]);
export const UndoTagChange = () => call('UndoTagChange', []);
export const ListConflicts = () => call('ListConflicts', []);
export const MergeConflict = (name) => call('MergeConflict', [name]);
export const ChooseDataFolder = () => call('ChooseDataFolder', []);
export const MoveDataFolder = (folder, mode) => call('MoveDataFolder', [folder, mode]);
export const UseDefaultDataFolder = () => call('UseDefaultDataFolder', []);
export const SetShellPreferences = (prefs) => call('SetShellPreferences', [prefs]);

// Starts turning the window's or the devserver's news into window events, before any call is made.
export function listenForShellEvents() {
  const webview = inLinuxWindow() ? null : webView();
  if (webview) {
    listen(webview);
    return;
  }
  if (askingForNews) return;
  askingForNews = true;
  askForNews();
}

// Calls `callback` after each change made elsewhere.
export function onDataChanged(callback) {
  const win = globalThis.window;
  if (!win) return;
  win.addEventListener(DATA_CHANGED_EVENT, () => callback());
  listenForShellEvents();
}
