// The fill-in form as drawn from a form ({title, labels, values, error}): in the main window's
// dialog (`uiState.modal`), and in the quick pick's small window, which draws the same fields.
import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { placeholderPreview } from './placeholderview.js';

// The error, the note and one field per label.
export function fillInFields(m) {
  const fields = m.labels.map(
    (label, i) => html`<div class="field"
      ><label class="field-label" for=${`fill-in-${i}`}>${label}</label
      ><input type="text" class="text-input fill-in-input" id=${`fill-in-${i}`} data-fill-in=${String(i)}
        autocomplete="off" .value=${live(String(m.values[i] ?? ''))}></div>`,
  );
  return html`${m.error ? html`<div class="form-error">${m.error}</div>` : nothing}<p class="modal-note"
      >「${m.title}」に差し込む内容を入力してください（Enter でコピー）</p
    >${fields}`;
}

// The preview of a form whose pieces have come: each field's value where it goes, an empty one
// shown by its label as the editor's preview shows it.
export function fillInPreview(m) {
  if (!Array.isArray(m.pieces)) return nothing;
  const value = (label) => String(m.values[m.labels.indexOf(label)] ?? '');
  return placeholderPreview(m.pieces.map((p) => (typeof p === 'string' ? p : value(p.label) || `［${p.label}］`)).join(''));
}

export const FILL_IN_TITLE = '入力してコピー';
export const FILL_IN_COPY = 'コピーする';
export const FILL_IN_CANCEL = 'キャンセル';

export function fillInView(m, frame) {
  const footer = html`<button type="button" class="btn btn-secondary" data-action="close-modal">${FILL_IN_CANCEL}</button
    ><button type="button" class="btn btn-primary" data-action="fill-in-copy" ?disabled=${m.sending === true}
      >${FILL_IN_COPY}</button>`;
  return frame('modal modal-sm', FILL_IN_TITLE, fillInFields(m), footer);
}
