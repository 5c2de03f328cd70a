import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, snippet } from './helpers.mjs';
import { uiState, createUiState } from '../src/state.js';
import { visibleSnippets, canReorder, sameGroup, formatLastUsed, renderList, drawList as drawListInto } from '../src/list.js';

const window = installDom();

function setState(fields) {
  Object.assign(uiState, createUiState({ sortMode: 'manual', pinFavorites: true }), { loading: false }, fields);
}

const ids = () => visibleSnippets().map((s) => s.id);

beforeEach(() => setState({}));

// Stored order deliberately differs from `order`, so "manual" is seen to sort.
const collection = [
  snippet('c', { order: 2, title: 'Report', body: 'weekly ABC summary', useCount: 5, lastUsedAt: '2025-03-01T10:00:00Z' }),
  snippet('a', { order: 0, title: '挨拶', body: 'おはようございます', favorite: true, useCount: 1, lastUsedAt: '2025-03-02T10:00:00Z' }),
  snippet('d', { order: 3, title: 'abc memo', body: 'x  y', favorite: true, useCount: 5 }),
  snippet('b', { order: 1, title: 'お礼', body: 'ありがとう', useCount: 9, lastUsedAt: '2025-02-01T00:00:00Z' }),
];

test('visibleSnippets: filter x search x pin x sort', () => {
  const cases = [
    // filter, search, pinFavorites, sortMode, want
    ['all', '', false, 'manual', ['a', 'b', 'c', 'd']],
    ['all', '', true, 'manual', ['a', 'd', 'b', 'c']],
    ['all', '', false, 'usage', ['b', 'c', 'd', 'a']],
    ['all', '', true, 'usage', ['d', 'a', 'b', 'c']],
    ['all', '', false, 'recent', ['a', 'c', 'b', 'd']],
    ['all', '', true, 'recent', ['a', 'd', 'c', 'b']],
    ['favorites', '', true, 'manual', ['a', 'd']],
    // In the favourites tab the mode alone orders them.
    ['favorites', '', true, 'usage', ['d', 'a']],
    // One keyword, case-folded, matched in title or body; spaces around it are dropped.
    ['all', 'ABC', false, 'manual', ['c', 'd']],
    ['all', '  abc ', true, 'manual', ['d', 'c']],
    ['favorites', 'ABC', true, 'manual', ['d']],
    // An inner space is part of the keyword, not a word separator.
    ['all', 'x  y', false, 'manual', ['d']],
    ['all', 'x y', false, 'manual', []],
    // Spaces alone are no keyword.
    ['all', '   ', false, 'manual', ['a', 'b', 'c', 'd']],
    ['favorites', 'nothing', true, 'manual', []],
  ];
  for (const [filter, search, pinFavorites, sortMode, want] of cases) {
    setState({ snippets: collection, filter, search, pinFavorites, sortMode });
    assert.deepEqual(ids(), want, JSON.stringify({ filter, search, pinFavorites, sortMode }));
  }
});

test('visibleSnippets returns a new list and leaves snippets in received order', () => {
  setState({ snippets: collection, sortMode: 'usage' });
  const shown = visibleSnippets();
  assert.notEqual(shown, uiState.snippets);
  assert.deepEqual(uiState.snippets.map((s) => s.id), ['c', 'a', 'd', 'b']);
});

test('usage: equal counts go by last use, never used after used, then by order', () => {
  setState({
    pinFavorites: false,
    sortMode: 'usage',
    snippets: [
      snippet('never-late', { order: 5, useCount: 2 }),
      snippet('old', { order: 1, useCount: 2, lastUsedAt: '2024-01-01T00:00:00Z' }),
      snippet('new', { order: 9, useCount: 2, lastUsedAt: '2025-01-01T00:00:00Z' }),
      snippet('never-early', { order: 0, useCount: 2 }),
      snippet('same-time-b', { order: 4, useCount: 3, lastUsedAt: '2025-05-05T00:00:00Z' }),
      snippet('same-time-a', { order: 3, useCount: 3, lastUsedAt: '2025-05-05T00:00:00Z' }),
    ],
  });
  assert.deepEqual(ids(), ['same-time-a', 'same-time-b', 'new', 'old', 'never-early', 'never-late']);
});

