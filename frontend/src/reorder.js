// Manual reordering of the shown cards, by the move buttons and by drag and drop; a drag
// in progress lives in `uiState`, which draws its marks.
// Both build the new order of the shown list and send the whole collection's
// order in one call; the list that comes back replaces the page's list.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { update } from './store.js';
import { showToast } from './commands.js';
import { visibleSnippets, canReorder, sameGroup, orderOf } from './shown.js';
import * as bridge from './bridge.js';
import { expectRecordList } from './records.js';

// The shown ids in their new order, then every snippet not shown by its `order`
// (equal values keep their place in the list).
export function orderToSend(shown) {
  const shownIds = shown.map((s) => s.id);
  const placed = new Set(shownIds);
  const rest = uiState.snippets
    .map((s, i) => [s, i])
    .sort(([a, i], [b, j]) => orderOf(a) - orderOf(b) || i - j)
    .map(([s]) => s.id)
    .filter((id) => !placed.has(id));
  return [...shownIds, ...rest];
}

export async function submitOrder(shown) {
  let list;
  try {
    list = expectRecordList(await bridge.ReorderSnippets(orderToSend(shown)));
  } catch (err) {
    // The list stays as it was and is not redrawn.
    showToast(`並び替えに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  update((s) => {
    s.snippets = list;
  });
}

// Swaps the snippet with its neighbour in the shown list (step -1 up, +1 down).
export function moveSnippet(id, step) {
  if (!canReorder()) return undefined;
  const shown = visibleSnippets();
  const from = shown.findIndex((s) => s.id === id);
  const to = from + step;
  if (from < 0 || to < 0 || to >= shown.length || !sameGroup(shown[from], shown[to])) return undefined;
  const next = [...shown];
  [next[from], next[to]] = [next[to], next[from]];
  return submitOrder(next);
}

function clearDrag() {
  update((s) => {
    s.draggingId = null;
    s.dragOverId = null;
    s.dragOverPos = null;
  });
}

// The dragged snippet and the target from a freshly computed shown list, or
// null when the target may not take the drop.
function dropPair(draggedId, targetId) {
  const shown = visibleSnippets();
  const dragged = shown.find((s) => s.id === draggedId);
  const target = shown.find((s) => s.id === targetId);
  if (!dragged || !target || !sameGroup(dragged, target)) return null;
  return { shown, dragged, target };
}

// The shown list with the dragged snippet moved above or below the target.
export function insertedOrder(shown, draggedId, targetId, pos) {
  const next = shown.filter((s) => s.id !== draggedId);
  const dragged = shown.find((s) => s.id === draggedId);
  let at = next.findIndex((s) => s.id === targetId);
  if (pos === 'bottom') at += 1;
  next.splice(at, 0, dragged);
  return next;
}

// A drag of a card starts only where the cards may be reordered.
export function startDrag(id) {
  if (!canReorder()) return false;
  update((s) => {
    s.draggingId = id;
    s.dragOverId = null;
    s.dragOverPos = null;
  });
  return true;
}

// Whether the card may take the drop of the card dragged now. Only the page's own drags are
// taken: text or files from outside are not.
export function takesDrop(id) {
  const draggingId = uiState.draggingId;
  return draggingId !== null && draggingId !== id && dropPair(draggingId, id) !== null;
}

// The drop would go above ("top") or below ("bottom") the card.
export function dragOver(id, pos) {
  if (uiState.dragOverId === id && uiState.dragOverPos === pos) return;
  update((s) => {
    s.dragOverId = id;
    s.dragOverPos = pos;
  });
}

export function dragLeave(id) {
  if (uiState.dragOverId !== id) return;
  update((s) => {
    s.dragOverId = null;
    s.dragOverPos = null;
  });
}

export function dropOn(id) {
  const draggedId = uiState.draggingId;
  const pos = uiState.dragOverPos ?? 'bottom';
  clearDrag();
  if (draggedId === null || draggedId === id) return undefined;
  const pair = dropPair(draggedId, id);
  if (!pair) return undefined;
  return submitOrder(insertedOrder(pair.shown, draggedId, id, pos));
}

export function endDrag() {
  if (uiState.draggingId === null && uiState.dragOverId === null) return;
  clearDrag();
}
