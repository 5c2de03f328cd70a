import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, snippet } from './helpers.mjs';
import { render } from 'lit-html';
import { uiState, createUiState } from '../src/state.js';
import { visibleSnippets, canReorder, sameGroup } from '../src/shown.js';
import { formatLastUsed, listView } from '../src/list.js';
import { replaceRecord } from '../src/records.js';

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
    // Words split at spaces each need to be there, in any order; the whole keyword still finds.
    ['all', 'x  y', false, 'manual', ['d']],
    ['all', 'x y', false, 'manual', ['d']],
    ['all', 'y x', false, 'manual', ['d']],
    ['all', 'x z', false, 'manual', []],
    // Width, kana and romaji fold away (more cases in the search tests).
    ['all', 'ａｂｃ', false, 'manual', ['c', 'd']],
    ['all', 'アリガトウ', false, 'manual', ['b']],
    ['all', 'arigatou', false, 'manual', ['b']],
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

// Brings `root` to the list area of the state now.
function drawListInto(root) {
  render(listView(), root, { creationScope: window.document });
  return root;
}

// The list area of the state now, drawn afresh into a detached element.
function drawList() {
  return drawListInto(window.document.createElement('div'));
}

// What a drawing shows, without the renderer's own place markers.
const markup = (root) => root.innerHTML.replace(/<!--[^]*?-->/g, '');

