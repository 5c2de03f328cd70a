import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fillInLabels, placeholderPieces, placeholderRanges } from '../src/placeholders.js';
import { fillInForm, LAST_VALUES_KEY, previewPieces } from '../src/fillin.js';
import { installDom, fakeLinuxWindow, fakeStorage, useStorage, LINUX_WINDOW_URL } from './helpers.mjs';

// The page reads the syntax by the service's rules: what is a placeholder, what is pasted as
// typed, and which labels a copy asks for.
test('the same texts are placeholders as in the service, and the rest is text', () => {
  const marked = (body) => placeholderPieces(body).filter((p) => p.kind).map((p) => p.text);
  const cases = [
    ['{日付}{date+1}{日付-3650}{和暦}{era}{曜日}{時刻}{time}', ['{日付}', '{date+1}', '{日付-3650}', '{和暦}', '{era}', '{曜日}', '{時刻}', '{time}']],
    ['{クリップボード}{clipboard}{カーソル}{cursor}', ['{クリップボード}', '{clipboard}', '{カーソル}', '{cursor}']],
    ['{入力:名前}{input:a b}{日付:M月d日(E)}', ['{入力:名前}', '{input:a b}', '{日付:M月d日(E)}']],
    ['{名前}{Date}{日付+0}{日付+3651}{日付+}{日付:}{入力:}{和暦+1}', []],
    ['{{日付}}{日{付}}{"a": {"b": 1}}', []],
    ['{{日付}{日付}}', ['{日付}', '{日付}']],
  ];
  for (const [body, want] of cases) assert.deepEqual(marked(body), want, body);
});

test('labels come once each, in order of first appearance; ranges follow the body', () => {
  assert.deepEqual(fillInLabels('{入力:b}{input:a}{入力:b}{{入力:c}}{入力:}'), ['b', 'a']);
  const body = '{{日付}}は{日付}、{x}{入力:名}';
  const ranges = placeholderRanges(body);
  assert.deepEqual(ranges.map(([from, to]) => body.slice(from, to)), ['{日付}', '{入力:名}']);
  assert.deepEqual(ranges[0], [7, 11]);
});

// The fill-in form's preview asks the service for the parts between the fields: the body is cut
// only there, so no part becomes a placeholder it was not in the whole, and a part without a
// brace is not asked at all.
test('a fill-in preview cuts the body at its fields only, and is none when the service fails', async () => {
  installDom(undefined, LINUX_WINDOW_URL);
  let asked = [];
  let failing = false;
  fakeLinuxWindow((op, [text]) => {
    asked.push(text);
    return JSON.stringify(failing ? { error: 'no' } : { result: `<${text}>` });
  });
  const cases = [
    ['ab{入力:x}cd', ['ab', { label: 'x' }, 'cd'], []],
    ['{入力:名前}様、{日付}です{入力:名前}', ['', { label: '名前' }, '<様、{日付}です>', { label: '名前' }, ''], ['様、{日付}です']],
    ['{{入力:a}}{input:a}{カーソル}', ['<{{入力:a}}>', { label: 'a' }, '<{カーソル}>'], ['{{入力:a}}', '{カーソル}']],
    ['{入力:{入力:b}}', ['<{入力:>', { label: 'b' }, '}'], ['{入力:']],
  ];
  for (const [body, want, wantAsked] of cases) {
    asked = [];
    assert.deepEqual(await previewPieces(body), want, body);
    assert.deepEqual(asked, wantAsked, body);
  }
  failing = true;
  assert.equal(await previewPieces('{日付}{入力:x}'), null);
});

// A form offers the value used last for each label, and nothing for one never used, whatever the
// label's name: words that every object answers to are labels like any other.
test('a fill-in form offers the values used last, and only those', () => {
  useStorage(fakeStorage({ [LAST_VALUES_KEY]: JSON.stringify({ 名前: '田中', toString: '前回' }) }));
  const labels = ['名前', 'constructor', 'toString', '__proto__', 'hasOwnProperty', '会社'];
  assert.deepEqual(fillInForm({ id: 'a', title: 't' }, labels).values, ['田中', '', '前回', '', '', '']);
});
