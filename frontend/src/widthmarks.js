// Full-width Latin letters and the ideographic space look much like their half-width kin in a
// proportional face (ｚｏｏｍ reads as zoom), yet they paste as they are, and in Japanese business
// writing which one a text holds matters. The editor shows under a field the lines that hold
// any, with each such character marked.
import { html, nothing } from 'lit-html';

// Ａ-Ｚ, ａ-ｚ and the ideographic space U+3000.
const kWide = /[\uFF21-\uFF3A\uFF41-\uFF5A\u3000]/;
const kWideAll = /[\uFF21-\uFF3A\uFF41-\uFF5A\u3000]/g;
// A body of many lines shows only its first few that hold any.
const kMaxLines = 3;

// The lines of `text` that hold a full-width letter or space, each as [[part, wide], ...]
// pieces in order, one piece for each such character; the empty list when there are none.
export function wideLines(text) {
  const value = String(text ?? '');
  if (!kWide.test(value)) return [];
  const lines = [];
  for (const line of value.split(/\r\n|[\n\r\u2028\u2029]/)) {
    if (!kWide.test(line)) continue;
    const pieces = [];
    let at = 0;
    for (const m of line.matchAll(kWideAll)) {
      if (m.index > at) pieces.push([line.slice(at, m.index), false]);
      pieces.push([m[0], true]);
      at = m.index + 1;
    }
    if (at < line.length) pieces.push([line.slice(at), false]);
    lines.push(pieces);
    if (lines.length === kMaxLines) break;
  }
  return lines;
}

const piece = ([part, wide]) => (wide ? html`<mark class=${part === '\u3000' ? 'wide-mark wide-space' : 'wide-mark'}>${part}</mark>` : part);

// The note under a field: nothing when the text holds no full-width letter or space.
export function wideNote(id, text) {
  const lines = wideLines(text);
  if (lines.length === 0) return nothing;
  return html`<div class="wide-note" id=${id}><span class="wide-note-title">全角の英字・スペースがあります</span>${lines.map(
    (pieces) => html`<span class="wide-line">${pieces.map(piece)}</span>`,
  )}</div>`;
}