test('recent: later first, never used last, ties by order', () => {
  setState({
    pinFavorites: false,
    sortMode: 'recent',
    snippets: [
      snippet('never', { order: 0, useCount: 50 }),
      snippet('t1-b', { order: 7, lastUsedAt: '2025-01-01T00:00:00Z' }),
      snippet('t2', { order: 8, lastUsedAt: '2025-06-01T00:00:00Z' }),
      snippet('t1-a', { order: 2, lastUsedAt: '2025-01-01T00:00:00Z' }),
    ],
  });
  assert.deepEqual(ids(), ['t2', 't1-a', 't1-b', 'never']);
});

test('title: Japanese collation, numbers by value, case-only differences keep stored order', () => {
  setState({
    pinFavorites: false,
    sortMode: 'title',
    snippets: [
      snippet('m10', { title: 'メモ10', order: 0 }),
      snippet('upper', { title: 'ABC', order: 1 }),
      snippet('m2', { title: 'メモ2', order: 2 }),
      snippet('lower', { title: 'abc', order: 3 }),
      snippet('n', { title: 'ノート', order: 4 }),
    ],
  });
  assert.deepEqual(ids(), ['upper', 'lower', 'n', 'm2', 'm10']);
  // The same pair in the other stored order keeps that order too: no tie-break.
  uiState.snippets = [snippet('lower', { title: 'abc' }), snippet('upper', { title: 'ABC' })];
  assert.deepEqual(ids(), ['lower', 'upper']);
});

test('canReorder needs the manual sort and no search text after trimming', () => {
  const cases = [
    ['manual', '', 'all', true],
    ['manual', '  \u3000 ', 'all', true],
    ['manual', '', 'favorites', true],
    ['manual', 'x', 'all', false],
    ['usage', '', 'all', false],
    ['recent', '', 'all', false],
    ['title', '', 'favorites', false],
  ];
  for (const [sortMode, search, filter, want] of cases) {
    setState({ sortMode, search, filter });
    assert.equal(canReorder(), want, JSON.stringify({ sortMode, search, filter }));
  }
});

test('sameGroup separates favourites from the rest only while pinned in the "all" tab', () => {
  const fav = snippet('f', { favorite: true });
  const plain = snippet('p');
  const cases = [
    [true, 'all', fav, plain, false],
    [true, 'all', plain, fav, false],
    [true, 'all', fav, fav, true],
    [true, 'all', plain, plain, true],
    [false, 'all', fav, plain, true],
    [true, 'favorites', fav, plain, true],
  ];
  for (const [pinFavorites, filter, a, b, want] of cases) {
    setState({ pinFavorites, filter });
    assert.equal(sameGroup(a, b), want, JSON.stringify({ pinFavorites, filter, a: a.id, b: b.id }));
  }
});

test('formatLastUsed at every boundary', () => {
  const now = Date.parse('2025-03-14T12:00:00Z');
  const ago = (seconds) => new Date(now - seconds * 1000).toISOString().replace('.000Z', 'Z');
  const cases = [
    [undefined, '未使用'],
    ['', '未使用'],
    ['not a date', '未使用'],
    ['2025-13-45T99:00:00Z', '未使用'],
    [ago(-3600), 'たった今'],
    [ago(0), 'たった今'],
    [ago(59), 'たった今'],
    [ago(60), '1分前'],
    [ago(59 * 60 + 59), '59分前'],
    [ago(3600), '1時間前'],
    [ago(23 * 3600 + 59 * 60), '23時間前'],
    [ago(24 * 3600), '1日前'],
    [ago(6 * 86400 + 23 * 3600), '6日前'],
  ];
  for (const [value, want] of cases) assert.equal(formatLastUsed(value, now), want, String(value));
});

