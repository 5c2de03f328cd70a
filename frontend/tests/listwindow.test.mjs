// The window of a long list: which cards are drawn for a scroll position, and the heights of the
// undrawn stretches, which must add up to the whole list so that nothing in sight moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import './helpers.mjs';
import { WINDOW_FROM, noteView, windowFor } from '../src/listwindow.js';

// Cards never measured count as 118 px (no layout here), 10 px apart; the cards begin 44 px down.
const kCard = 118;
const kGap = 10;
const keys = Array.from({ length: 2000 }, (_, i) => `s${i}`);
const whole = keys.length * kCard + (keys.length - 1) * kGap;

function scrolledTo(top, height = 500) {
  noteView({ scrollTop: top, clientHeight: height, querySelector: () => null });
}

// What the window lays out: the drawn indices, and the height of the whole list, with the gap
// between every two blocks, drawn cards and undrawn stretches alike.
function laidOut(win) {
  const drawn = [];
  let height = 0;
  let blocks = 0;
  for (const p of win.parts) {
    if (p.gap !== undefined) {
      height += p.gap;
      blocks += 1;
    } else {
      for (let i = p.from; i < p.to; i += 1) drawn.push(i);
      height += (p.to - p.from) * kCard;
      blocks += p.to - p.from;
    }
  }
  return { drawn, height: height + (blocks - 1) * kGap };
}

test('at any scroll position the drawn cards cover the view and the whole list keeps its height', () => {
  for (const top of [0, 1, 5000, 117000, whole - 500, whole + 9000]) {
    scrolledTo(top);
    const win = windowFor(keys, [], keys.length);
    const { drawn, height } = laidOut(win);
    assert.equal(height, whole, `scrolled to ${top}`);
    // The part of the list in sight, in the list's own coordinates, held inside the list.
    const to = Math.min(top - 44 + 500, whole);
    const from = Math.max(0, to - 500);
    assert.ok(drawn[0] * (kCard + kGap) <= from, `scrolled to ${top}: first drawn ${drawn[0]}`);
    assert.ok(drawn.at(-1) === keys.length - 1 || drawn.at(-1) * (kCard + kGap) + kCard >= to, `scrolled to ${top}: last drawn ${drawn.at(-1)}`);
    assert.ok(drawn.length < 40, `scrolled to ${top}: ${drawn.length} drawn`);
  }
});

test('a small scroll keeps the window; a far one moves it; kept cards stay drawn apart from it', () => {
  scrolledTo(60000);
  const at = windowFor(keys, [], keys.length);
  scrolledTo(60100);
  assert.equal(windowFor(keys, [], keys.length).signature, at.signature);
  scrolledTo(64000);
  assert.notEqual(windowFor(keys, [], keys.length).signature, at.signature);

  const win = windowFor(keys, ['s3', 's1999', 'nowhere', null], keys.length);
  const { drawn, height } = laidOut(win);
  assert.equal(height, whole);
  assert.deepEqual([drawn[0], drawn.at(-1)], [3, 1999]);
  assert.ok(win.parts[0].gap === 3 * kCard + 2 * kGap && win.parts[1].from === 3 && win.parts[1].to === 4);
});

test('a collection under the threshold is drawn whole, whatever is shown', () => {
  scrolledTo(0);
  assert.equal(windowFor(keys, [], WINDOW_FROM - 1), null);
  assert.notEqual(windowFor(keys.slice(0, 20), [], WINDOW_FROM), null);
});
