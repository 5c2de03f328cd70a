// What the list shows and in which order: the filter, the search and the sort over `uiState`,
// the reordering rules, and the shown list kept from one redraw to the next while its inputs hold.
import { uiState } from './state.js';
import { compileQuery, matchesQuery } from './search.js';
import { editThatMade, noteMove, placesIn } from './derived.js';
import { fieldValue, placeFields } from './listfields.js';
import { chosenTag, hasTag, readingOf, tagsOf } from './tags.js';

// Made when the list is first sorted by title: the engine loads its Japanese collation data then,
// not on every start.
let titleCollator = null;
const collator = () => (titleCollator ??= new Intl.Collator('ja', { sensitivity: 'base', numeric: true }));

export const isFavorite = (s) => s.favorite === true;
export const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
export const orderOf = (s) => (typeof s.order === 'number' && Number.isFinite(s.order) ? s.order : 0);
export const useCountOf = (s) => (typeof s.useCount === 'number' && Number.isFinite(s.useCount) ? s.useCount : 0);

// Favourites stand above the others only in the "all" tab with pinning on.
export function pinning() {
  return uiState.pinFavorites && uiState.filter === 'all';
}

// Later first; a missing value is the empty text and so comes after every used one.
function byLastUsedDesc(a, b) {
  return text(b.lastUsedAt).localeCompare(text(a.lastUsedAt));
}

function compareSnippets(a, b) {
  if (pinning() && isFavorite(a) !== isFavorite(b)) return isFavorite(a) ? -1 : 1;
  switch (uiState.sortMode) {
    case 'usage':
      return useCountOf(b) - useCountOf(a) || byLastUsedDesc(a, b) || orderOf(a) - orderOf(b);
    case 'recent':
      return byLastUsedDesc(a, b) || orderOf(a) - orderOf(b);
    case 'title':
      return collator().compare(text(a.title), text(b.title));
    default:
      return orderOf(a) - orderOf(b);
  }
}

// The records to show, in the order shown; a new list, `snippets` stays as it is.
export function visibleSnippets() {
  const query = compileQuery(uiState.search);
  const shown = uiState.snippets.filter((s) => isShown(s, query));
  // Array sort is stable, so records that compare equal keep their stored order.
  return shown.sort(compareSnippets);
}

function isShown(s, query) {
  if (uiState.filter === 'favorites' && !isFavorite(s)) return false;
  const tag = chosenTag();
  if (tag !== '' && !hasTag(s, tag)) return false;
  const reading = readingOf(s);
  const others = reading === '' ? tagsOf(s) : [...tagsOf(s), reading];
  return matchesQuery(text(s.title), text(s.body), query, others);
}

export function canReorder() {
  return uiState.sortMode === 'manual' && uiState.search.trim() === '';
}

// While favourites are pinned in the "all" tab, a favourite never trades places
// with a snippet that is not one.
export function sameGroup(a, b) {
  if (!pinning()) return true;
  return isFavorite(a) === isFavorite(b);
}

// Cards are keyed by id, so a redraw keeps every card element whose snippet is still shown.
// Ids are unique in a sound collection; a repeated one gets a key of its own all the same.
function cardKeys(shown) {
  const seen = new Set();
  return shown.map((s, i) => {
    const id = text(s.id);
    const key = seen.has(id) ? `${id}\0${i}` : id;
    seen.add(key);
    return key;
  });
}

// The shown list is worked out again only when what it depends on has changed: most redraws
// (a copied look ending, a notification) leave it as it was, and a copy or an edit that leaves
// every record where it stood swaps the new records in.
let shownFor = null;

// Whether record `b`, which replaces `a`, is shown or not and stands where `a` stood: none of
// the members that place a record under the present filter, search and sort has changed.
function samePlace(a, b) {
  if (a.id !== b.id) return false;
  const fields = placeFields({
    searching: uiState.search.trim() !== '',
    tagged: chosenTag() !== '',
    favorites: uiState.filter === 'favorites' || pinning(),
    sortMode: uiState.sortMode,
  });
  return fields.every((name) => fieldValue(a, name) === fieldValue(b, name));
}

