// The window of a long list: which of the shown cards are drawn (those near the part of the list
// in sight, and the few a user holds), and how high the undrawn stretches between them stand.
//
// Heights of cards once drawn are measured and kept by key; one never drawn counts as the
// average of those measured. The scroll position and the view's height are read from the
// scroll and resize events, where layout is clean, so that working out the window never forces
// the engine to lay the page out in the middle of a redraw.
import { Directive, directive, PartType } from 'lit-html/directive.js';
import { noChange } from 'lit-html';
import { moveThatMade } from './derived.js';

// In a collection of fewer snippets every shown card is drawn: the engine handles that many at
// once, and a whole list keeps every card in the page for the engine's own find and for
// assistive tools. The collection decides, not the cards shown, so that a search narrowing a
// long list to a few hundred cards does not draw them all at once.
export const WINDOW_FROM = 500;
// Drawn beyond each edge of the view; the window moves only once the view comes this close to
// the edge of what is drawn, so a scroll of a few lines redraws nothing. Each card drawn anew
// costs the engine its layout when the whole window changes (a sort, the pin box), so the
// margin is kept to what a fast scroll needs; the page bench shows what such a redraw costs.
const kMargin = 300;
const kSlack = 100;
// The list's gap between two cards (`.snippet-list` in the stylesheet).
const kGap = 10;

const heights = new Map();
let measuredSum = 0;
let heightsVersion = 0;
// Until a card has been measured: about one card of three body lines.
let estimate = 118;

// The list area's scroll position and height, and where the cards begin inside its content.
const view = { top: 0, height: 0, listTop: 44, known: false };

let onStale = () => {};

// `callback` runs when what is drawn may no longer cover the view (a card measured anew, the
// view resized); it redraws, and a window that still covers the view is left as it is.
export function whenStale(callback) {
  onStale = callback;
}

const listRoot = () => globalThis.document?.getElementById('list-root') ?? null;

// Takes the list area's scroll position and size as they are now; says whether that moved the
// view out of what is drawn.
export function noteView(element) {
  const root = element ?? listRoot();
  if (!root) return false;
  view.top = root.scrollTop;
  view.height = root.clientHeight;
  const list = root.querySelector('.snippet-list');
  if (list) view.listTop = list.getBoundingClientRect().top - root.getBoundingClientRect().top + root.scrollTop;
  view.known = true;
  return drawn !== null && !covers(drawn, topsOf(drawn.keys));
}

const sizeOf = (key) => heights.get(key) ?? estimate;

// tops[i]: where card i begins below the list's top; tops[n] is the list's height plus a gap.
let topsFor = { keys: null, version: -1, tops: null };

function topsOf(keys) {
  if (topsFor.version === heightsVersion) {
    if (topsFor.keys === keys) return topsFor.tops;
    const move = moveThatMade(keys);
    if (move !== null && move.base === topsFor.keys) {
      topsFor = { keys, version: heightsVersion, tops: movedTops(topsFor.tops, move, keys) };
      return topsFor.tops;
    }
  }
  const tops = new Float64Array(keys.length + 1);
  for (let i = 0; i < keys.length; i += 1) tops[i + 1] = tops[i] + sizeOf(keys[i]) + kGap;
  topsFor = { keys, version: heightsVersion, tops };
  return tops;
}

// The tops of `keys`, made from those of the list it was made from by moving one key: the cards
// between the two places shift by the moved card's height, the rest keep their tops, and no
// other card's height is looked up.
function movedTops(old, { from, to }, keys) {
  const out = from >= 0 ? old[from + 1] - old[from] : 0;
  const put = to >= 0 ? sizeOf(keys[to]) + kGap : 0;
  // The tops with the card taken out, then with the card put in at `to`.
  const lessAt = from < 0 ? (i) => old[i] : (i) => (i <= from ? old[i] : old[i + 1] - out);
  const tops = new Float64Array(keys.length + 1);
  for (let i = 0; i <= keys.length; i += 1) tops[i] = to < 0 || i <= to ? lessAt(i) : lessAt(i - 1) + put;
  return tops;
}