test('formatLastUsed shows the local date from seven days on', () => {
  const previous = process.env.TZ;
  process.env.TZ = 'Asia/Tokyo';
  try {
    const now = Date.parse('2024-03-20T00:00:00Z');
    // 15:00 UTC on the 4th is already the 5th in Tokyo.
    assert.equal(formatLastUsed('2024-03-04T15:00:00Z', now), '2024/03/05');
    assert.equal(formatLastUsed('2024-03-13T00:00:00Z', now), '2024/03/13');
  } finally {
    if (previous === undefined) delete process.env.TZ;
    else process.env.TZ = previous;
  }
});

// Parses the list area's markup into a detached element.
function drawList() {
  const root = window.document.createElement('div');
  root.innerHTML = renderList();
  return root;
}

test('renderList: loading, then the three empty states in their order of precedence', () => {
  setState({ loading: true, snippets: collection });
  let root = drawList();
  assert.equal(root.querySelector('.empty-state').textContent, '読み込み中...');
  assert.equal(root.querySelector('.empty-icon'), null);

  const cases = [
    [{ search: '<b>zz</b> ', filter: 'favorites', snippets: collection }, 'search',
      '該当する定型文が見つかりません', '検索キーワード「<b>zz</b> 」を変更するか、クリアしてください。', 'clear-search', '検索をクリア', 'btn btn-secondary'],
    [{ filter: 'favorites', snippets: [snippet('p')] }, 'star',
      'お気に入りの定型文がありません', 'よく使う定型文の星アイコンを押すと、ここにまとめて表示されます。', 'show-all', 'すべての定型文を表示', 'btn btn-secondary'],
    [{ search: '   ', snippets: [] }, 'brand',
      '定型文がまだありません', '「新規追加」または JSON インポートから定型文を登録しましょう。', 'open-create', '新規追加', 'btn btn-primary'],
  ];
  for (const [state, , title, desc, action, label, classes] of cases) {
    setState(state);
    root = drawList();
    const box = root.querySelector('.empty-state');
    assert.deepEqual([...box.children].map((e) => e.className), ['empty-icon', 'empty-title', 'empty-desc', classes]);
    assert.ok(box.querySelector('.empty-icon svg'), title);
    assert.equal(box.querySelector('.empty-title').textContent, title);
    assert.equal(box.querySelector('.empty-desc').textContent, desc);
    const button = box.querySelector('button');
    assert.equal(button.dataset.action, action);
    assert.equal(button.textContent, label);
    assert.equal(root.querySelector('.reorder-hint'), null);
  }
});

test('renderList hint row: text by reorder state, count of cards shown', () => {
  const cases = [
    [{ sortMode: 'manual', pinFavorites: true, filter: 'all' }, 'ドラッグまたは ↑↓ ボタンで並び替えできます（お気に入りと通常それぞれの中で移動）', 4],
    [{ sortMode: 'manual', pinFavorites: false, filter: 'all' }, 'ドラッグまたは ↑↓ ボタンで並び替えできます', 4],
    [{ sortMode: 'manual', pinFavorites: true, filter: 'favorites' }, 'ドラッグまたは ↑↓ ボタンで並び替えできます', 2],
    [{ sortMode: 'manual', search: 'abc' }, '検索中は並び替えできません', 2],
    [{ sortMode: 'title' }, '並び替えを変更するには「手動順」を選択してください', 4],
  ];
  for (const [state, hint, n] of cases) {
    setState({ snippets: collection, ...state });
    const spans = drawList().querySelectorAll('.reorder-hint > span');
    assert.deepEqual([...spans].map((s) => s.textContent), [hint, `${n}件表示`], JSON.stringify(state));
  }
});

function moveButtons(root) {
  return [...root.querySelectorAll('.snippet-card')].map((card) => {
    const up = card.querySelector('[data-action="move-up"]').disabled ? '-' : 'U';
    const down = card.querySelector('[data-action="move-down"]').disabled ? '-' : 'D';
    return card.dataset.id + up + down;
  });
}

