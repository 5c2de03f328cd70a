// The timed notifications: each entry lives in `uiState.toasts` until its timer ends it, or, for
// one that offers to undo what it announces, until its button is used.
import { uiState } from './state.js';
import { update } from './store.js';

// Each notification lives this long from the moment it is shown.
export const TOAST_MS = 2600;

// Says whether the notification was still shown.
function dropToast(id) {
  if (!uiState.toasts.some((t) => t.id === id)) return false;
  update((s) => {
    s.toasts = s.toasts.filter((t) => t.id !== id);
  });
  return true;
}

// `options.undo`: a step the notification offers under 元に戻す, run at most once;
// `options.ms`: how long it stays instead of TOAST_MS.
export function showToast(message, kind = 'info', options = {}) {
  const id = uiState.nextToastId;
  const entry = { id, message, kind };
  if (typeof options.undo === 'function') entry.undo = options.undo;
  // The same news again (a second copy of one snippet) takes the place of the one on screen
  // rather than piling up over the cards; one that offers an undo is its own.
  const same = (t) => !t.undo && !entry.undo && t.message === message && t.kind === kind;
  update((s) => {
    s.nextToastId += 1;
    s.toasts = [...s.toasts.filter((t) => !same(t)), entry];
  });
  setTimeout(() => dropToast(id), options.ms ?? TOAST_MS);
}

// The notification shown last of those offering 元に戻す, or null.
export function latestUndo() {
  for (let i = uiState.toasts.length - 1; i >= 0; i -= 1) {
    if (uiState.toasts[i].undo) return uiState.toasts[i].id;
  }
  return null;
}

// The 元に戻す of notification `id`: the notification goes at once, so a second click does
// nothing, and its step runs.
export function runToastUndo(id) {
  const entry = uiState.toasts.find((t) => t.id === id);
  if (!entry?.undo) return;
  dropToast(id);
  entry.undo();
}
