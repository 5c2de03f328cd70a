// What the list shows and in which order, and the markup of the list area.
import { uiState } from './state.js';
import { escapeHtml } from './text.js';
import { icons } from './icons.js';

const titleCollator = new Intl.Collator('ja', { sensitivity: 'base', numeric: true });

const isFavorite = (s) => s.favorite === true;
const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
export const orderOf = (s) => (typeof s.order === 'number' && Number.isFinite(s.order) ? s.order : 0);
const useCountOf = (s) => (typeof s.useCount === 'number' && Number.isFinite(s.useCount) ? s.useCount : 0);

// Favourites stand above the others only in the "all" tab with pinning on.
function pinning() {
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
      return titleCollator.compare(text(a.title), text(b.title));
    default:
      return orderOf(a) - orderOf(b);
  }
}

// The records to show, in the order shown; a new list, `snippets` stays as it is.
export function visibleSnippets() {
  const keyword = uiState.search.trim().toLowerCase();
  const favoritesOnly = uiState.filter === 'favorites';
  const shown = uiState.snippets.filter(
    (s) =>
      (!favoritesOnly || isFavorite(s)) &&
      (keyword === '' ||
        text(s.title).toLowerCase().includes(keyword) ||
        text(s.body).toLowerCase().includes(keyword)),
  );
  // Array sort is stable, so records that compare equal keep their stored order.
  return shown.sort(compareSnippets);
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

// How long ago a snippet was last copied, in the list's short form.
export function formatLastUsed(value, now = Date.now()) {
  if (typeof value !== 'string' || value === '') return '未使用';
  const at = Date.parse(value);
  if (Number.isNaN(at)) return '未使用';
  const s = Math.floor((now - at) / 1000);
  if (s < 60) return 'たった今';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}分前`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}時間前`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}日前`;
  const date = new Date(at);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())}`;
}

function emptyState({ icon, title, desc, button }) {
  return (
    '<div class="empty-state">' +
    `<div class="empty-icon">${icon}</div>` +
    `<p class="empty-title">${title}</p>` +
    `<p class="empty-desc">${desc}</p>` +
    button +
    '</div>'
  );
}

function renderEmpty() {
  if (uiState.search.trim() !== '') {
    return emptyState({
      icon: icons.search,
      title: '該当する定型文が見つかりません',
      desc: `検索キーワード「${escapeHtml(uiState.search)}」を変更するか、クリアしてください。`,
      button: '<button type="button" class="btn btn-secondary" data-action="clear-search">検索をクリア</button>',
    });
  }
  if (uiState.filter === 'favorites') {
    return emptyState({
      icon: icons.starOutline,
      title: 'お気に入りの定型文がありません',
      desc: 'よく使う定型文の星アイコンを押すと、ここにまとめて表示されます。',
      button: '<button type="button" class="btn btn-secondary" data-action="show-all">すべての定型文を表示</button>',
    });
  }
  return emptyState({
    icon: icons.brand,
    title: '定型文がまだありません',
    desc: '「新規追加」または JSON インポートから定型文を登録しましょう。',
    button: `<button type="button" class="btn btn-primary" data-action="open-create">${icons.plus}新規追加</button>`,
  });
}

function hintText(reorderable) {
  const canMove = 'ドラッグまたは ↑↓ ボタンで並び替えできます';
  if (reorderable) return pinning() ? canMove + '（お気に入りと通常それぞれの中で移動）' : canMove;
  if (uiState.sortMode === 'manual') return '検索中は並び替えできません';
  return '並び替えを変更するには「手動順」を選択してください';
}

function cardClasses(s) {
  const classes = ['snippet-card'];
  if (isFavorite(s)) classes.push('favorite');
  if (s.id === uiState.copiedId) classes.push('copied-flash');
  if (s.id === uiState.draggingId) classes.push('dragging');
  if (s.id === uiState.dragOverId && uiState.dragOverPos === 'top') classes.push('drag-over-top');
  if (s.id === uiState.dragOverId && uiState.dragOverPos === 'bottom') classes.push('drag-over-bottom');
  return classes.join(' ');
}

function disabledAttr(enabled) {
  return enabled ? '' : ' disabled';
}