test('move buttons are disabled at the ends, at the pinned group border and when reordering is off', () => {
  const cases = [
    [{ pinFavorites: true, filter: 'all' }, ['a-D', 'dU-', 'b-D', 'cU-']],
    [{ pinFavorites: false, filter: 'all' }, ['a-D', 'bUD', 'cUD', 'dU-']],
    [{ pinFavorites: true, filter: 'favorites' }, ['a-D', 'dU-']],
    [{ sortMode: 'usage' }, ['d--', 'a--', 'b--', 'c--']],
    [{ search: 'a' }, ['d--', 'c--']],
  ];
  for (const [state, want] of cases) {
    setState({ snippets: collection, ...state });
    assert.deepEqual(moveButtons(drawList()), want, JSON.stringify(state));
  }
});

test('a card carries every class, attribute and tooltip of its state', () => {
  const hostileId = 'x"><script>1</script>';
  setState({
    snippets: [
      snippet(hostileId, { title: '<i>件名</i>', body: 'line 1\nline & 2', favorite: true, useCount: 12, order: 0 }),
      snippet('plain', { order: 1, lastUsedAt: 'garbage' }),
    ],
    copiedId: hostileId,
    draggingId: hostileId,
    dragOverId: 'plain',
    dragOverPos: 'bottom',
  });
  const root = drawList();
  const [fav, plain] = root.querySelectorAll('article.snippet-card');
  assert.equal(root.querySelectorAll('script').length, 0);

  assert.equal(fav.className, 'snippet-card favorite copied-flash dragging');
  assert.equal(fav.dataset.id, hostileId);
  assert.equal(fav.getAttribute('draggable'), 'true');
  assert.equal(fav.querySelector('.card-left').className, 'card-left');
  assert.equal(fav.querySelector('.drag-handle').title, 'ドラッグして並び替え');
  assert.equal(fav.querySelector('.card-title').textContent, '<i>件名</i>');
  assert.equal(fav.querySelector('.card-text').textContent, 'line 1\nline & 2');
  const meta = [...fav.querySelectorAll('.card-meta .meta-item')];
  assert.deepEqual(meta.map((m) => [m.title, m.textContent]), [['コピー回数', '12回使用'], ['最終使用日時', '未使用']]);
  const body = fav.querySelector('.card-body-area');
  assert.deepEqual([body.dataset.action, body.title], ['copy', 'クリックしてコピー']);
  const copy = fav.querySelector('.btn-copy');
  assert.deepEqual([copy.className, copy.textContent, copy.hasAttribute('title')], ['btn btn-copy copied', 'コピー済み', false]);
  const actions = [...fav.querySelectorAll('.card-action-row button')];
  assert.deepEqual(
    actions.map((b) => [b.className, b.dataset.action, b.title]),
    [['btn-icon star active', 'favorite', 'お気に入りを解除'], ['btn-icon', 'edit', '編集'], ['btn-icon danger', 'delete', '削除']],
  );
  for (const el of fav.querySelectorAll('[data-action]')) assert.equal(el.dataset.id, hostileId, el.className);

  assert.equal(plain.className, 'snippet-card drag-over-bottom');
  assert.equal(plain.querySelector('.btn-copy').textContent, 'コピー');
  assert.equal(plain.querySelector('.star').title, 'お気に入りに追加');
  assert.equal(plain.querySelector('.star').className, 'btn-icon star');

  setState({ snippets: [snippet('s')], sortMode: 'recent', dragOverId: 's', dragOverPos: 'top' });
  const card = drawList().querySelector('article');
  assert.equal(card.className, 'snippet-card drag-over-top');
  assert.equal(card.getAttribute('draggable'), 'false');
  assert.equal(card.querySelector('.card-left').className, 'card-left disabled');
  assert.equal(card.querySelector('.drag-handle').title, '手動順かつ検索なしの時に並び替え可能');
});

