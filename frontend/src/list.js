// The view of the list area drawn from `uiState`: loading, the empty states, or the hint row and
// the cards of the shown list (all of them, or those near the view of a long one).
import { html } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { guard } from 'lit-html/directives/guard.js';
import { uiState } from './state.js';
import { icons } from './icons.js';
import { compileQuery, matchedRanges } from './search.js';
import { canReorder, isFavorite, pinning, sameGroup, shownNow, text, useCountOf } from './shown.js';
import { blockSize, forgetGone, measuredAs, windowFor } from './listwindow.js';
import { CARD_FIELDS, LIST_STATE, fieldValue } from './listfields.js';
import { placeholderRanges } from './placeholders.js';
import { cardTagsView, chosenTag, tagsInUse } from './tags.js';

// The last-used text's buckets: a moment fewer than `below` seconds ago reads as the whole
// `unit`s since it; older than the last one, as its date. "たった今" covers moments ahead too.
const kLastUsedBuckets = [
  { below: 60, unit: 60, text: () => 'たった今' },
  { below: 3600, unit: 60, text: (n) => `${n}分前` },
  { below: 86400, unit: 3600, text: (n) => `${n}時間前` },
  { below: 7 * 86400, unit: 86400, text: (n) => `${n}日前` },
];

// The moment of a last-used value, the whole seconds from it to `now` (none for one ahead), and
// its bucket (undefined once it reads as a date); null for no usable value.
function lastUsedAt(value, now) {
  if (typeof value !== 'string' || value === '') return null;
  const at = Date.parse(value);
  if (Number.isNaN(at)) return null;
  const seconds = Math.max(0, Math.floor((now - at) / 1000));
  return { at, seconds, bucket: kLastUsedBuckets.find((b) => seconds < b.below) };
}

