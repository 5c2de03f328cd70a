// Manual reordering of the shown cards, by the move buttons and by drag and drop.
// Both build the new order of the shown list and send the whole collection's
// order in one call; the list that comes back replaces the page's list.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { showToast } from './toasts.js';
import { renderAll } from './shell.js';
import { visibleSnippets, canReorder, sameGroup, orderOf } from './list.js';
import { ReorderSnippets } from './bridge.js';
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
    list = expectRecordList(await ReorderSnippets(orderToSend(shown)));
  } catch (err) {
    // The list stays as it was and is not redrawn.
    showToast(`並び替えに失敗しました: ${errorMessage(err)}`, 'error');
    return;
  }
  uiState.snippets = list;
  renderAll();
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

export function clearDropMarkers() {
  for (const el of document.querySelectorAll('.drag-over-top, .drag-over-bottom')) {
    el.classList.remove('drag-over-top', 'drag-over-bottom');
  }
}

function clearDrag() {
  uiState.draggingId = null;
  uiState.dragOverId = null;
  uiState.dragOverPos = null;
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

function bindCard(card) {
  const id = card.dataset.id;

  card.addEventListener('dragstart', (event) => {
    uiState.draggingId = id;
    card.classList.add('dragging');
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = 'move';
      event.dataTransfer.setData('text/plain', id);
    }
  });

  card.addEventListener('dragover', (event) => {
    // Only the page's own drags are taken: text or files from outside are not.
    const draggingId = uiState.draggingId;
    if (draggingId === null || draggingId === id) return;
    if (!dropPair(draggingId, id)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
    const box = card.getBoundingClientRect();
    const pos = event.clientY - box.top < box.height / 2 ? 'top' : 'bottom';
    if (uiState.dragOverId === id && uiState.dragOverPos === pos) return;
    clearDropMarkers();
    uiState.dragOverId = id;
    uiState.dragOverPos = pos;
    card.classList.add(pos === 'top' ? 'drag-over-top' : 'drag-over-bottom');
  });

  card.addEventListener('dragleave', (event) => {
    // Moving between the card's own parts is no leaving.
    const entered = event.relatedTarget;
    if (entered instanceof Node && card.contains(entered)) return;
    card.classList.remove('drag-over-top', 'drag-over-bottom');
    if (uiState.dragOverId === id) {
      uiState.dragOverId = null;
      uiState.dragOverPos = null;
    }
  });

  card.addEventListener('drop', (event) => {
    event.preventDefault();
    const draggedId = uiState.draggingId;
    const pos = uiState.dragOverPos ?? 'bottom';
    clearDropMarkers();
    clearDrag();
    if (draggedId === null || draggedId === id) return;
    const pair = dropPair(draggedId, id);
    if (!pair) return;
    submitOrder(insertedOrder(pair.shown, draggedId, id, pos));
  });

  card.addEventListener('dragend', () => {
    clearDropMarkers();
    card.classList.remove('dragging');
    // A redraw during the drag (the copied look ending, a late result) replaced
    // this card: the end still arrives here, on the old element, while the new
    // one was drawn as dragging.
    for (const el of document.querySelectorAll('.snippet-card.dragging')) el.classList.remove('dragging');
    clearDrag();
  });
}

// Installs the drag handlers on the cards just drawn (by default every card in the list);
// cards drawn as not draggable get none.
export function bindDragAndDrop(cards = document.querySelectorAll('#list-root .snippet-card[data-id]')) {
  if (!canReorder()) return;
  for (const card of cards) bindCard(card);
}