test('drawList gives the markup of renderList, with new cards every time, as the state changes', () => {
  const root = window.document.createElement('div');
  const many = collection.concat(
    Array.from({ length: 40 }, (_, i) => snippet(`m${i}`, { order: 10 + i, title: `件名 ${i % 3}`, body: 'same <b>' })),
    // Texts the markup escapes or the parser rewrites, and fields of the wrong type.
    snippet(`q"'&<i>`, { order: 60, title: '', body: '\n先頭の改行\r\n行末\r古い改行\0NUL &amp;', lastUsedAt: 'no date' }),
    snippet('n', { order: 61, title: null, body: 42, useCount: 'x', favorite: 'yes' }),
  );
  // Each step changes the state as a command would; the list drawn after it must read as
  // the markup says, whatever was drawn (and held) before.
  const steps = [
    // The first drawing is one where nothing can be reordered, so what a card of one kind
    // takes from the first such card drawn is seen in a drawing where reordering is possible.
    ['first drawing, sorted by title', { sortMode: 'title' }],
    ['manual order', { sortMode: 'manual' }],
    ['same state again', {}],
    ['copied look', { copiedId: 'b' }],
    ['copied look gone', { copiedId: null }],
    ['search narrows', { search: '件名 1' }],
    ['search widens', { search: '' }],
    ['favourite and use count changed', { snippets: many.map((s) => (s.id === 'c' ? { ...s, favorite: true, useCount: 6 } : s)) }],
    ['title edited', { snippets: many.map((s) => (s.id === 'm3' ? { ...s, title: '<i>x</i>' } : s)) }],
    ['copied favourite', { copiedId: 'a' }],
    ['sort by title', { sortMode: 'title', copiedId: null }],
    ['not pinned', { sortMode: 'manual', pinFavorites: false }],
    ['favourites tab', { filter: 'favorites' }],
    ['dragging', { filter: 'all', draggingId: 'a', dragOverId: 'b', dragOverPos: 'top' }],
    ['empty state', { snippets: [], draggingId: null }],
    ['cards again', { snippets: many }],
  ];
  setState({ snippets: many });
  let previous = [];
  for (const [name, change] of steps) {
    Object.assign(uiState, change);
    drawListInto(root);
    // Compared as parsed, and without printing a whole list on a mismatch.
    assert.ok(root.innerHTML === drawList().innerHTML, `${name}: the list drawn differs from its markup`);
    const cards = [...root.querySelectorAll('.snippet-card')];
    assert.ok(cards.every((card) => !previous.includes(card)), `${name}: a card was kept from the drawing before`);
    previous = cards;
  }
});

test('a long list is built over a few frames, from the top down, each card handed on once', async () => {
  const root = window.document.createElement('div');
  window.document.body.append(root);
  const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
  const long = Array.from({ length: 400 }, (_, i) => snippet(`s${i}`, { order: i, title: `件名${i}`, body: `本文 ${i}` }));
  setState({ snippets: long });
  const handed = [];
  drawListInto(root, (cards) => handed.push(...cards));
  const first = [...root.querySelectorAll('.snippet-card')];
  assert.ok(first.length > 0 && first.length < 400, `cards at once: ${first.length}`);
  assert.deepEqual(first.map((c) => c.dataset.id), long.slice(0, first.length).map((s) => s.id));

  // A redraw before the first one is whole starts over; only its own cards come out.
  Object.assign(uiState, { copiedId: 's1' });
  handed.length = 0;
  drawListInto(root, (cards) => handed.push(...cards));
  // However long the frames take here (a loaded machine makes them long, and the chunks small),
  // each frame adds at least a few cards: the bound is only there to end a broken build.
  for (let i = 0; i < 400 && root.querySelectorAll('.snippet-card').length < 400; i++) await frame();
  await frame();
  const cards = [...root.querySelectorAll('.snippet-card')];
  assert.deepEqual(cards.map((c) => c.dataset.id), long.map((s) => s.id));
  assert.deepEqual(handed, cards, 'every card handed on once, in order, and only those in the list');
  assert.ok(root.innerHTML === drawList().innerHTML, 'the whole list differs from its markup');
  root.remove();
});

