// The view of the timed notifications in `uiState.toasts`, oldest first.
import { html, nothing } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { uiState } from './state.js';

export function toastsView() {
  return repeat(
    uiState.toasts,
    (t) => t.id,
    (t) =>
      html`<div class=${`toast ${t.kind}`}><span class="toast-text">${t.message}</span>${
        t.undo
          ? html`<button type="button" class="toast-action" data-action="toast-undo" data-id=${String(t.id)}
              >元に戻す</button>`
          : nothing
      }</div>`,
  );
}