// The first index whose card ends below `y`.
function firstEndingBelow(tops, y) {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] - kGap > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// The part of the list in sight, in the list's own coordinates, held inside the list: a scroll
// position left over from a longer list is clamped by the engine only once it lays out.
function sight(tops) {
  const total = Math.max(0, tops[tops.length - 1] - kGap);
  const height = view.known ? view.height : 720;
  const bottom = Math.min(Math.max(view.top - view.listTop, 0) + height, total);
  return [Math.max(0, bottom - height), bottom];
}

function covers(w, tops) {
  const n = w.keys.length;
  const [from, to] = sight(tops);
  return (w.start === 0 || tops[w.start] <= from - kSlack) && (w.end === n || tops[w.end] >= to + kSlack);
}

// What was drawn last: the keys of the shown list and the contiguous range of them drawn.
let drawn = null;

// The runs of shown cards to draw, with the undrawn heights between them, for the shown `keys`
// of a collection of `total` snippets; `kept` are keys that stay drawn wherever the view is (the
// focused card, a drag's cards). Null where the list is drawn whole.
export function windowFor(keys, kept, total) {
  if (total < WINDOW_FROM) {
    drawn = null;
    return null;
  }
  const tops = topsOf(keys);
  let start;
  let end;
  if (drawn !== null && drawn.keys === keys && covers(drawn, tops)) {
    ({ start, end } = drawn);
  } else {
    const [from, to] = sight(tops);
    start = firstEndingBelow(tops, from - kMargin);
    end = Math.min(keys.length, firstEndingBelow(tops, to + kMargin) + 1);
  }
  drawn = { keys, start, end };
  const extra = new Set();
  for (const key of kept) {
    // Most often the card is among those drawn, and the long list need not be searched.
    if (key == null || keys.slice(start, end).includes(key)) continue;
    const i = keys.indexOf(key);
    if (i >= 0) extra.add(i);
  }
  const runs = [...extra].sort((a, b) => a - b).map((i) => [i, i + 1]);
  runs.push([start, end]);
  runs.sort((a, b) => a[0] - b[0]);
  // Undrawn stretch [a, b): its cards and the gaps between them; the gaps on either side stay.
  const gap = (a, b) => (b > a ? tops[b] - tops[a] - kGap : 0);
  const parts = [];
  let at = 0;
  for (const [a, b] of runs) {
    if (a > at) parts.push({ gap: gap(at, a) });
    parts.push({ from: a, to: b });
    at = b;
  }
  if (at < keys.length) parts.push({ gap: gap(at, keys.length) });
  // The window as text: while it reads the same, the list is drawn as it was.
  const signature = parts.map((p) => (p.gap === undefined ? `${p.from}-${p.to}` : `g${p.gap}`)).join(',');
  return { parts, signature };
}

// Where the card at `index` of the shown `keys` stands, in the list area's scroll coordinates.
export function placeOf(keys, index) {
  const tops = topsOf(keys);
  return { top: view.listTop + tops[index], height: sizeOf(keys[index]) };
}

// Scrolls the list area so that the card at `index` comes into sight (as little as needed) and
// notes the new view, for a redraw that is to draw it.
export function scrollToIndex(keys, index) {
  const root = listRoot();
  if (!root) return;
  if (!view.known) noteView(root);
  const { top, height } = placeOf(keys, index);
  if (top < root.scrollTop) root.scrollTop = top;
  else if (top + height > root.scrollTop + root.clientHeight) root.scrollTop = top + height - root.clientHeight;
  noteView(root);
}

// Puts the list area back at its top and notes that view, for a redraw that shows a new list
// (another search, filter or order): what was in sight before has nothing to do with it.
export function scrollToTop() {
  const root = listRoot();
  if (!root) return;
  root.scrollTop = 0;
  noteView(root);
}

// ---- measuring ----

// Takes the cards measured anew into the tops worked out last, where those are of the list drawn
// and every such card is among the drawn ones: the cards below each move by its difference, and
// the heights of the thousands of others are not looked up again. False where it cannot.
function grownTops(grown) {
  if (drawn === null || drawn.keys !== topsFor.keys) return false;
  const { keys, tops } = topsFor;
  const at = [];
  for (const [key] of grown) {
    let i = drawn.start;
    while (i < drawn.end && keys[i] !== key) i += 1;
    if (i === drawn.end) return false;
    at.push(i);
  }
  for (let g = 0; g < grown.length; g += 1) {
    const by = grown[g][1];
    for (let i = at[g] + 1; i < tops.length; i += 1) tops[i] += by;
  }
  return true;
}

