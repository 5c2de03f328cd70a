// Lists made from another by one known change, so that what was worked out for the one (the
// favourites counted, the shown list, the cards' places) is carried over to the other instead
// of reading every record again, which would grow with the collection on every copy and toggle.

// snippets list -> Map(id -> index), or null where an id repeats.
const placesOf = new WeakMap();
// snippets list -> { base, at, was, now }: the list differs from `base` only in the record at
// `at`, `was` there and `now` here.
const editOf = new WeakMap();
// keys list -> { base, from, to }: the list is `base` with the key at `from` taken out and one
// put in at `to` (-1 where nothing was taken out or put in).
const moveOf = new WeakMap();

// Where each id stands in `list`; null where an id repeats. Read once per list that no known
// change led to; a list made by `edited` shares it.
export function placesIn(list) {
  let places = placesOf.get(list);
  if (places === undefined) {
    places = new Map();
    for (let i = 0; i < list.length; i += 1) {
      const id = list[i].id;
      if (places.has(id)) {
        places = null;
        break;
      }
      places.set(id, i);
    }
    placesOf.set(list, places);
  }
  return places;
}

// `list` with `record` at `at` in place of the record of the same id there: a new list.
export function edited(list, at, record) {
  const next = list.slice();
  const was = next[at];
  next[at] = record;
  placesOf.set(next, placesOf.get(list));
  editOf.set(next, { base: list, at, was, now: record });
  return next;
}

// The one change that made `list`, or null.
export const editThatMade = (list) => editOf.get(list) ?? null;

// Notes that `keys` is `base` with one key moved (see `moveOf`).
export function noteMove(keys, base, from, to) {
  moveOf.set(keys, { base, from, to });
}

export const moveThatMade = (keys) => moveOf.get(keys) ?? null;
