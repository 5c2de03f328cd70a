// The page store: the one way `uiState` changes. A step hands its change to `update`, which
// draws the page once for every change made until the current task ends, however many steps
// took part (a copy changes the list, the copied look and the notifications, and is drawn once).
import { uiState } from './state.js';
import { renderAll } from './shell.js';

let draw = renderAll;
let scheduled = false;

// What brings the page to `uiState`: the shell's `renderAll`, unless a test looks on.
export function setRenderer(renderer) {
  draw = renderer;
}

// Applies `change` to the state (when given) and schedules the page to be drawn; the drawing
// happens once, after the task that made the change has finished with the state.
export function update(change) {
  if (change) change(uiState);
  if (scheduled) return;
  scheduled = true;
  queueMicrotask(flush);
}

// The waits of the members set for a moment, by member: bookkeeping, not state.
const moments = new Map();

// Sets the member `name` to `value` for `ms`, after which it goes back to null; setting it again
// meanwhile starts the wait anew.
export function markFor(name, value, ms) {
  update((s) => {
    s[name] = value;
  });
  clearTimeout(moments.get(name));
  moments.set(name, setTimeout(() => {
    moments.delete(name);
    update((s) => {
      s[name] = null;
    });
  }, ms));
}

// Draws now what `update` has scheduled, for a step that goes on with the page as drawn: the
// focus moving into a dialog just opened, a card looked up to be scrolled to.
export function flush() {
  if (!scheduled) return;
  scheduled = false;
  draw();
}