// What one card shows, worked out once for both ways of drawing it: as markup, and as a
// filled-in copy of a parsed card.
function cardView(s, above, below, reorderable) {
  return {
    id: text(s.id),
    classes: cardClasses(s),
    favorite: isFavorite(s),
    copied: s.id === uiState.copiedId,
    reorderable,
    upEnabled: reorderable && above !== undefined && sameGroup(s, above),
    downEnabled: reorderable && below !== undefined && sameGroup(s, below),
    title: text(s.title),
    body: text(s.body),
    useCount: useCountOf(s),
    lastUsed: formatLastUsed(s.lastUsedAt),
  };
}

const handleTip = (reorderable) => (reorderable ? 'ドラッグして並び替え' : '手動順かつ検索なしの時に並び替え可能');

function cardMarkup(v) {
  const id = escapeHtml(v.id);
  return (
    `<article class="${v.classes}" data-id="${id}" draggable="${v.reorderable}">` +
    `<div class="card-left${v.reorderable ? '' : ' disabled'}">` +
    `<button type="button" class="btn-icon move" data-action="move-up" data-id="${id}" title="上へ移動"${disabledAttr(v.upEnabled)}>${icons.up}</button>` +
    `<div class="drag-handle" title="${handleTip(v.reorderable)}">${icons.grip}</div>` +
    `<button type="button" class="btn-icon move" data-action="move-down" data-id="${id}" title="下へ移動"${disabledAttr(v.downEnabled)}>${icons.down}</button>` +
    '</div>' +
    `<div class="card-body-area" data-action="copy" data-id="${id}" title="クリックしてコピー">` +
    `<div class="card-title-row"><h3 class="card-title">${escapeHtml(v.title)}</h3></div>` +
    `<p class="card-text">${escapeHtml(v.body)}</p>` +
    '<div class="card-meta">' +
    `<span class="meta-item" title="コピー回数">${icons.bar}${v.useCount}回使用</span>` +
    `<span class="meta-item" title="最終使用日時">${icons.clock}${v.lastUsed}</span>` +
    '</div>' +
    '</div>' +
    '<div class="card-actions">' +
    `<button type="button" class="btn btn-copy${v.copied ? ' copied' : ''}" data-action="copy" data-id="${id}">` +
    (v.copied ? `${icons.check}コピー済み` : `${icons.copy}コピー`) +
    '</button>' +
    '<div class="card-action-row">' +
    `<button type="button" class="btn-icon star${v.favorite ? ' active' : ''}" data-action="favorite" data-id="${id}" title="${v.favorite ? 'お気に入りを解除' : 'お気に入りに追加'}">${v.favorite ? icons.starFilled : icons.starOutline}</button>` +
    `<button type="button" class="btn-icon" data-action="edit" data-id="${id}" title="編集">${icons.edit}</button>` +
    `<button type="button" class="btn-icon danger" data-action="delete" data-id="${id}" title="削除">${icons.trash}</button>` +
    '</div>' +
    '</div>' +
    '</article>'
  );
}

// The cards shown, in order: their number, `view(i)`, the view of the i-th, worked out when it
// is asked for (a long list draws most of its cards in later frames, and most of those empty),
// and `shell(i)`, the little that a card drawn empty needs. A view asked for later reads the
// state as it is then, which is the state drawn: whatever changes what a card holds draws the
// list anew at once.
function cardViews(shown, reorderable) {
  return {
    length: shown.length,
    view: (i) => cardView(shown[i], shown[i - 1], shown[i + 1], reorderable),
    shell: (i) => ({ id: text(shown[i].id), classes: cardClasses(shown[i]), reorderable }),
  };
}

// The list area, drawn whole from `uiState`: `cards` holds the cards in the order shown (see
// cardViews) and `before` the markup above them. With no card to show, `before` is the whole
// area and `cards` is null.
function listParts() {
  if (uiState.loading) {
    return { before: '<div class="empty-state"><p class="empty-title">読み込み中...</p></div>', cards: null };
  }
  const shown = visibleSnippets();
  if (shown.length === 0) return { before: renderEmpty(), cards: null };
  const reorderable = canReorder();
  return {
    before:
      '<div class="reorder-hint">' +
      `<span>${hintText(reorderable)}</span><span>${shown.length}件表示</span>` +
      '</div>',
    cards: cardViews(shown, reorderable),
  };
}

