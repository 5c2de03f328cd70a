// Where the cards of a long list stand once some have been measured and one has moved: worked out
// from what was known before, it must be where working it out afresh puts it. A file of its own,
// since the heights measured here stay for the rest of the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './helpers.mjs';
import { html, render } from 'lit-html';
import { measuredAs, noteView, placeOf, windowFor } from '../src/listwindow.js';
import { noteMove } from '../src/derived.js';

// The page's observer, played by the test: `resized` reports the heights it is given.
let reportTo = null;
globalThis.ResizeObserver = class {
  constructor(callback) {
    reportTo = callback;
  }
  observe() {}
  unobserve() {}
};
const resized = (cards) =>
  reportTo(cards.map(([el, h]) => ({ target: el, borderBoxSize: [{ blockSize: h }] })));

const keys = Array.from({ length: 2000 }, (_, i) => `s${i}`);
noteView({ scrollTop: 0, clientHeight: 500, querySelector: () => null });

// Draws the window's cards, each measured, and reports them at `heightOf(index)`.
function drawAndMeasure(list, heightOf) {
  const win = windowFor(list, [], list.length);
  const drawn = win.parts.flatMap((p) => (p.gap === undefined ? [...Array(p.to - p.from).keys()].map((k) => p.from + k) : []));
  const root = document.body.appendChild(document.createElement('div'));
  render(html`${drawn.map((i) => html`<article ${measuredAs(list[i])}></article>`)}`, root);
  resized([...root.children].map((el, n) => [el, heightOf(drawn[n])]));
  root.remove();
  return drawn;
}

// Where cards stand in `list`, as known now and as worked out from a copy nothing is known of.
function places(list, at) {
  const known = at.map((i) => placeOf(list, i).top);
  const fresh = at.map((i) => placeOf([...list], i).top);
  return { known, fresh };
}

test('cards measured again and a card moved, taken out or put in stand where a fresh count puts them', () => {
  // The first measuring also settles the height that unmeasured cards count as.
  const drawn = drawAndMeasure(keys, (i) => 100 + 7 * i);
  assert.ok(drawn.length > 5);
  const before = placeOf(keys, 1999).top;
  drawAndMeasure(keys, (i) => (i % 2 ? 90 : 150) + i);
  const at = [0, 1, 2, drawn.length, 999, 1999];
  const again = places(keys, at);
  assert.notEqual(again.known[5], before, 'the heights measured count');
  assert.deepEqual(again.known, again.fresh, 'measured again');

  const cases = [
    ['down the list', 2, 1500],
    ['up the list', 1500, 1],
    ['to its own place', 3, 3],
    ['taken out', 1, -1],
    ['put in', -1, 4],
  ];
  for (const [name, from, to] of cases) {
    const moved = keys.slice();
    const [key] = from >= 0 ? moved.splice(from, 1) : ['new'];
    if (to >= 0) moved.splice(to, 0, key);
    placeOf(keys, 0);
    noteMove(moved, keys, from, to);
    const { known, fresh } = places(moved, at.map((i) => Math.min(i, moved.length)));
    assert.deepEqual(known, fresh, name);
  }
});
