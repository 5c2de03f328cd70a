// How the page takes a returned record into its own copy of the collection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { replaceRecord } from '../src/records.js';

test('a returned record replaces every record of its id in a new list, and only those', () => {
  const a = { id: 'a', title: 'A' };
  const b = { id: 'b', title: 'B' };
  const twin = { id: 'a', title: 'A2' };
  const cases = [
    ['one match', [a, b], { id: 'b', title: 'B+' }, ['A', 'B+']],
    ['a repeated id: both places', [a, b, twin], { id: 'a', title: 'A+' }, ['A+', 'B', 'A+']],
    ['removed meanwhile: not brought back', [a, b], { id: 'c', title: 'C' }, ['A', 'B']],
    ['empty list', [], { id: 'a', title: 'A' }, []],
  ];
  for (const [name, list, record, want] of cases) {
    const before = list.slice();
    const got = replaceRecord(list, record);
    assert.deepEqual(got.map((s) => s.title), want, name);
    assert.notEqual(got, list, `${name}: a new list, so the page redraws from it`);
    assert.deepEqual(list, before, `${name}: the list given stays as it was`);
  }
});

test('a list made by a replacement takes the next record by its id as well, and stays as it was', () => {
  const first = replaceRecord([{ id: 'a', title: 'A' }, { id: 'b', title: 'B' }, { id: 'c', title: 'C' }], { id: 'c', title: 'C+' });
  const second = replaceRecord(first, { id: 'a', title: 'A+' });
  const third = replaceRecord(second, { id: 'gone', title: 'X' });
  const fourth = replaceRecord(third, { id: 'c', title: 'C++' });
  const titles = (list) => list.map((s) => s.title).join(' ');
  assert.equal(titles(first), 'A B C+');
  assert.equal(titles(second), 'A+ B C+');
  assert.equal(titles(third), 'A+ B C+');
  assert.equal(titles(fourth), 'A+ B C++');
});