test('the chunk added each frame follows how long the frames take, and the list is still whole', async () => {
  const root = window.document.createElement('div');
  window.document.body.append(root);
  const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
  const long = Array.from({ length: 2000 }, (_, i) => snippet(`s${i}`, { order: i, title: `件名${i}` }));
  const realNow = Object.getOwnPropertyDescriptor(window.performance, 'now');
  let clock = 0;
  Object.defineProperty(window.performance, 'now', { value: () => clock, configurable: true });
  try {
    // Short frames: the chunk grows to its largest. Long frames: it stays small, only growing
    // with what is built (a sixteenth of it), so the list is whole all the same.
    for (const [frameMs, mostFrames, fits] of [
      [5, 15, (chunks) => chunks.includes(400)],
      [200, 120, (chunks, before) => chunks.every((n, i) => n <= Math.max(5, Math.ceil(before[i] / 16)))],
    ]) {
      setState({ snippets: long });
      drawListInto(root);
      const chunks = [];
      const before = [];
      let count = root.querySelectorAll('.snippet-card').length;
      for (let i = 0; i < mostFrames && count < long.length; i++) {
        clock += frameMs;
        await frame();
        const now = root.querySelectorAll('.snippet-card').length;
        before.push(count);
        chunks.push(now - count);
        count = now;
      }
      assert.equal(count, long.length, `${frameMs} ms frames: whole within ${mostFrames} frames (${chunks.join(' ')})`);
      assert.ok(fits(chunks, before), `${frameMs} ms frames: chunks ${chunks.join(' ')}`);
    }
  } finally {
    if (realNow) Object.defineProperty(window.performance, 'now', realNow);
    else delete window.performance.now;
    root.remove();
  }
});

// Layout as the page would have it, for jsdom, which has none: `root` scrolls in a 300 px view
// at the top of the window, and the cards of its list stand one below the other, each
// `heightOf(card)` tall with the last 10 px of it the gap to the next. Returns the undoing.
function fakeLayout(root, heightOf = () => 100) {
  let scrollTop = 0;
  Object.defineProperty(root, 'clientHeight', { configurable: true, value: 300 });
  Object.defineProperty(root, 'scrollTop', { configurable: true, get: () => scrollTop, set: (v) => (scrollTop = Math.max(0, v)) });
  const proto = window.Element.prototype;
  const realRect = Object.getOwnPropertyDescriptor(proto, 'getBoundingClientRect');
  Object.defineProperty(proto, 'getBoundingClientRect', {
    configurable: true,
    value() {
      if (!this.classList.contains('snippet-card')) return { top: 0, bottom: 300 };
      let top = -scrollTop;
      for (let c = this.parentNode.firstElementChild; c !== this; c = c.nextElementSibling) top += heightOf(c);
      return { top, bottom: top + heightOf(this) - 10 };
    },
  });
  return () => Object.defineProperty(proto, 'getBoundingClientRect', realRect);
}

// An IntersectionObserver that reports only when told to (`near`); the ones made so far are in
// the array returned.
function fakeObservers() {
  const observers = [];
  window.IntersectionObserver = class {
    constructor(report, options) {
      Object.assign(this, { report, options, watched: new Set(), disconnected: false });
      observers.push(this);
    }
    observe(el) { this.watched.add(el); }
    unobserve(el) { this.watched.delete(el); }
    disconnect() { this.watched.clear(); this.disconnected = true; }
    near(els) { this.report(els.map((target) => ({ target, isIntersecting: true })), this); }
  };
  return observers;
}

const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
const shellsOf = (root) => [...root.querySelectorAll('.snippet-card.card-shell')];

