// Search folding and matching: width, case, kana, romaji, several words, the plain matches kept,
// and the marked parts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compileQuery, matchesQuery, matchedRanges } from '../src/search.js';

const finds = (query, title, body = '') => matchesQuery(title, body, compileQuery(query));

test('a query finds what the user means, whichever way either side was typed', () => {
  const cases = [
    // [query, title, body, found]
    ['ｚｏｏｍ', 'Zoom会議のURL', '', true], // full-width Latin, upper case in the text
    ['abc', 'ＡＢＣ商事', '', true],
    ['ＡＢＣ', 'abc商事', '', true],
    ['リョウカイ', 'りょうかいです', '', true], // katakana query, hiragana text
    ['りょうかい', '', '了解、リョウカイ', true],
    ['ﾚﾋﾞｭｰ', 'レビュー依頼', '', true], // half-width katakana with a sound mark
    ['れびゅー', 'ﾚﾋﾞｭｰ依頼', '', true],
    ['arigatou', 'ありがとうございます', '', true], // romaji for kana
    ['ARIGATOU', '', 'アリガトウ', true],
    ['arigat', 'ありがとう', '', true], // a word still being typed
    ['資料 送付', '資料の送付', '', true], // two words, ASCII space
    ['資料　送付', '送付します', '資料を', true], // ideographic space; title and body together
    ['資料 請求', '資料の送付', '', false], // every word must be there
    ['  ', 'なんでも', '', true], // spaces only: no filter
    ['xyz', 'ありがとう', '', false],
    ['a', 'あいさつ', '', false], // one letter is not read as kana
    // The plain rule, kept whole: the whole query inside a text, spaces and all.
    ['a b', 'a b', '', true],
    ['İ', 'i̇stanbul', '', true],
  ];
  for (const [query, title, body, found] of cases) {
    assert.equal(finds(query, title, body), found, `${query} in ${title} / ${body}`);
  }
});

test('the matched parts of a text are given in the text as shown, merged and in order', () => {
  const ranges = (query, text) => matchedRanges(text, compileQuery(query));
  const cases = [
    ['資料 送付', '資料を送付、資料', [[0, 2], [3, 5], [6, 8]]],
    ['ｚｏｏｍ', 'Zoomで', [[0, 4]]],
    ['れびゅー', 'ﾚﾋﾞｭｰ依頼', [[0, 5]]], // five half-width units fold to four kana
    ['arigatou', 'まず、ありがとう', [[3, 8]]],
    ['ab abc', 'xabcx', [[1, 4]]], // overlapping matches merge
    ['', '何でも', []],
    ['無い', '何でも', []],
  ];
  for (const [query, text, want] of cases) assert.deepEqual(ranges(query, text), want, `${query} in ${text}`);
});
