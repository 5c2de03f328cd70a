// How the page takes over records that the service returns: checked first, so a
// malformed answer becomes a reported failure instead of a broken list, and then
// swapped in whole; the page never edits a field of a record it was given.
import { orderOf } from './shown.js';
import { edited, placesIn } from './derived.js';

const kMalformed = '応答の形式が正しくありません';

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value) && typeof value.id === 'string';
}

// The single record of a copy, favourite change, create or update.
export function expectRecord(value) {
  if (!isRecord(value)) throw new Error(kMalformed);
  return value;
}

// The whole collection of a reorder or an import.
export function expectRecordList(value) {
  if (!Array.isArray(value) || !value.every(isRecord)) throw new Error(kMalformed);
  return value;
}

// Replaces the record with the same id, if the page still has one; a record
// removed in the meantime is not brought back. A new list either way. Runs on every copy and
// toggle: the record is found by its id's place, and the new list is known to differ from the
// old in that one record, so the redraw reads no other.
export function replaceRecord(snippets, record) {
  const { id } = record;
  const places = placesIn(snippets);
  if (places !== null) {
    const at = places.get(id);
    return at === undefined ? snippets.slice() : edited(snippets, at, record);
  }
  // An id that repeats: every record of it is replaced.
  const next = snippets.slice();
  for (let i = 0; i < next.length; i += 1) {
    if (next[i].id === id) next[i] = record;
  }
  return next;
}

// After a delete the store numbers the rest 0, 1, 2 ... in their stored order;
// the page does the same to its copies so that its manual order keeps matching.
export function renumbered(snippets) {
  const rank = new Map(
    snippets
      .map((s, i) => [s, i])
      .sort(([a, i], [b, j]) => orderOf(a) - orderOf(b) || i - j)
      .map(([s], position) => [s, position]),
  );
  return snippets.map((s) => (s.order === rank.get(s) ? s : { ...s, order: rank.get(s) }));
}