test('a long list draws its later cards empty and fills each as it comes near the view or into sight', async () => {
  const root = window.document.createElement('div');
  window.document.body.append(root);
  const undoLayout = fakeLayout(root);
  const observers = fakeObservers();
  try {
    const long = Array.from({ length: 400 }, (_, i) =>
      snippet(`s${i}`, { order: i, title: `件名${i}`, body: `本文 ${i}`, favorite: i % 7 === 0 }),
    );
    setState({ snippets: long, copiedId: 's300', pinFavorites: false });
    drawListInto(root);
    for (let i = 0; i < 400 && root.querySelectorAll('.snippet-card').length < 400; i++) await frame();
    const cards = [...root.querySelectorAll('.snippet-card')];
    const whole = drawList().querySelectorAll('.snippet-card');
    const shells = cards.filter((c) => c.classList.contains('card-shell'));
    const [watcher] = observers;
    assert.ok(shells.length > 300 && cards.indexOf(shells[0]) === cards.length - shells.length, `${shells.length} shells, all after the first cards`);
    for (const shell of shells) {
      const i = cards.indexOf(shell);
      assert.equal(shell.childNodes.length, 0);
      assert.equal(shell.className, `${whole[i].className} card-shell`);
      assert.deepEqual([shell.dataset.id, shell.draggable], [whole[i].dataset.id, whole[i].draggable]);
      assert.ok(watcher.watched.has(shell));
    }
    assert.equal(watcher.options.root, root);

    // Near the view: filled, as the markup draws that card, and no longer watched.
    const near = shells.slice(0, 3);
    near[1].classList.add('drag-over-top'); // a mark put on it meanwhile stays
    watcher.near(near);
    assert.ok(near[1].classList.contains('drag-over-top'));
    near[1].classList.remove('drag-over-top');
    for (const card of near) {
      assert.equal(card.outerHTML, whole[cards.indexOf(card)].outerHTML);
      assert.ok(!watcher.watched.has(card));
    }

    // A jump far down: the cards in sight are filled by the scroll, before any report.
    root.scrollTop = 29950;
    root.dispatchEvent(new window.Event('scroll'));
    const inSight = cards.slice(299, 303);
    assert.ok(inSight.every((c) => !c.classList.contains('card-shell')), 'cards in sight after the jump are filled');
    // Those in sight and half a view below it (a filled card may take its real height only later).
    assert.ok(cards[298].classList.contains('card-shell') && cards[304].classList.contains('card-shell'), 'only those');
    assert.ok(root.querySelector('.btn-copy.copied[data-id="s300"]'), 'the copied look is drawn in a filled card');

    // Everything near at last: the list reads as its markup.
    watcher.near([...watcher.watched]);
    assert.ok(root.innerHTML === drawList().innerHTML, 'the filled list differs from its markup');

    // A redraw while scrolled far down (a copy there): the cards well above the view are drawn
    // empty too, those in sight whole at once; the old drawing's shells are let go.
    uiState.copiedId = 's301';
    drawListInto(root);
    assert.ok(watcher.disconnected && watcher.watched.size === 0);
    assert.equal(observers.length, 2);
    const again = [...root.querySelectorAll('.snippet-card')];
    assert.ok(again.slice(0, 250).every((c) => c.classList.contains('card-shell') && observers[1].watched.has(c)), 'far above: shells');
    assert.ok(again.slice(299, 303).every((c) => !c.classList.contains('card-shell')), 'in sight: whole');
    assert.ok(root.querySelector('.btn-copy.copied[data-id="s301"]'));
    observers[1].near([...observers[1].watched]);
    for (let i = 0; i < 400 && root.querySelectorAll('.snippet-card').length < 400; i++) await frame();
    observers[1].near([...observers[1].watched]);
    assert.ok(root.innerHTML === drawList().innerHTML, 'the redrawn list differs from its markup');
  } finally {
    delete window.IntersectionObserver;
    undoLayout();
    root.remove();
  }
});

