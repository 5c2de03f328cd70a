// What the list is drawn from, declared once: the members of `uiState` it reads, and every
// member of a snippet record with what the list does with it. The list's guard, the test of
// whether a replaced record stays where it stood and each card's guard are all made from here,
// so a new member named here reaches all three, and one left out is caught by the tests.

// The members of `uiState` that the list area and its cards read.
export const LIST_STATE = Object.freeze([
  'loading', 'snippets', 'filter', 'tag', 'search', 'sortMode', 'pinFavorites',
  'copiedId', 'addedId', 'draggingId', 'dragOverId', 'dragOverPos',
  // Whether placeholders are filled in, which decides whether a card sets them off.
  'shellPrefs',
]);

// Each member of a record, as the store writes it. `card`: a card shows it, so its card is drawn
// anew when it changes. Where it decides which records are shown and in which order: `search`
// (the search box reads it), `tagged` (the tag bar's choice reads it), `favorites` (the favourites tab and the pinning read it) and
// `sorts` (the sort modes that compare it).
export const RECORD_FIELDS = Object.freeze({
  id: { card: true, search: false, tagged: false, favorites: false, sorts: [] },
  title: { card: true, search: true, tagged: false, favorites: false, sorts: ['title'] },
  body: { card: true, search: true, tagged: false, favorites: false, sorts: [] },
  favorite: { card: true, search: false, tagged: false, favorites: true, sorts: [] },
  useCount: { card: true, search: false, tagged: false, favorites: false, sorts: ['usage'] },
  lastUsedAt: { card: true, search: false, tagged: false, favorites: false, sorts: ['usage', 'recent'] },
  order: { card: false, search: false, tagged: false, favorites: false, sorts: ['manual', 'usage', 'recent'] },
  createdAt: { card: false, search: false, tagged: false, favorites: false, sorts: [] },
  updatedAt: { card: false, search: false, tagged: false, favorites: false, sorts: [] },
  tags: { card: true, search: true, tagged: true, favorites: false, sorts: [] },
  reading: { card: false, search: true, tagged: false, favorites: false, sorts: [] },
});

// A member as the guards compare it: a list (the tags) by its texts, since a record fetched
// again holds a new list of the same texts.
export const fieldValue = (s, name) => {
  const v = s[name];
  return Array.isArray(v) ? v.map(String).join('\u0000') : v;
};

// The members a card shows, in the order its guard lists them.
export const CARD_FIELDS = Object.freeze(Object.keys(RECORD_FIELDS).filter((name) => RECORD_FIELDS[name].card));

// The members that can move a record, leave the list or bring it in, given what the list is
// filtered and sorted by now.
export function placeFields({ searching, tagged = false, favorites, sortMode }) {
  return Object.keys(RECORD_FIELDS).filter((name) => {
    const f = RECORD_FIELDS[name];
    return (searching && f.search) || (tagged && f.tagged) || (favorites && f.favorites) || f.sorts.includes(sortMode);
  });
}
