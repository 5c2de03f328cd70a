// Timed notifications: each lives 2600 ms from the moment it is shown.
import { uiState } from './state.js';
import { escapeHtml } from './text.js';

export const TOAST_MS = 2600;

export function renderToasts() {
  const root = document.getElementById('toast-root');
  if (!root) return;
  root.innerHTML = uiState.toasts
    .map((t) => `<div class="toast ${escapeHtml(t.kind)}">${escapeHtml(t.message)}</div>`)
    .join('');
}

export function showToast(message, kind = 'info') {
  const id = uiState.nextToastId;
  uiState.nextToastId += 1;
  uiState.toasts.push({ id, message, kind });
  renderToasts();
  setTimeout(() => {
    uiState.toasts = uiState.toasts.filter((t) => t.id !== id);
    renderToasts();
  }, TOAST_MS);
}