test('a list of a few dozen is whole soon after a redraw, and focus fills the cards around it', async () => {
  const root = window.document.createElement('div');
  window.document.body.append(root);
  // Filled cards are shorter than the shells' placeholder, so filling those above the view
  // would move the cards in sight.
  const undoLayout = fakeLayout(root, (card) => (card.classList.contains('card-shell') ? 130 : 100));
  const observers = fakeObservers();
  try {
    const some = Array.from({ length: 40 }, (_, i) => snippet(`s${i}`, { order: i, title: `件名${i}`, body: `本文 ${i}` }));
    setState({ snippets: some });
    drawListInto(root);
    observers[0].near([...observers[0].watched]);
    // A copy far down: every card is there at once, only those in sight whole.
    root.scrollTop = 2500;
    uiState.copiedId = 's26';
    drawListInto(root);
    assert.equal(root.querySelectorAll('.snippet-card').length, 40);
    const inSight = [...root.querySelectorAll('.snippet-card:not(.card-shell)')].map((c) => c.dataset.id);
    assert.deepEqual(inSight, ['s25', 's26', 's27', 's28', 's29']);
    assert.ok(root.querySelector('.btn-copy.copied[data-id="s26"]'));

    // Focus in a card fills three on either side of it, before Tab moves on.
    const filled = (id) => !root.querySelector(`[data-id="${id}"]`).classList.contains('card-shell');
    assert.deepEqual(['s22', 's23', 's24', 's30', 's31', 's32', 's33'].map(filled), [false, false, false, false, false, false, false]);
    root.querySelector('[data-id="s29"] .btn-copy').focus();
    root.querySelector('[data-id="s25"] .btn-icon.move').focus();
    assert.deepEqual(['s22', 's23', 's24', 's30', 's31', 's32', 's33'].map(filled), [true, true, true, true, true, true, false]);

    // The rest are filled over the next frames with no report from the observer, the first
    // frame left to what is in sight; the card at the top of the view stays there, even once
    // the user has scrolled (which ends the hold of a redraw).
    const top = () => root.querySelector('[data-id="s25"]').getBoundingClientRect().top;
    const before = top();
    window.dispatchEvent(new window.Event('wheel'));
    await frame();
    assert.ok(shellsOf(root).length > 0);
    for (let i = 0; i < 400 && shellsOf(root).length > 0; i++) await frame();
    assert.ok(root.innerHTML === drawList().innerHTML, 'the list drawn differs from its markup');
    assert.equal(top(), before);

    // A list of a hundred is not filled unless near the view.
    setState({ snippets: Array.from({ length: 100 }, (_, i) => snippet(`t${i}`, { order: i })) });
    drawListInto(root);
    for (let i = 0; i < 10; i++) await frame();
    assert.ok(shellsOf(root).length > 50);
  } finally {
    delete window.IntersectionObserver;
    undoLayout();
    root.remove();
  }
});

test('the card at the top of the view stays where it was through a redraw, until the user scrolls', async () => {
  // The engine lays new cards out as 130 px until it gets to them; laid out, they are 100 px.
  const root = window.document.createElement('div');
  window.document.body.append(root);
  const laid = new WeakSet();
  const undoLayout = fakeLayout(root, (card) => (laid.has(card) ? 100 : 130));
  const frame = () => new Promise((resolve) => window.requestAnimationFrame(resolve));
  const frames = async (n) => { for (let i = 0; i < n; i++) await frame(); };
  const layOut = (from, to) => { for (const c of [...root.querySelectorAll('.snippet-card')].slice(from, to)) laid.add(c); };
  const topOf = (id) => root.querySelector(`.snippet-card[data-id="${id}"]`).getBoundingClientRect().top;
  try {
    for (const count of [40, 400]) { // drawn whole at once, and built over frames
      setState({ snippets: Array.from({ length: count }, (_, i) => snippet(`s${i}`, { order: i })) });
      drawListInto(root);
      await frames(40);
      layOut(0, count);
      root.scrollTop = 20 * 100 + 30; // s20 reaches 30 px above the view
      assert.equal(topOf('s20'), -30);

      Object.assign(uiState, { copiedId: 's21' });
      drawListInto(root);
      assert.equal(topOf('s20'), -30, `${count}: in place at once`);
      layOut(10, 30); // the engine gets to the cards near the view in the next frame
      await frames(3);
      assert.equal(topOf('s20'), -30, `${count}: in place once the cards above are laid out`);

      // A scroll of the user's own is never undone.
      Object.assign(uiState, { copiedId: null });
      drawListInto(root);
      window.dispatchEvent(new window.WheelEvent('wheel', { deltaY: 500 }));
      root.scrollTop += 500;
      const scrolled = root.scrollTop;
      layOut(10, 30);
      await frames(3);
      assert.equal(root.scrollTop, scrolled, `${count}: the user's scroll stands`);
    }
  } finally {
    undoLayout();
    root.remove();
  }
});