// How long ago a snippet was last copied, in the list's short form.
export function formatLastUsed(value, now = Date.now()) {
  const used = lastUsedAt(value, now);
  if (used === null) return '未使用';
  const { at, seconds, bucket } = used;
  if (bucket !== undefined) return bucket.text(Math.floor(seconds / bucket.unit));
  const date = new Date(at);
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${pad(date.getMonth() + 1)}/${pad(date.getDate())}`;
}

function emptyState(icon, title, desc, button) {
  return html`<div class="empty-state"><div class="empty-icon">${icon}</div><p class="empty-title">${title}</p
    ><p class="empty-desc">${desc}</p>${button}</div>`;
}

function emptyView() {
  // A tag filter narrows the list as much as the words do, and it is kept from one start to
  // the next: an empty list says so and offers the way out, or the user keeps changing words.
  const tag = chosenTag();
  if (tag !== '') {
    const name = tagsInUse().find((t) => t.key === tag)?.name ?? tag;
    const searching = uiState.search.trim() !== '';
    return emptyState(
      icons.search,
      searching ? '該当する定型文が見つかりません' : 'お気に入りの定型文がありません',
      html`タグ「${name}」で<wbr>絞り込み中です。${searching ? html`検索キーワード「${uiState.search}」を<wbr>変更するか、` : ''}<wbr>タグの<wbr>絞り込みを<wbr>解除してください。`,
      html`<button type="button" class="btn btn-secondary" data-action="clear-tag">タグの絞り込みを解除</button>`,
    );
  }
  if (uiState.search.trim() !== '') {
    return emptyState(
      icons.search,
      '該当する定型文が見つかりません',
      html`検索キーワード「${uiState.search}」を<wbr>変更するか、<wbr>クリアしてください。`,
      html`<button type="button" class="btn btn-secondary" data-action="clear-search">検索をクリア</button>`,
    );
  }
  if (uiState.filter === 'favorites') {
    return emptyState(
      icons.starOutline,
      'お気に入りの定型文がありません',
      html`よく使う<wbr>定型文の<wbr>星アイコンを<wbr>押すと、<wbr>ここに<wbr>まとめて<wbr>表示されます。`,
      html`<button type="button" class="btn btn-secondary" data-action="show-all">すべての定型文を表示</button>`,
    );
  }
  return emptyState(
    icons.brand,
    '定型文がまだありません',
    html`「新規追加」<wbr>または JSON <wbr>インポートから<wbr>定型文を<wbr>登録しましょう。`,
    html`<button type="button" class="btn btn-primary" data-action="open-create">${icons.plus}新規追加</button>`,
  );
}

function hintText(reorderable) {
  const canMove = 'ドラッグまたは ↑↓ ボタンで並び替えできます';
  if (reorderable) return pinning() ? canMove + '（お気に入りと通常それぞれの中で移動）' : canMove;
  if (uiState.sortMode === 'manual') return '検索中は並び替えできません';
  return '並び替えを変更するには「手動順」を選択してください';
}

const kCardClass = 'snippet-card';
// A card of the list as drawn, for the steps that look cards up in the page.
export const CARD_SELECTOR = `#list-root .${kCardClass}`;

function cardClasses(s) {
  let classes = kCardClass;
  if (isFavorite(s)) classes += ' favorite';
  if (s.id === uiState.copiedId) classes += ' copied-flash';
  if (s.id === uiState.addedId) classes += ' just-added';
  if (s.id === uiState.draggingId) classes += ' dragging';
  if (s.id === uiState.dragOverId && uiState.dragOverPos === 'top') classes += ' drag-over-top';
  if (s.id === uiState.dragOverId && uiState.dragOverPos === 'bottom') classes += ' drag-over-bottom';
  return classes;
}

// A text as the markup parser used to take it in, which the look was made for: line breaks
// as LF, no NULs.
function shownText(value) {
  const t = text(value);
  return /[\r\0]/.test(t) ? t.replace(/\r\n?/g, '\n').replaceAll('\0', '') : t;
}

// A shown text with the parts the search matched marked, and the placeholders (`held`) set off,
// so that a card says at a glance which phrase is filled in at copy time.
function markedText(value, ranges, held = []) {
  if (ranges.length === 0 && held.length === 0) return value;
  const cuts = new Set([0, value.length]);
  for (const [from, to] of [...ranges, ...held]) {
    cuts.add(from);
    cuts.add(to);
  }
  const points = [...cuts].sort((a, b) => a - b);
  const inside = (list, at) => list.some(([from, to]) => from <= at && at < to);
  const parts = [];
  for (let i = 0; i + 1 < points.length; i += 1) {
    const [from, to] = [points[i], points[i + 1]];
    if (from === to) continue;
    const piece = value.slice(from, to);
    const hit = inside(ranges, from) ? html`<mark class="search-hit">${piece}</mark>` : piece;
    parts.push(inside(held, from) ? html`<span class="placeholder-mark">${hit}</span>` : hit);
  }
  return parts;
}

const rangesKey = (ranges) => ranges.map((r) => r.join('-')).join(',');

const handleTip = (reorderable) => (reorderable ? 'ドラッグして並び替え' : '手動順かつ検索なしの時に並び替え可能');

// One card. What it shows of its record and the few things drawn from the rest of the state say
// whether it must be drawn again.
function cardView(s, key, classes, reorderable, upEnabled, downEnabled, lastUsed, marks) {
  const id = text(s.id);
  const copied = s.id === uiState.copiedId;
  const favorite = isFavorite(s);
  // Every card has the same buttons: a screen reader names each with its snippet, and the card
  // itself, which the arrows focus, by its title.
  const named = (what) => `「${marks.title}」を${what}`;
  return html`<article class=${classes} data-id=${id} tabindex="-1" draggable=${String(reorderable)} ${measuredAs(key)}
    aria-label=${marks.title}
    ><div class=${reorderable ? 'card-left' : 'card-left disabled'}
      ><button type="button" class="btn-icon move" data-action="move-up" data-id=${id} title="上へ移動"
        aria-label=${named('上へ移動')} ?disabled=${!upEnabled}>${icons.up}</button
      ><div class="drag-handle" title=${handleTip(reorderable)}>${icons.grip}</div
      ><button type="button" class="btn-icon move" data-action="move-down" data-id=${id} title="下へ移動"
        aria-label=${named('下へ移動')} ?disabled=${!downEnabled}>${icons.down}</button
    ></div
    ><div class="card-body-area" data-action="copy" data-id=${id} title="クリックしてコピー"
      ><div class="card-title-row"><h3 class="card-title">${markedText(marks.title, marks.inTitle)}</h3></div
      ><p class="card-text">${markedText(marks.body, marks.inBody, marks.held)}</p
      >${cardTagsView(s)}<div class="card-meta"
        ><span class="meta-item" title="コピー回数">${icons.bar}${useCountOf(s)}回使用</span
        ><span class="meta-item" title="最終使用日時">${icons.clock}${lastUsed}</span
      ></div
    ></div
    ><div class="card-actions"
      ><button type="button" class=${copied ? 'btn btn-copy copied' : 'btn btn-copy'} data-action="copy" data-id=${id}
        aria-label=${copied ? `「${marks.title}」はコピー済み` : named('コピー')}
        >${copied ? icons.check : icons.copy}${copied ? 'コピー済み' : 'コピー'}</button
      ><div class="card-action-row"
        ><button type="button" class=${favorite ? 'btn-icon star active' : 'btn-icon star'} data-action="favorite"
          data-id=${id} title=${favorite ? 'お気に入りを解除' : 'お気に入りに追加'}
          aria-label=${named('お気に入りに登録')} aria-pressed=${String(favorite)}
          >${favorite ? icons.starFilled : icons.starOutline}</button
        ><button type="button" class="btn-icon" data-action="edit" data-id=${id} title="編集"
          aria-label=${named('編集')}>${icons.edit}</button
        ><button type="button" class="btn-icon danger" data-action="delete" data-id=${id} title="削除"
          aria-label=${named('削除')}>${icons.trash}</button
      ></div
    ></div
  ></article>`;
}


// When the last-used text of a moment drawn at `now` next reads differently: at the next whole
// unit of its bucket; a date stays as it is.
function lastUsedChangesAt(value, now) {
  const used = lastUsedAt(value, now);
  if (used === null || used.bucket === undefined) return Infinity;
  const { at, seconds, bucket } = used;
  return at + (Math.floor(seconds / bucket.unit) + 1) * bucket.unit * 1000;
}

// Until this moment every last-used text drawn reads as it would if drawn again.
let lastUsedTextsHold = -Infinity;
let lastUsedEpoch = 0;

// The cards that stay drawn wherever the list is scrolled: the one with the keyboard focus (its
// keys go on from it) and those of a drag (the engine ends a drag at the element it began on).
function keptKeys() {
  const focused = globalThis.document?.activeElement?.closest?.(CARD_SELECTOR);
  return [focused?.dataset.id, uiState.draggingId, uiState.dragOverId];
}

let windowNow = null;

// Everything the list area is drawn from. While none of it has changed, the area is left as
// it is without walking its cards: a notification, a dialog or a keystroke in the editor
// redraws the page, and with thousands of cards that walk is most of the redraw.
export function listInputs() {
  if (Date.now() >= lastUsedTextsHold) lastUsedEpoch += 1;
  windowNow = uiState.loading ? null : windowFor(shownNow().keys, keptKeys(), uiState.snippets.length);
  return [...LIST_STATE.map((name) => uiState[name]), lastUsedEpoch, windowNow?.signature];
}

// One card of the shown list, drawn again only when what it shows has changed.
function cardAt(shown, keys, i, reorderable, now, query) {
  const s = shown[i];
  const above = shown[i - 1];
  const below = shown[i + 1];
  const classes = cardClasses(s);
  const up = reorderable && above !== undefined && sameGroup(s, above);
  const down = reorderable && below !== undefined && sameGroup(s, below);
  const lastUsed = formatLastUsed(s.lastUsedAt, now);
  lastUsedTextsHold = Math.min(lastUsedTextsHold, lastUsedChangesAt(s.lastUsedAt, now));
  const title = shownText(s.title);
  const body = shownText(s.body);
  const held = uiState.shellPrefs.placeholders === false ? [] : placeholderRanges(body);
  const marks = { title, body, inTitle: matchedRanges(title, query), inBody: matchedRanges(body, query), held };
  // The marks as text, so a card whose matches stay where they were is not drawn again.
  const marked = `${rangesKey(marks.inTitle)}|${rangesKey(marks.inBody)}|${rangesKey(held)}`;
  // A record fetched again with the same members keeps its card as drawn.
  return guard([...CARD_FIELDS.map((name) => fieldValue(s, name)), classes, reorderable, up, down, lastUsed, marked], () =>
    cardView(s, keys[i], classes, reorderable, up, down, lastUsed, marks),
  );
}

// Keys of the undrawn stretches, which no snippet id can take.
const gapKeys = [];
const gapKey = (n) => (gapKeys[n] ??= Symbol('gap'));

const gapView = (px) => html`<div class="list-gap" aria-hidden="true" ${blockSize(px)}></div>`;

// The list area as `uiState` has it: loading, an empty state, or the hint row and the cards.
// A long list draws the cards of its window, with the undrawn stretches as empty blocks of
// their height, so the scroll bar and the scroll position are those of the whole list.
export function listView() {
  lastUsedTextsHold = Infinity;
  if (uiState.loading) {
    return html`<div class="empty-state"><p class="empty-title">読み込み中...</p></div>`;
  }
  const { shown, keys } = shownNow();
  if (shown.length === 0) return emptyView();
  const reorderable = canReorder();
  const now = Date.now();
  const query = compileQuery(uiState.search);
  const win = windowNow ?? windowFor(keys, keptKeys(), uiState.snippets.length);
  windowNow = null;
  let items;
  if (win === null) {
    items = repeat(shown, (_, i) => keys[i], (_, i) => cardAt(shown, keys, i, reorderable, now, query));
  } else {
    const parts = [];
    let gaps = 0;
    for (const p of win.parts) {
      if (p.gap !== undefined) parts.push({ key: gapKey((gaps += 1)), gap: p.gap });
      else for (let i = p.from; i < p.to; i += 1) parts.push({ key: keys[i], i });
    }
    items = repeat(parts, (p) => p.key, (p) => (p.gap !== undefined ? gapView(p.gap) : cardAt(shown, keys, p.i, reorderable, now, query)));
  }
  queueMicrotask(forgetGone);
  return html`<div class="reorder-hint"><span>${hintText(reorderable)}</span><span>${shown.length}件表示</span></div
    ><div class=${win === null ? 'snippet-list' : 'snippet-list windowed'}>${items}</div>`;
}
