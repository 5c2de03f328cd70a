// Manual reordering: the order sent, the move buttons' limits, drop insertion and
// the drag handlers' state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bootPage, settle, toastTexts, click, snippet } from './helpers.mjs';
import { insertedOrder, moveSnippet } from '../src/reorder.js';

const $ = (sel) => document.querySelector(sel);
const shownIds = () => [...document.querySelectorAll('.snippet-card')].map((c) => c.dataset.id);

// A service whose ReorderSnippets renumbers like the store and records what it got.
function reorderingService(snippets) {
  return {
    ReorderSnippets: (ids) => {
      const byId = new Map(snippets.map((s) => [s.id, s]));
      return ids.map((id, order) => ({ ...byId.get(id), order }));
    },
  };
}

const abcd = () => ['a', 'b', 'c', 'd'].map((id, order) => snippet(id, { order }));

test('dropping inserts above or below the target', () => {
  const list = abcd();
  const cases = [
    ['a', 'c', 'bottom', 'bcad'],
    ['a', 'c', 'top', 'bacd'],
    ['d', 'b', 'top', 'adbc'],
    ['a', 'b', 'top', 'abcd'], // onto the half that faces it: unchanged
    ['c', 'b', 'bottom', 'abcd'],
    ['b', 'd', 'bottom', 'acdb'],
  ];
  for (const [dragged, target, pos, want] of cases) {
    assert.equal(insertedOrder(list, dragged, target, pos).map((s) => s.id).join(''), want, `${dragged} on ${pos} of ${target}`);
  }
});

test('the order sent: shown ids first, then the rest by order', async () => {
  // Stored out of order; b and d are favourites, shown alone in the favourites tab.
  const snippets = [
    snippet('c', { order: 2 }),
    snippet('d', { order: 3, favorite: true }),
    snippet('a', { order: 0 }),
    snippet('b', { order: 1, favorite: true }),
  ];
  const { calls, uiState } = await bootPage({ snippets, service: reorderingService(snippets), state: { filter: 'favorites' } });
  click('.snippet-card[data-id="d"] [data-action="move-up"]');
  await settle();
  assert.deepEqual(calls, [['ReorderSnippets', [['d', 'b', 'a', 'c']]]]);
  assert.deepEqual(uiState.snippets.map((s) => [s.id, s.order]), [['d', 0], ['b', 1], ['a', 2], ['c', 3]]);
  assert.deepEqual(shownIds(), ['d', 'b']);
});

test('moves that are refused send nothing', async () => {
  const pinned = [snippet('f1', { favorite: true }), snippet('f2', { favorite: true, order: 1 }), snippet('n1', { order: 2 }), snippet('n2', { order: 3 })];
  const cases = [
    // state, id, step
    [{}, 'f1', -1],
    [{}, 'n2', +1],
    [{}, 'f2', +1], // the last favourite may not pass below a non-favourite while pinned
    [{}, 'n1', -1],
    [{}, 'nobody', +1],
    [{ sortMode: 'usage' }, 'f1', +1],
    [{ search: 'f' }, 'f1', +1],
  ];
  for (const [state, id, step] of cases) {
    const { calls } = await bootPage({ snippets: pinned, service: reorderingService(pinned), state });
    await moveSnippet(id, step);
    assert.deepEqual(calls, [], JSON.stringify([state, id, step]));
  }
  // Unpinned, the same boundary move is allowed.
  const { calls } = await bootPage({ snippets: pinned, service: reorderingService(pinned), state: { pinFavorites: false } });
  await moveSnippet('f2', +1);
  assert.deepEqual(calls, [['ReorderSnippets', [['f1', 'n1', 'f2', 'n2']]]]);
});

test('a failed reorder keeps the list as shown and says why', async () => {
  const { uiState } = await bootPage({
    snippets: abcd(),
    state: { pinFavorites: false },
    service: {
      ReorderSnippets: () => {
        throw new Error('データファイルの保存に失敗しました: x');
      },
    },
  });
  const before = uiState.snippets;
  const cards = [...document.querySelectorAll('.snippet-card')];
  click('.snippet-card[data-id="a"] [data-action="move-down"]');
  await settle();
  assert.equal(uiState.snippets, before);
  assert.deepEqual([...document.querySelectorAll('.snippet-card')], cards, 'not redrawn');
  assert.deepEqual(toastTexts(), [['error', '並び替えに失敗しました: データファイルの保存に失敗しました: x']]);
});

