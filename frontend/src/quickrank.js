// The quick pick's order: which records a query finds and which come first. Pure: the records
// and the query in, a new list out.
import { compileQuery, foldedText, holdsWord, matchesQuery } from './search.js';

export const QUICK_RESULTS = 9;

const str = (v) => (typeof v === 'string' ? v : '');
const count = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
// Tags and readings are optional members: absent, or of the wrong type, they match nothing.
const tagsOf = (s) => (Array.isArray(s.tags) ? s.tags.filter((t) => typeof t === 'string') : []);

// A word starts where the text starts, after a character that is no letter or digit (spaces,
// 「」・、 and the like), or where Latin script meets Japanese ("Slack連絡" holds the word 連絡).
const kWordChar = /[\p{L}\p{N}]/u;
function startsWord(text, at) {
  if (at === 0) return true;
  const before = text[at - 1];
  if (!kWordChar.test(before)) return true;
  return (before < '\u0080') !== (text[at] < '\u0080');
}

// Where the needle stands in the folded title: 1 at its start, 2 at a word's start, 3 inside it,
// 0 nowhere.
function titlePlace(title, needle) {
  if (needle === '') return 0;
  if (title.startsWith(needle)) return 1;
  let best = 0;
  for (let at = title.indexOf(needle); at !== -1; at = title.indexOf(needle, at + 1)) {
    if (startsWord(title, at)) return 2;
    best = 3;
  }
  return best;
}

// The rank of a record for a compiled query, smaller first: 1 to 3 by the title (every word in
// it, placed by the first word), 4 a match that needs the reading or the tags, 5 the body; null
// when the query does not find the record.
export function rankOf(s, q) {
  const title = str(s.title);
  const reading = str(s.reading);
  const tags = tagsOf(s);
  const inTitle = (w) => holdsWord(title, w);
  const inNames = (w) => inTitle(w) || holdsWord(reading, w) || tags.some((t) => holdsWord(t, w));
  if (q.words.every(inTitle)) {
    const folded = foldedText(title);
    const first = q.words[0];
    let place = titlePlace(folded, first.folded);
    if (first.kana !== null) {
      const byKana = titlePlace(folded, first.kana);
      if (byKana !== 0 && (place === 0 || byKana < place)) place = byKana;
    }
    return place === 0 ? 3 : place;
  }
  if (q.words.every(inNames)) return 4;
  if (q.words.every((w) => inNames(w) || holdsWord(str(s.body), w))) return 5;
  // The plain rule (the whole query, spaces and all, in the title or the body) finds it too.
  return matchesQuery(title, str(s.body), q) ? (str(s.title).toLowerCase().includes(q.keyword) ? 3 : 5) : null;
}

// Favourite first, then the more used, then the later used (a missing last use after every one).
function byUse(a, b) {
  return (
    (b.favorite === true) - (a.favorite === true) ||
    count(b.useCount) - count(a.useCount) ||
    str(b.lastUsedAt).localeCompare(str(a.lastUsedAt))
  );
}

// The records `query` finds, best first, at most `limit`. An empty query gives the favourites
// first, then the most used. Records that tie keep their stored order.
export function quickRank(snippets, query, limit = QUICK_RESULTS) {
  const q = compileQuery(query);
  const ranked = [];
  snippets.forEach((s, i) => {
    if (s === null || typeof s !== 'object') return;
    const rank = q === null ? 0 : rankOf(s, q);
    if (rank !== null) ranked.push({ s, rank, i });
  });
  ranked.sort((a, b) => a.rank - b.rank || byUse(a.s, b.s) || a.i - b.i);
  return ranked.slice(0, limit).map((r) => r.s);
}
