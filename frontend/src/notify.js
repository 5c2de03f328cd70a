// The timed notifications: each entry lives in `uiState.toasts` until its timer ends it, or, for
// one that offers to undo what it announces, until its button is used.
import { uiState } from './state.js';
import { renderAll } from './shell.js';

// Each notification lives this long from the moment it is shown.
export const TOAST_MS = 2600;

function dropToast(id) {
  const before = uiState.toasts.length;
  uiState.toasts = uiState.toasts.filter((t) => t.id !== id);
  return uiState.toasts.length !== before;
}

// `options.undo`: a step the notification offers under 元に戻す, run at most once;
// `options.ms`: how long it stays instead of TOAST_MS.
export function showToast(message, kind = 'info', options = {}) {
  const id = uiState.nextToastId;
  uiState.nextToastId += 1;
  const entry = { id, message, kind };
  if (typeof options.undo === 'function') entry.undo = options.undo;
  uiState.toasts.push(entry);
  renderAll();
  setTimeout(() => {
    if (dropToast(id)) renderAll();
  }, options.ms ?? TOAST_MS);
}

// The 元に戻す of notification `id`: the notification goes at once, so a second click does
// nothing, and its step runs.
export function runToastUndo(id) {
  const entry = uiState.toasts.find((t) => t.id === id);
  if (!entry?.undo) return;
  dropToast(id);
  renderAll();
  entry.undo();
}