test('the list area: loading, then the three empty states in their order of precedence', () => {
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

test('hint row: text by reorder state, count of cards shown', () => {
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

test('a redraw reads as a fresh drawing of the same state and keeps the cards of the snippets still shown', () => {
  const root = window.document.createElement('div');
  const many = collection.concat(
    Array.from({ length: 40 }, (_, i) => snippet(`m${i}`, { order: 10 + i, title: `件名 ${i % 3}`, body: 'same <b>' })),
    // Texts the markup would escape or the parser rewrite, and fields of the wrong type.
    snippet(`q"'&<i>`, { order: 60, title: '', body: '\n先頭の改行\r\n行末\r古い改行\0NUL &amp;', lastUsedAt: 'no date' }),
    snippet('n', { order: 61, title: null, body: 42, useCount: 'x', favorite: 'yes' }),
  );
  // Each step changes the state as a command would; what is drawn after it must read as a
  // drawing of that state from nothing, whatever was drawn before.
  const steps = [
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
    ['manual, unpinned', { sortMode: 'manual', pinFavorites: false }],
    ['favourites tab', { filter: 'favorites' }],
    ['dragging', { filter: 'all', draggingId: 'a', dragOverId: 'b', dragOverPos: 'top' }],
    ['drag over the other half', { dragOverPos: 'bottom' }],
    ['search stops reordering', { search: '件名', draggingId: null, dragOverId: null }],
    ['empty state', { snippets: [], search: '' }],
    ['cards again', { snippets: many }],
  ];
  setState({ snippets: many });
  let before = new Map();
  for (const [name, change] of steps) {
    Object.assign(uiState, change);
    drawListInto(root);
    assert.ok(markup(root) === markup(drawList()), `${name}: the list drawn differs from a fresh drawing`);
    const now = new Map([...root.querySelectorAll('.snippet-card')].map((card) => [card.dataset.id, card]));
    for (const [id, card] of now) {
      if (before.has(id)) assert.equal(card, before.get(id), `${name}: the card of ${id} was drawn anew`);
    }
    before = now;
  }
  assert.equal(root.querySelector('[data-id="n"] .card-text').textContent, '42');
  assert.equal(root.querySelector('.card-text').parentNode.parentNode.dataset.id, 'a');
  const odd = [...root.querySelectorAll('.snippet-card')].find((c) => c.dataset.id === `q"'&<i>`);
  assert.equal(odd.querySelector('.card-text').textContent, '\n先頭の改行\n行末\n古い改行NUL &amp;');
  assert.equal(root.querySelectorAll('i, b').length, 0);
});

// Every element a redraw changed (an attribute, a child, a text), as the card it belongs to.
function changedCards(root, step) {
  const watcher = new window.MutationObserver(() => {});
  watcher.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
  step();
  drawListInto(root);
  const records = watcher.takeRecords();
  watcher.disconnect();
  return new Set(records.map((r) => {
    const el = r.target.nodeType === 1 ? r.target : r.target.parentNode;
    return el.closest('.snippet-card')?.dataset.id ?? el.className;
  }));
}

test('a copy, the end of its copied look and a favourite toggle change only their own card', () => {
  const root = window.document.createElement('div');
  const many = Array.from({ length: 300 }, (_, i) => snippet(`s${i}`, { order: i, title: `件名${i}` }));
  setState({ snippets: many, pinFavorites: false });
  drawListInto(root);
  const copied = { ...many[150], useCount: 1, lastUsedAt: new Date().toISOString() };
  assert.deepEqual([...changedCards(root, () => {
    Object.assign(uiState, { snippets: many.map((s) => (s.id === 's150' ? copied : s)), copiedId: 's150' });
  })], ['s150']);
  assert.deepEqual([...changedCards(root, () => (uiState.copiedId = null))], ['s150']);
  assert.deepEqual([...changedCards(root, () => {
    uiState.snippets = uiState.snippets.map((s) => (s.id === 's7' ? { ...s, favorite: true } : s));
  })], ['s7']);
  assert.deepEqual([...changedCards(root, () => {})], []);
  // The same records fetched again, as after a change made elsewhere: no card is drawn anew.
  assert.deepEqual([...changedCards(root, () => (uiState.snippets = uiState.snippets.map((s) => ({ ...s }))))], []);
});

test('repeated ids still draw one card per record', () => {
  setState({ snippets: [snippet('x', { order: 0, title: 'one' }), snippet('x', { order: 1, title: 'two' })] });
  const root = drawList();
  assert.deepEqual([...root.querySelectorAll('.card-title')].map((t) => t.textContent), ['one', 'two']);
  uiState.snippets = [uiState.snippets[1], uiState.snippets[0]];
  drawListInto(root);
  assert.ok(markup(root) === markup(drawList()));
});

test('a record replaced in place stands where a fresh filter and sort put it, in every mode', () => {
  const later = '2026-01-01T00:00:00Z';
  const changes = [
    ['copied', (s) => (s.id === 'd' ? { ...s, useCount: 10, lastUsedAt: later } : s)],
    ['use count only', (s) => (s.id === 'c' ? { ...s, useCount: 20 } : s)],
    ['favourite flipped', (s) => (s.id === 'b' ? { ...s, favorite: true } : s)],
    ['retitled, no longer matching', (s) => (s.id === 'c' ? { ...s, title: 'あとで', body: 'weekly summary' } : s)],
    ['moved by order', (s) => (s.id === 'a' ? { ...s, order: 9 } : s)],
    ['tied by order with another: the stored order decides', (s) => (s.id === 'a' ? { ...s, order: 3 } : s)],
  ];
  const drawnIds = (root) => [...root.querySelectorAll('.snippet-card')].map((c) => c.dataset.id);
  // A list built afresh by the change, or one taken from the list before by the record it
  // changed, as a copy or a toggle does; and a second change on top of the first.
  const byMap = (list, change) => list.map(change);
  const byRecord = (list, change) => replaceRecord(list, list.map(change).find((s, i) => s !== list[i]));
  for (const sortMode of ['manual', 'usage', 'recent', 'title']) {
    for (const [filter, pinFavorites, search] of [['all', true, ''], ['all', false, ''], ['favorites', true, ''], ['all', false, 'abc']]) {
      for (const [i, [name, change]] of changes.entries()) {
        for (const made of [byMap, byRecord]) {
          const where = JSON.stringify({ sortMode, filter, pinFavorites, search, name, made: made.name });
          setState({ snippets: collection, sortMode, filter, pinFavorites, search });
          const root = drawList();
          uiState.snippets = made(collection, change);
          drawListInto(root);
          assert.deepEqual(drawnIds(root), ids(), where);
          uiState.snippets = made(uiState.snippets, changes[(i + 2) % changes.length][1]);
          drawListInto(root);
          assert.deepEqual(drawnIds(root), ids(), `${where}, then a second change`);
        }
      }
    }
  }
});
