// The placeholder syntax as the page needs it: which parts of a body are placeholders (to mark
// them on the card), its fill-in labels (to ask for them), and the list the editor offers. The
// service fills them in; the page only reads the syntax, by the same rules.

const kSimple = new Map([
  ['和暦', 'era'], ['era', 'era'],
  ['曜日', 'weekday'], ['weekday', 'weekday'],
  ['時刻', 'time'], ['time', 'time'],
  ['クリップボード', 'clipboard'], ['clipboard', 'clipboard'],
  ['カーソル', 'cursor'], ['cursor', 'cursor'],
]);
const kDate = /^(?:日付|date)(?:[+-](\d{1,6}))?(?::(.+))?$/su;
const kInput = /^(?:入力|input):(.+)$/su;
const MAX_DAYS = 3650;

// What the text between one pair of braces names: { kind, label? }, or null for no placeholder.
export function readName(name) {
  if (kSimple.has(name)) return { kind: kSimple.get(name) };
  const input = kInput.exec(name);
  if (input) return { kind: 'input', label: input[1] };
  const date = kDate.exec(name);
  if (!date) return null;
  if (date[1] !== undefined) {
    const n = Number(date[1]);
    if (n < 1 || n > MAX_DAYS) return null;
  }
  return { kind: 'date' };
}

// The body cut into pieces: { text, length } for text pasted as typed (escaped names already in
// single braces), { text, length, kind, label? } for a placeholder, `text` being what stands in
// the body; `length` is how much of the body each piece takes.
export function placeholderPieces(body) {
  const s = String(body ?? '');
  const pieces = [];
  const literal = (t, length = t.length) => {
    if (t === '') return;
    const last = pieces[pieces.length - 1];
    if (last && last.kind === undefined) {
      last.text += t;
      last.length += length;
    } else {
      pieces.push({ text: t, length });
    }
  };
  let i = 0;
  while (i < s.length) {
    const open = s.indexOf('{', i);
    if (open < 0) {
      literal(s.slice(i));
      break;
    }
    literal(s.slice(i, open));
    if (s[open + 1] === '{') {
      const close = s.indexOf('}', open + 2);
      if (close >= 0 && s[close + 1] === '}') {
        const inner = s.slice(open + 2, close);
        if (!inner.includes('{') && readName(inner)) {
          literal(s.slice(open + 1, close + 1), close + 2 - open);
          i = close + 2;
          continue;
        }
      }
    }
    const close = s.indexOf('}', open + 1);
    if (close >= 0) {
      const inner = s.slice(open + 1, close);
      const named = inner.includes('{') ? null : readName(inner);
      if (named) {
        pieces.push({ text: s.slice(open, close + 1), length: close + 1 - open, ...named });
        i = close + 1;
        continue;
      }
    }
    literal('{');
    i = open + 1;
  }
  return pieces;
}

// The fill-in labels, each once, in order of first appearance.
export function fillInLabels(body) {
  const labels = [];
  for (const p of placeholderPieces(body)) {
    if (p.kind === 'input' && !labels.includes(p.label)) labels.push(p.label);
  }
  return labels;
}

// The [from, to) ranges of `shown` (a body as the card shows it) that are placeholders.
export function placeholderRanges(shown) {
  const ranges = [];
  let at = 0;
  for (const p of placeholderPieces(shown)) {
    if (p.kind !== undefined) ranges.push([at, at + p.length]);
    at += p.length;
  }
  return ranges;
}

// What the editor's insert list offers, in its order.
export const PLACEHOLDER_MENU = Object.freeze([
  { text: '{日付}', label: '日付' },
  { text: '{日付+1}', label: '翌日' },
  { text: '{和暦}', label: '和暦' },
  { text: '{曜日}', label: '曜日' },
  { text: '{時刻}', label: '時刻' },
  { text: '{クリップボード}', label: 'クリップボード' },
  { text: '{入力:名前}', label: '入力欄' },
  { text: '{カーソル}', label: 'カーソル位置' },
]);
