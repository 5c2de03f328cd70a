// Manual reordering of the shown cards.
import { canReorder } from './list.js';

// Installs the drag handlers on the cards just drawn; cards drawn as not
// draggable get none.
export function bindDragAndDrop() {
  if (!canReorder()) return;
  // Dragging is not wired up yet: the cards are drawn draggable with no handlers.
}
