import { test } from 'node:test';
import assert from 'node:assert/strict';
import { wideLines } from '../src/widthmarks.js';

// Each line as text with the marked characters in [brackets].
const shown = (text) => wideLines(text).map((pieces) => pieces.map(([p, wide]) => (wide ? `[${p}]` : p)).join(''));

test('wideLines marks full-width Latin letters and ideographic spaces, line by line', () => {
  const cases = [
    ['half-width only', 'zoom meeting 12:00', []],
    ['full-width digits and kana are not marked', '１２月の会議です', []],
    ['letters', 'ｚｏｏｍで会議', ['[ｚ][ｏ][ｏ][ｍ]で会議']],
    ['both cases and the ends', 'ＡｂＣ', ['[Ａ][ｂ][Ｃ]']],
    ['an ideographic space', 'よろしく\u3000お願いします', ['よろしく[\u3000]お願いします']],
    ['only the lines that hold one, of any line break', 'a\nＢ\r\nc\rｄ\u2028e', ['[Ｂ]', '[ｄ]']],
    ['at most three lines', 'Ａ\nＢ\nＣ\nＤ', ['[Ａ]', '[Ｂ]', '[Ｃ]']],
    ['the letters just outside the ranges', '\uFF20\uFF3B\uFF40\uFF5B', []],
    ['not a string', undefined, []],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(shown(text), want, name);
});
