// The fill-in dialog as drawn from `uiState.modal` ({type: "fill-in", title, labels, values}).
import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';

export function fillInView(m, frame) {
  const fields = m.labels.map(
    (label, i) => html`<div class="field"
      ><label class="field-label" for=${`fill-in-${i}`}>${label}</label
      ><input type="text" class="text-input fill-in-input" id=${`fill-in-${i}`} data-fill-in=${String(i)}
        autocomplete="off" .value=${live(String(m.values[i] ?? ''))}></div>`,
  );
  const body = html`${m.error ? html`<div class="form-error">${m.error}</div>` : nothing}<p class="modal-note"
      >「${m.title}」に差し込む内容を入力してください（Enter でコピー）</p
    >${fields}`;
  const footer = html`<button type="button" class="btn btn-secondary" data-action="close-modal">キャンセル</button
    ><button type="button" class="btn btn-primary" data-action="fill-in-copy" ?disabled=${m.sending === true}
      >コピーする</button>`;
  return frame('modal modal-sm', '入力してコピー', body, footer);
}