// The markup of the list area.
export function renderList() {
  const { before, cards } = listParts();
  if (cards === null) return before;
  const markup = Array.from({ length: cards.length }, (_, i) => cardMarkup(cards.view(i)));
  return `${before}<div class="snippet-list">${markup.join('')}</div>`;
}

// Turning markup into elements is most of a redraw's cost, and every card has the same
// shape: so each card is a copy of one parsed card of its kind (favourite or not, copied or
// not), with its texts and attributes written in. Cloning is several times cheaper than
// parsing, and each drawing still gets new elements.
let cardShapes = new Map();
// The document the parsed cards belong to; a card is only ever copied into its own document.
let shapesIn = null;

function cardShape(v, doc) {
  if (shapesIn !== doc) {
    cardShapes = new Map();
    shapesIn = doc;
  }
  const key = (v.favorite ? 2 : 0) + (v.copied ? 1 : 0);
  let shape = cardShapes.get(key);
  if (shape === undefined) {
    const box = doc.createElement('div');
    box.innerHTML = cardMarkup({ ...v, id: '', title: '', body: '' });
    shape = box.firstElementChild;
    cardShapes.set(key, shape);
  }
  return shape;
}

// A text as the markup parser would have taken it in: line breaks as LF, no NULs.
function parsedText(value) {
  return /[\r\0]/.test(value) ? value.replace(/\r\n?/g, '\n').replaceAll('\0', '') : value;
}

function setText(element, value) {
  const t = parsedText(value);
  if (t !== '') element.textContent = t;
}

// A copy of the card's shape with the view written in; it reads as cardMarkup(v) parsed. The
// shape keeps whatever the first card of its kind had, so every part that differs between
// cards of one kind is written here, whatever the shape holds.
// Ids are written as they are, so a card's id always matches its record's.
function cardElement(v, doc) {
  const card = cardShape(v, doc).cloneNode(true);
  card.className = v.classes;
  card.setAttribute('data-id', v.id);
  card.setAttribute('draggable', String(v.reorderable));
  const [left, body, actions] = card.children;
  left.className = v.reorderable ? 'card-left' : 'card-left disabled';
  const [up, handle, down] = left.children;
  up.setAttribute('data-id', v.id);
  up.disabled = !v.upEnabled;
  handle.title = handleTip(v.reorderable);
  down.setAttribute('data-id', v.id);
  down.disabled = !v.downEnabled;
  body.setAttribute('data-id', v.id);
  const [titleRow, bodyText, meta] = body.children;
  setText(titleRow.firstElementChild, v.title);
  setText(bodyText, v.body);
  meta.firstElementChild.lastChild.data = `${v.useCount}回使用`;
  meta.lastElementChild.lastChild.data = v.lastUsed;
  const [copy, row] = actions.children;
  copy.setAttribute('data-id', v.id);
  for (const button of row.children) button.setAttribute('data-id', v.id);
  return card;
}

// A long list (over fifty cards) is built over several frames: the cards from the top down to
// a little past the view at once, the rest from the top down over the next frames, a chunk per
// frame. Cards are only ever added below those in place, so the view holds still and only the
// scroll bar grows. Shorter lists have all their cards at once, and a dozen or fewer are drawn
// whole.
// What a card costs to style and lay out differs many times over between engines, so the
// chunk follows the time the last frame took (from one chunk to the next, the engine's work
// on the chunk included): it doubles while frames stay short, so a fast engine is done in a
// few frames, and halves when a frame runs long, so a click or a key waits at most about one
// long frame wherever the list is built. It never falls below a sixteenth of the cards built:
// where frames are long whatever the chunk (a very long list in a slow engine), the list is
// still whole in a few dozen frames.
const kDrawnWholeUpTo = 12;
const kBuiltAtOnceUpTo = 50;
const kAtLeastAtOnce = 20;
const kFirstChunk = 10;
const kSmallestChunk = 5;
const kLargestChunk = 400;
const kShortFrameMs = 33;
const kLongFrameMs = 50;
const kGrowthAtLeast = 16;
let building = null;
let filling = null;

