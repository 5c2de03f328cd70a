// Scrolls the list while a dragged card is held near its top or bottom edge, so that a card
// can be carried further than the list shows at once.

// The band at each edge where the list scrolls, and the most it moves in one frame, reached at
// the edge itself and beyond it (over the toolbar or the footer).
const kEdge = 56;
const kMaxStep = 16;

let speed = 0;
let area = null;
let frame = 0;

function step() {
  frame = 0;
  if (speed === 0 || area === null) return;
  area.scrollTop += speed;
  frame = requestAnimationFrame(step);
}

// The pointer of the drag is at `clientY`. The list goes on scrolling while the pointer rests
// in a band: a resting pointer is reported seldom, or not at all, by some engines.
export function dragNear(list, clientY) {
  const box = list.getBoundingClientRect();
  const above = box.top + kEdge - clientY;
  const below = clientY - (box.bottom - kEdge);
  let next = 0;
  if (above > 0) next = -Math.ceil(kMaxStep * Math.min(1, above / kEdge));
  else if (below > 0) next = Math.ceil(kMaxStep * Math.min(1, below / kEdge));
  speed = next;
  area = list;
  if (speed !== 0 && frame === 0 && typeof requestAnimationFrame === 'function') frame = requestAnimationFrame(step);
}

export function stopDragScroll() {
  speed = 0;
  area = null;
  if (frame !== 0) cancelAnimationFrame(frame);
  frame = 0;
}
