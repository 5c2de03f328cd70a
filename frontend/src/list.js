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

function renderCard(s, above, below, reorderable) {
  const id = escapeHtml(s.id);
  const fav = isFavorite(s);
  const copied = s.id === uiState.copiedId;
  const upEnabled = reorderable && above !== undefined && sameGroup(s, above);
  const downEnabled = reorderable && below !== undefined && sameGroup(s, below);
  const handleTip = reorderable ? 'ドラッグして並び替え' : '手動順かつ検索なしの時に並び替え可能';
  return (
    `<article class="${cardClasses(s)}" data-id="${id}" draggable="${reorderable}">` +
    `<div class="card-left${reorderable ? '' : ' disabled'}">` +
    `<button type="button" class="btn-icon move" data-action="move-up" data-id="${id}" title="上へ移動"${disabledAttr(upEnabled)}>${icons.up}</button>` +
    `<div class="drag-handle" title="${handleTip}">${icons.grip}</div>` +
    `<button type="button" class="btn-icon move" data-action="move-down" data-id="${id}" title="下へ移動"${disabledAttr(downEnabled)}>${icons.down}</button>` +
    '</div>' +
    `<div class="card-body-area" data-action="copy" data-id="${id}" title="クリックしてコピー">` +
    `<div class="card-title-row"><h3 class="card-title">${escapeHtml(s.title)}</h3></div>` +
    `<p class="card-text">${escapeHtml(s.body)}</p>` +
    '<div class="card-meta">' +
    `<span class="meta-item" title="コピー回数">${icons.bar}${useCountOf(s)}回使用</span>` +
    `<span class="meta-item" title="最終使用日時">${icons.clock}${formatLastUsed(s.lastUsedAt)}</span>` +
    '</div>' +
    '</div>' +
    '<div class="card-actions">' +
    `<button type="button" class="btn btn-copy${copied ? ' copied' : ''}" data-action="copy" data-id="${id}">` +
    (copied ? `${icons.check}コピー済み` : `${icons.copy}コピー`) +
    '</button>' +
    '<div class="card-action-row">' +
    `<button type="button" class="btn-icon star${fav ? ' active' : ''}" data-action="favorite" data-id="${id}" title="${fav ? 'お気に入りを解除' : 'お気に入りに追加'}">${fav ? icons.starFilled : icons.starOutline}</button>` +
    `<button type="button" class="btn-icon" data-action="edit" data-id="${id}" title="編集">${icons.edit}</button>` +
    `<button type="button" class="btn-icon danger" data-action="delete" data-id="${id}" title="削除">${icons.trash}</button>` +
    '</div>' +
    '</div>' +
    '</article>'
  );
}

// The list area in two parts, drawn whole from `uiState`: `cards` holds the markup of each
// card in the order shown and `before` what stands above them. With no card to show,
// `before` is the whole area and `cards` is null.
export function renderListParts() {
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
    cards: shown.map((s, i) => renderCard(s, shown[i - 1], shown[i + 1], reorderable)),
  };
}

// The markup of the list area.
export function renderList() {
  const { before, cards } = renderListParts();
  return cards === null ? before : `${before}<div class="snippet-list">${cards.join('')}</div>`;
}

// Cards parsed before, by their markup. Turning markup into elements is most of a redraw's
// cost, and between two redraws most cards read the same; cloning a parsed card is a few
// times cheaper than parsing it again, and still gives a new element each time.
let parsedCards = new Map();
// The document the held cards belong to; a card is only ever cloned into its own document.
let parsedIn = null;

// Parses the markup of cards not yet held, all in one go.
function parseMissing(cards) {
  const missing = [...new Set(cards.filter((html) => !parsedCards.has(html)))];
  if (missing.length === 0) return;
  const box = parsedIn.createElement('div');
  box.innerHTML = missing.join('');
  // Each card's markup is one element (every text in it is escaped); should that ever not
  // hold, each card is parsed on its own so no markup lands on another card's key.
  if (box.childNodes.length === missing.length && box.children.length === missing.length) {
    missing.forEach((html, i) => parsedCards.set(html, box.children[i]));
    return;
  }
  for (const html of missing) {
    const one = parsedIn.createElement('div');
    one.innerHTML = html;
    const nodes = parsedIn.createDocumentFragment();
    nodes.append(...one.childNodes);
    parsedCards.set(html, nodes);
  }
}

// Replaces the contents of `root` with the list area; the same result as writing
// `renderList()` into it.
export function drawList(root) {
  const { before, cards } = renderListParts();
  if (cards === null) {
    root.innerHTML = before;
    return;
  }
  if (parsedIn !== root.ownerDocument) {
    parsedCards = new Map();
    parsedIn = root.ownerDocument;
  }
  parseMissing(cards);
  root.innerHTML = `${before}<div class="snippet-list"></div>`;
  const list = root.lastElementChild;
  const fragment = parsedIn.createDocumentFragment();
  // A held card is an element, or a fragment where its markup gave more than one node.
  for (const html of cards) fragment.append(parsedCards.get(html).cloneNode(true));
  list.append(fragment);
  // Markup that no longer matches a card (an edit, a new use count, a later time text) is
  // dropped once the held cards outnumber the collection twice over.
  if (parsedCards.size > 2 * uiState.snippets.length + 64) {
    const kept = new Map();
    for (const html of cards) kept.set(html, parsedCards.get(html));
    parsedCards = kept;
  }
}