function stopBuilding() {
  letAnchorGo();
  filling?.stop();
  filling = null;
  if (building === null) return;
  building.view.cancelAnimationFrame(building.frame);
  building = null;
}

// Where the cards drawn now stand against the view, from the list drawn before: `atOnce`,
// how many must be there at once (those that stood above or within one and a half views of
// the top of the view, and a view and a half more of the smallest cards, since the new list may
// hold different cards); `sightEnd`, the place after the last card in sight.
function cardsAtOnce(root) {
  const view = root.clientHeight;
  if (!(view > 0)) return { atOnce: kAtLeastAtOnce, sightEnd: 0 };
  const top = root.getBoundingClientRect().top;
  const cards = root.querySelector('.snippet-list')?.children ?? [];
  const above = firstWhere(cards, (box) => box.top >= top + 1.5 * view);
  const sightEnd = firstWhere(cards, (box) => box.top >= top + view);
  return { atOnce: Math.max(kAtLeastAtOnce, above + Math.ceil((1.5 * view) / 100)), sightEnd };
}

// The index of the first of `cards` (in list order) whose box passes `test`, or their number.
// The cards stand one below the other, so every card after one that passes passes too: a
// binary search reads a few boxes, where a list scrolled far down holds thousands above.
function firstWhere(cards, test) {
  let lo = 0;
  for (let hi = cards.length; lo < hi; ) {
    const mid = (lo + hi) >> 1;
    if (test(cards[mid].getBoundingClientRect())) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The index of the first card whose bottom is below `top`: the first reaching into a view that
// begins there.
function firstReaching(cards, top) {
  return firstWhere(cards, (box) => box.bottom > top);
}

// A redraw makes new cards, and those above the view have not been laid out yet: they count as
// the placeholder height until the engine gets to them (in the frames after, in some engines),
// so the cards in sight would move by what the real heights differ from it. So the first card
// in sight is noted before a redraw (its place, its id, how far below the top of the view it
// begins) and, where the new list has the same card in the same place, the list is scrolled to
// keep it there: at once, and again in the next frames until it stands still, unless the user
// scrolls (or clicks, or presses a key) meanwhile.
// Held until the card has stood still for this many frames (in Chromium the cards above it
// settle their height over several frames), for at most the second.
const kHoldStillFrames = 6;
const kHoldFramesAtMost = 60;
let holding = null;

function anchorOf(root) {
  const list = root.querySelector('.snippet-list');
  if (list === null) return null;
  const top = root.getBoundingClientRect().top;
  const index = firstReaching(list.children, top);
  const card = list.children[index];
  if (card === undefined) return null;
  return { index, id: card.dataset.id, offset: card.getBoundingClientRect().top - top };
}

// What the user does to scroll the list; the engine's own adjustments of the scroll position
// are none of these.
const kUserScrolls = ['wheel', 'pointerdown', 'touchstart', 'keydown'];

// Scrolls `root` by how far `card` stands from `offset` below the top of the view; whether it
// had moved.
function putBack(root, card, offset) {
  // Whole pixels: scroll positions are, so a fraction would only be rounded off each time.
  const shift = Math.round(card.getBoundingClientRect().top - root.getBoundingClientRect().top - offset);
  if (shift !== 0) root.scrollTop += shift;
  return shift !== 0;
}

function holdAnchor(root, list, anchor) {
  const card = anchor === null ? undefined : list.children[anchor.index];
  if (card === undefined || card.dataset.id !== anchor.id) return;
  const place = () => putBack(root, card, anchor.offset);
  const win = root.ownerDocument.defaultView;
  const letGo = () => letAnchorGo();
  const ends = () => {
    for (const type of kUserScrolls) win.removeEventListener(type, letGo, true);
  };
  for (const type of kUserScrolls) win.addEventListener(type, letGo, { capture: true, passive: true });
  place();
  let frames = 0;
  let still = 0;
  const step = () => {
    still = place() ? 0 : still + 1;
    frames += 1;
    if (still < kHoldStillFrames && frames < kHoldFramesAtMost) {
      holding.frame = win.requestAnimationFrame(step);
    } else {
      holding = null;
      ends();
    }
  };
  holding = { win, frame: win.requestAnimationFrame(step), ends };
}

function letAnchorGo() {
  if (holding === null) return;
  holding.win.cancelAnimationFrame(holding.frame);
  holding.ends();
  holding = null;
}

// The cards of a list of more than a dozen start as shells, but for those where the view was
// before the redraw (or the first cards, at the first drawing): the card element with its
// classes, id and drag attribute, but empty, its contents put in once it comes within a view of
// the visible part. An engine may style every element in the list, even those that
// content-visibility spares from layout and paint (WebKitGTK does), so an empty card costs a
// fraction of a full one there; and most cards of a long list are never scrolled to. Where the
// engine cannot tell what is near the view, every card is drawn whole.
const kShellClass = 'card-shell';

function cardShell(v, doc) {
  const card = doc.createElement('article');
  card.className = `${v.classes} ${kShellClass}`;
  card.setAttribute('data-id', v.id);
  card.setAttribute('draggable', String(v.reorderable));
  return card;
}

// Puts the contents in a shell; whatever its class list gained since (drag marks) stays.
function fillShell(card, v) {
  card.append(...cardElement(v, card.ownerDocument).childNodes);
  card.classList.remove(kShellClass);
}

// A list built at once has all its shells filled soon after it is drawn, this many a frame
// from the second frame on: what is in sight is painted first, and then the whole list is
// there for the keyboard or a screen reader, at a memory cost a list this short can bear.
const kFilledPerFrame = 6;
// Focus in a card fills this many cards on either side of it, so Tab and Shift+Tab find the
// buttons of the next card instead of passing over an empty one.
const kFilledAroundFocus = 3;

// Watches the shells of one drawing and fills each as it comes within a view of the visible
// part, or near the focus. A jump (the scroll bar dragged, End) can land where nothing was
// near: the cards it shows are filled as it scrolls, before the frame is painted, so no empty
// card is seen. `soon`: every shell is filled over the frames after the drawing.
function shellFiller(root, list, soon) {
  const win = root.ownerDocument.defaultView;
  if (typeof win.IntersectionObserver !== 'function') return null;
  const pending = new Map();
  const fill = (card) => {
    const view = pending.get(card);
    if (view === undefined) return;
    pending.delete(card);
    observer.unobserve(card);
    fillShell(card, view());
  };
  const observer = new win.IntersectionObserver(
    (entries) => {
      for (const entry of entries) if (entry.isIntersecting) fill(entry.target);
    },
    { root, rootMargin: '100% 0px' },
  );
  const fillInSight = () => {
    if (pending.size === 0) return;
    const { top } = root.getBoundingClientRect();
    // Half a view more: a filled card may be laid out at its placeholder height until the frame
    // is drawn, taller than it is, which keeps the next ones out of reach for now.
    const bottom = top + 1.5 * root.clientHeight;
    const cards = list.children;
    for (let i = firstReaching(cards, top); i < cards.length && cards[i].getBoundingClientRect().top < bottom; i += 1) {
      fill(cards[i]);
    }
  };
  const fillAroundFocus = (event) => {
    const card = event.target.closest?.('.snippet-card');
    if (!card || card.parentNode !== list) return;
    let after = card.nextElementSibling;
    let before = card.previousElementSibling;
    for (let i = 0; i < kFilledAroundFocus; i += 1) {
      if (after) fill(after);
      if (before) fill(before);
      after = after?.nextElementSibling;
      before = before?.previousElementSibling;
    }
  };
  // Shells are filled in list order: the map keeps the order they were added in. Those above
  // the view change height as they are filled, so the first card in sight is kept in its place.
  let frame = 0;
  const fillSome = () => {
    const keep = anchorOf(root);
    let left = kFilledPerFrame;
    for (const card of pending.keys()) {
      if (left-- === 0) break;
      fill(card);
    }
    const card = keep && list.children[keep.index];
    if (card) putBack(root, card, keep.offset);
    frame = pending.size > 0 ? win.requestAnimationFrame(fillSome) : 0;
  };
  root.addEventListener('scroll', fillInSight, { passive: true });
  root.addEventListener('focusin', fillAroundFocus);
  if (soon) frame = win.requestAnimationFrame(() => (frame = win.requestAnimationFrame(fillSome)));
  return {
    // `view` gives the card's view when it is filled.
    watch(card, view) {
      pending.set(card, view);
      observer.observe(card);
    },
    fillInSight,
    stop() {
      observer.disconnect();
      win.cancelAnimationFrame(frame);
      root.removeEventListener('scroll', fillInSight);
      root.removeEventListener('focusin', fillAroundFocus);
    },
  };
}

// Appends the cards of `views` (see cardViews) from `from` to `to` to `list`, as shells where
// `filler` is given; `added` gets the new cards.
function appendCards(list, views, from, to, added, filler = null) {
  const doc = list.ownerDocument;
  const fragment = doc.createDocumentFragment();
  const cards = [];
  // One at a time: a list scrolled far down may need thousands at once, more than a call
  // takes as arguments in some engines.
  for (let i = from; i < to; i += 1) {
    const card = filler ? cardShell(views.shell(i), doc) : cardElement(views.view(i), doc);
    cards.push(card);
    fragment.append(card);
  }
  list.append(fragment);
  for (let i = 0; filler && i < cards.length; i += 1) filler.watch(cards[i], () => views.view(from + i));
  added(cards);
}

// Replaces the contents of `root` with the list area, the same as writing `renderList()` into
// it, and hands every card to `added` once it is in the list. A long list has all its cards
// a few frames later, and each card its contents once it has come near the view; a redraw
// before then starts over with its own list.
export function drawList(root, added = () => {}) {
  const { before, cards } = listParts();
  // Past a dozen cards, those away from the view are drawn empty (where the engine can tell
  // what is near it); past fifty, the list is built over several frames.
  const shelled = cards !== null && cards.length > kDrawnWholeUpTo;
  const long = cards !== null && cards.length > kBuiltAtOnceUpTo;
  const { atOnce, sightEnd } = shelled ? cardsAtOnce(root) : { atOnce: Infinity, sightEnd: 0 };
  // The first card in sight before; its place begins the cards that were in sight.
  const anchor = cards === null ? null : anchorOf(root);
  stopBuilding();
  if (cards === null) {
    root.innerHTML = before;
    return;
  }
  root.innerHTML = `${before}<div class="snippet-list"></div>`;
  const list = root.lastElementChild;
  let next = long ? Math.min(atOnce, cards.length) : cards.length;
  // A list short enough to be built at once has all its shells filled soon after.
  filling = shelled ? shellFiller(root, list, !long) : null;
  // Of those, only the cards where the view was are drawn whole; the others are shells, filled
  // as the first frame finds them near, and any that the new list brings into sight are filled
  // before it is painted. A first drawing, with no card before it, draws the first ones whole.
  const inSight = filling && anchor && sightEnd > anchor.index;
  const [from, to] = inSight ? [Math.min(anchor.index, next), Math.min(sightEnd, next)] : [0, Math.min(atOnce, next)];
  appendCards(list, cards, 0, from, added, filling);
  appendCards(list, cards, from, to, added);
  appendCards(list, cards, to, next, added, filling);
  holdAnchor(root, list, anchor);
  filling?.fillInSight();
  if (next === cards.length) return;
  const view = root.ownerDocument.defaultView;
  const clock = view.performance ?? Date;
  let chunk = kFirstChunk;
  let last = clock.now();
  const step = () => {
    const now = clock.now();
    const took = now - last;
    last = now;
    if (took > kLongFrameMs) chunk = Math.max(kSmallestChunk, Math.ceil(next / kGrowthAtLeast), Math.floor(chunk / 2));
    else if (took < kShortFrameMs) chunk = Math.min(2 * chunk, kLargestChunk);
    const end = Math.min(next + chunk, cards.length);
    appendCards(list, cards, next, end, added, filling);
    next = end;
    if (next < cards.length) building.frame = view.requestAnimationFrame(step);
    else building = null;
  };
  building = { view, frame: view.requestAnimationFrame(step) };
}
