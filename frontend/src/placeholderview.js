// The editor's placeholder aids: the insert list beside the body and the preview under it. The
// list is one Tab stop; its arrows walk its buttons.
import { html, nothing } from 'lit-html';
import { PLACEHOLDER_MENU } from './placeholders.js';

export const placeholderMenu = () => html`<div class="placeholder-menu" role="group" aria-label="差し込みを挿入"
  ><span class="placeholder-menu-title">差し込み</span>${PLACEHOLDER_MENU.map(
    (p, i) => html`<button type="button" class="placeholder-insert" data-action="insert-placeholder" data-value=${p.text}
      tabindex=${i === 0 ? '0' : '-1'} title=${`${p.text} を挿入`}>${p.label}</button>`,
  )}</div>`;

// `preview`: the text a copy would paste now, or null for none to show.
export const placeholderPreview = (preview) =>
  preview == null
    ? nothing
    : html`<div class="placeholder-preview-box"
        ><div class="field-label" id="snippet-preview-label">プレビュー（いまコピーすると）</div
        ><div class="placeholder-preview" id="snippet-preview" aria-labelledby="snippet-preview-label">${preview}</div
      ></div>`;
