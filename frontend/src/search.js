// The search box's matching: texts and query compared the way Japanese text is typed, and the
// places in a text that a query matched, for marking them.
//
// Both sides are folded: NFKC (full and half width, half-width katakana included), lower case,
// and katakana as hiragana. A query of several words (split at ASCII or ideographic spaces)
// matches a record holding all of them, in its title or its body; a word in Latin letters also
// matches its kana reading as romaji. What the plain rule found (the whole query, lower-cased,
// inside the title or the body) is always found too.
import { toHiragana } from 'wanakana';

const kKatakana = /[\u30A1-\u30F6\u30FD\u30FE]/g;
const kanaOf = (ch) => String.fromCharCode(ch.charCodeAt(0) - 0x60);

// One piece of text folded on its own.
function foldPiece(piece) {
  return piece.normalize('NFKC').toLowerCase().replace(kKatakana, kanaOf);
}

// A character with the marks that follow it (the half-width sound marks included), folded as
// one: NFKC joins them, so they must not be cut apart.
const kCluster = /[\s\S][\p{M}\uFF9E\uFF9F]*/gu;

// `text` folded, with where each folded unit came from in `text` (null when folding kept every
// unit in its place, as it does for most text).
function foldWithMap(text) {
  const whole = foldPiece(text);
  if (whole.length === text.length) return { folded: whole, from: null, to: null };
  let folded = '';
  const from = [];
  const to = [];
  for (const m of text.matchAll(kCluster)) {
    const f = foldPiece(m[0]);
    for (let k = 0; k < f.length; k += 1) {
      from.push(m.index);
      to.push(m.index + m[0].length);
    }
    folded += f;
  }
  return { folded, from, to };
}

// Folded texts are worked out once per text: a record is never changed in place, and its texts
// are the same strings until a new record replaces it.
const folds = new Map();
const kFoldsKept = 50000;

function foldOf(text) {
  let f = folds.get(text);
  if (f === undefined) {
    if (folds.size >= kFoldsKept) folds.clear();
    f = foldWithMap(text);
    f.lower = text.toLowerCase();
    folds.set(text, f);
  }
  return f;
}

// Romaji is read as kana only for words of two letters or more (one letter would match half the
// collection), and a word still being typed ("arigat") is read as far as it goes.
function kanaReading(word) {
  if (!/^[a-z'-]{2,}$/.test(word)) return null;
  const kana = toHiragana(word);
  const m = /^[\u3041-\u309F\u30FC]+/.exec(kana);
  if (m === null) return null;
  const rest = kana.slice(m[0].length);
  return rest === '' || /^[a-z]$/.test(rest) ? m[0] : null;
}

// The query as it is compared: its words folded, each with its kana reading, and the plain
// rule's keyword. Null for a query of nothing but spaces.
let lastQuery = null;

export function compileQuery(query) {
  if (lastQuery !== null && lastQuery.source === query) return lastQuery.compiled;
  const keyword = query.trim().toLowerCase();
  let compiled = null;
  if (keyword !== '') {
    const words = foldPiece(query)
      .split(/[\s\u3000]+/)
      .filter((w) => w !== '')
      .map((w) => ({ folded: w, kana: kanaReading(w) }));
    compiled = { keyword, words };
  }
  lastQuery = { source: query, compiled };
  return compiled;
}

// `text` folded as the search folds it, for callers that rank by where a query stands.
export const foldedText = (text) => foldOf(text).folded;

const holds = (f, word) => f.folded.includes(word.folded) || (word.kana !== null && f.folded.includes(word.kana));

// Whether the folded `text` holds the compiled query's word `word`, as itself or as its reading.
export const holdsWord = (text, word) => holds(foldOf(text), word);

// Whether a record with this title and body, and these other texts it is found by (its tags,
// its title's reading), is found by the compiled query.
export function matchesQuery(title, body, q, others = []) {
  if (q === null) return true;
  const t = foldOf(title);
  const b = foldOf(body);
  if (t.lower.includes(q.keyword) || b.lower.includes(q.keyword)) return true;
  const o = others.map(foldOf);
  if (o.some((f) => f.lower.includes(q.keyword))) return true;
  return q.words.every((w) => holds(t, w) || holds(b, w) || o.some((f) => holds(f, w)));
}

function addAll(ranges, haystack, needle, map) {
  if (needle === '') return;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, at + 1)) {
    const end = at + needle.length;
    ranges.push(map.from === null ? [at, end] : [map.from[at], map.to[end - 1]]);
  }
}

// The parts of `text` that the compiled query matched, as sorted [start, end) ranges that do not
// overlap; none for no query.
export function matchedRanges(text, q) {
  if (q === null || text === '') return [];
  const f = foldOf(text);
  const ranges = [];
  for (const w of q.words) {
    addAll(ranges, f.folded, w.folded, f);
    if (w.kana !== null) addAll(ranges, f.folded, w.kana, f);
  }
  // The plain rule's match, where lower-casing kept every unit in its place.
  if (f.lower.length === text.length) addAll(ranges, f.lower, q.keyword, { from: null });
  ranges.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const merged = [];
  for (const r of ranges) {
    const last = merged[merged.length - 1];
    if (last !== undefined && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
    else merged.push([r[0], r[1]]);
  }
  return merged;
}