const keyOfCard = new WeakMap();
const observed = new Set();
let observer = null;
let estimateSettled = false;
let staleFrame = 0;

// Whether the engine keeps the view in place by itself when content above it changes height.
let anchors;
function engineAnchors() {
  anchors ??= globalThis.CSS?.supports?.('overflow-anchor', 'auto') === true;
  return anchors;
}

// Runs after layout and before paint, so a correction of the scroll position is never seen.
function measure(entries) {
  const root = listRoot();
  const rootTop = root?.getBoundingClientRect().top ?? 0;
  let shift = 0;
  let changed = false;
  const grown = [];
  for (const entry of entries) {
    const el = entry.target;
    const key = keyOfCard.get(el);
    if (key === undefined || !el.isConnected) continue;
    const h = entry.borderBoxSize?.[0]?.blockSize ?? el.getBoundingClientRect().height;
    if (h <= 0 || (heights.get(key) === h)) continue;
    const before = sizeOf(key);
    if (heights.has(key)) measuredSum -= heights.get(key);
    heights.set(key, h);
    measuredSum += h;
    changed = true;
    grown.push([key, h - before]);
    // A card above the view that turned out taller or shorter than thought would push what is in
    // sight; the scroll position takes the difference instead. In a list drawn whole, an engine
    // that anchors scrolling does so itself as the cards come into layout near the view, and
    // taking the difference a second time would carry the view away.
    if ((drawn !== null || !engineAnchors()) && root && el.getBoundingClientRect().bottom <= rootTop + 1) {
      shift += h - before;
    }
  }
  // The cards never drawn count as the average of the first ones measured. It is taken once, while
  // nothing stands above the drawn cards, so no undrawn stretch above the view changes its height.
  const guessed = estimate;
  if (changed && !estimateSettled && (drawn === null || drawn.start === 0)) {
    estimate = Math.round(measuredSum / heights.size);
    estimateSettled = true;
  }
  if (changed) {
    const carried = estimate === guessed && topsFor.version === heightsVersion && grownTops(grown);
    heightsVersion += 1;
    if (carried) topsFor.version = heightsVersion;
  }
  if (root && shift !== 0) root.scrollTop += shift;
  if (root) noteView(root);
  // Not redrawn from here: a redraw inside the observer would be measured again in the same frame.
  if (drawn !== null && staleFrame === 0 && typeof requestAnimationFrame === 'function') {
    staleFrame = requestAnimationFrame(() => {
      staleFrame = 0;
      onStale();
    });
  }
}

function observerNow() {
  if (observer === null && typeof ResizeObserver === 'function') {
    observer = new ResizeObserver(measure);
    const root = listRoot();
    if (root) observer.observe(root);
  }
  return observer;
}

// Cards that left the page are no longer watched.
export function forgetGone() {
  for (const el of observed) {
    if (!el.isConnected) {
      observer?.unobserve(el);
      observed.delete(el);
    }
  }
}

// On a card: its height is measured once laid out, and again whenever it changes.
class MeasuredAs extends Directive {
  constructor(part) {
    super(part);
    if (part.type !== PartType.ELEMENT) throw new Error('measuredAs belongs on an element');
  }
  render() {
    return noChange;
  }
  update(part, [key]) {
    const el = part.element;
    keyOfCard.set(el, key);
    const ro = observerNow();
    if (ro && !observed.has(el)) {
      ro.observe(el);
      observed.add(el);
    }
    return noChange;
  }
}
export const measuredAs = directive(MeasuredAs);

// On an undrawn stretch: its height, set through the style object, which the page's content
// policy allows where a style attribute in markup would be refused.
class BlockSize extends Directive {
  render() {
    return noChange;
  }
  update(part, [px]) {
    part.element.style.height = `${px}px`;
    return noChange;
  }
}
export const blockSize = directive(BlockSize);