test('drag handlers: markers by half, group limits, outside drags refused', async () => {
  const snippets = [snippet('f', { favorite: true }), snippet('a', { order: 1 }), snippet('b', { order: 2 })];
  const { calls, uiState, window } = await bootPage({ snippets, service: reorderingService(snippets) });
  const card = (id) => $(`.snippet-card[data-id="${id}"]`);
  for (const id of ['f', 'a', 'b']) {
    card(id).getBoundingClientRect = () => ({ top: 100, height: 40, bottom: 140, left: 0, right: 10, width: 10 });
  }
  const fire = (type, id, init = {}) => {
    const event = new window.MouseEvent(type, { bubbles: true, cancelable: true, ...init });
    card(id).dispatchEvent(event);
    return event.defaultPrevented;
  };

  assert.equal(fire('dragover', 'a', { clientY: 110 }), false, 'nothing of the page is being dragged');
  fire('dragstart', 'b');
  assert.equal(uiState.draggingId, 'b');
  assert.equal(card('b').classList.contains('dragging'), true);
  assert.equal(fire('dragover', 'b', { clientY: 110 }), false, 'not onto itself');
  assert.equal(fire('dragover', 'f', { clientY: 110 }), false, 'not across the pinned groups');
  assert.equal($('.drag-over-top, .drag-over-bottom'), null);

  assert.equal(fire('dragover', 'a', { clientY: 119 }), true);
  assert.equal(card('a').className, 'snippet-card drag-over-top');
  fire('dragover', 'a', { clientY: 120 });
  assert.equal(card('a').className, 'snippet-card drag-over-bottom');
  assert.deepEqual([uiState.dragOverId, uiState.dragOverPos], ['a', 'bottom']);
  fire('dragleave', 'a', { relatedTarget: card('a').querySelector('.card-title') });
  assert.equal(uiState.dragOverId, 'a', 'moving onto its own title is no leaving');
  fire('dragleave', 'a', { relatedTarget: document.body });
  assert.deepEqual([uiState.dragOverId, uiState.dragOverPos, card('a').className], [null, null, 'snippet-card']);

  fire('dragover', 'a', { clientY: 105 });
  fire('drop', 'a');
  await settle();
  assert.deepEqual(calls, [['ReorderSnippets', [['f', 'b', 'a']]]]);
  assert.deepEqual([uiState.draggingId, uiState.dragOverId, uiState.dragOverPos], [null, null, null]);
  assert.deepEqual(shownIds(), ['f', 'b', 'a']);
});

test('a drop with no half recorded goes below the target; drag end clears everything', async () => {
  const snippets = abcd();
  const { calls, uiState, window } = await bootPage({ snippets, service: reorderingService(snippets), state: { pinFavorites: false } });
  const fire = (type, id) => $(`.snippet-card[data-id="${id}"]`).dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true }));
  fire('dragstart', 'a');
  fire('drop', 'c');
  await settle();
  assert.deepEqual(calls, [['ReorderSnippets', [['b', 'c', 'a', 'd']]]]);

  fire('dragstart', 'd');
  fire('dragover', 'b');
  assert.ok($('.snippet-card[data-id="b"]').classList.contains('drag-over-bottom'));
  fire('dragend', 'd');
  assert.deepEqual([uiState.draggingId, uiState.dragOverId, uiState.dragOverPos], [null, null, null]);
  assert.equal($('.dragging, .drag-over-top, .drag-over-bottom'), null);
  assert.equal(calls.length, 1);
});

test('in a long list, the last card takes drags too', async () => {
  const snippets = Array.from({ length: 300 }, (_, i) => snippet(`s${i}`, { order: i }));
  const { calls, uiState, window } = await bootPage({ snippets, service: reorderingService(snippets), state: { pinFavorites: false } });
  const fire = (type, id) => $(`.snippet-card[data-id="${id}"]`).dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true }));
  fire('dragstart', 's299');
  assert.equal(uiState.draggingId, 's299');
  fire('drop', 's0');
  await settle();
  assert.deepEqual(calls.at(-1)[1][0].slice(0, 3), ['s0', 's299', 's1']);
});
