// The view of the timed notifications in `uiState.toasts`, oldest first.
import { html, nothing } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { uiState } from './state.js';

// The root is a live region, read out as each notification arrives, and so stays in the
// accessibility tree while a dialog is open: only the undo buttons are behind the dialog then.
export function toastsView() {
  const behindDialog = uiState.modal.type !== 'none';
  return repeat(
    uiState.toasts,
    (t) => t.id,
    (t) =>
      html`<div class=${`toast ${t.kind}`}><span class="toast-text">${t.message}</span>${
        t.undo
          ? html`<button type="button" class="toast-action" data-action="toast-undo" data-id=${String(t.id)}
              ?inert=${behindDialog}>元に戻す</button>`
          : nothing
      }</div>`,
  );
}