// The shown list of `c` for `snippets`, where these differ from `c.snippets` only by records
// replaced in place: a few that each stay where they were (a copy in the manual order), or a
// single one that may move, leave or join the list (a favourite toggled while pinned). Null
// where the list must be worked out anew.
function patched(c, snippets) {
  const edit = editThatMade(snippets);
  if (edit !== null && edit.base === c.snippets) return patchedBy(c, snippets, edit);
  if (snippets.length !== c.snippets.length) return null;
  const swaps = new Map();
  let moved = -1;
  for (let i = 0; i < snippets.length; i += 1) {
    const was = c.snippets[i];
    const now = snippets[i];
    if (was === now) continue;
    if (swaps.size + (moved >= 0) === 8 || was.id !== now.id) return null;
    if (samePlace(was, now)) swaps.set(was, now);
    else if (moved < 0) moved = i;
    else return null;
  }
  let { shown, keys } = c;
  if (swaps.size > 0) shown = shown.map((s) => swaps.get(s) ?? s);
  if (moved >= 0) {
    ({ shown, keys } = replaced(shown, keys, snippets, moved, c.snippets[moved]));
    if (shown === null) return null;
  }
  return { ...c, snippets, shown, keys };
}

// The same for `snippets` made from `c.snippets` by the one known change `edit`, in a list whose
// ids are each one record's: the record replaced is looked up in the shown list alone.
function patchedBy(c, snippets, { at, was, now }) {
  let { shown, keys } = c;
  if (samePlace(was, now)) {
    const i = shown.indexOf(was);
    if (i >= 0) {
      shown = shown.slice();
      shown[i] = now;
    }
  } else {
    ({ shown, keys } = replaced(shown, keys, snippets, at, was));
    if (shown === null) return null;
  }
  return { ...c, snippets, shown, keys };
}

// `shown` with the record at `snippets[at]`, which replaced `was`, taken out and put back where
// the sort puts it, if it is shown at all. Records that compare equal keep their stored order,
// as in the stable sort of the whole list.
function replaced(shown, keys, snippets, at, was) {
  const now = snippets[at];
  const from = shown.indexOf(was);
  const key = text(now.id);
  // A repeated id is keyed by its place; such a list is worked out whole.
  if (from >= 0 && keys[from] !== key) return { shown: null };
  const nextShown = shown.slice();
  const nextKeys = keys.slice();
  if (from >= 0) {
    nextShown.splice(from, 1);
    nextKeys.splice(from, 1);
  }
  let to = -1;
  if (isShown(now, compileQuery(uiState.search))) {
    // Where every id is one record's, no other card can hold the key; and the stored order of a
    // record is its place.
    const places = placesIn(snippets);
    if (places === null && nextKeys.includes(key)) return { shown: null };
    const placeOf = places === null ? (s) => snippets.indexOf(s) : (s) => places.get(s.id);
    const before = (s) => compareSnippets(s, now) || placeOf(s) - at;
    let lo = 0;
    let hi = nextShown.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (before(nextShown[mid]) < 0) lo = mid + 1;
      else hi = mid;
    }
    nextShown.splice(lo, 0, now);
    nextKeys.splice(lo, 0, key);
    to = lo;
  }
  noteMove(nextKeys, keys, from, to);
  return { shown: nextShown, keys: nextKeys };
}

export function shownNow() {
  const { snippets, filter, search, sortMode, pinFavorites } = uiState;
  const tag = chosenTag();
  const c = shownFor;
  if (c && c.filter === filter && c.tag === tag && c.search === search && c.sortMode === sortMode && c.pin === pinFavorites) {
    if (c.snippets === snippets) return c;
    const next = patched(c, snippets);
    if (next) return (shownFor = next);
  }
  const shown = visibleSnippets();
  shownFor = { snippets, filter, tag, search, sortMode, pin: pinFavorites, shown, keys: cardKeys(shown) };
  return shownFor;
}

// The keys of the cards shown, in the order shown.
export const shownKeys = () => shownNow().keys;
