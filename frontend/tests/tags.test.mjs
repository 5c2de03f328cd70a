// The tags in use, carried from one list to the next where one record took another's place.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tagsInUse } from '../src/tags.js';
import { replaceRecord } from '../src/records.js';

const record = (id, order, tags, more = {}) => ({ id, order, title: id, body: id, tags, ...more });
const base = () => [
  record('a', 0, ['メール', 'Slack']),
  record('b', 1, []),
  record('c', 2, ['slack', '社内']),
  record('d', 3, ['メール']),
];
// What a list's tags in use are when nothing is carried over: a plain copy has no known change.
const fresh = (list) => tagsInUse(list.slice());

test('a list made by one record replaced has the tags in use worked out afresh', () => {
  const cases = [
    ['copied: same tags', (s) => ({ ...s, useCount: 4 })],
    ['favourite toggled', (s) => ({ ...s, favorite: true })],
    ['a tag added', (s) => ({ ...s, tags: [...s.tags, '新規'] })],
    ['the last tag of its kind taken off', (s) => ({ ...s, tags: s.tags.filter((t) => t !== '社内') })],
    ['tags in another order', (s) => ({ ...s, tags: [...s.tags].reverse() })],
    ['moved first along the order: its spelling is the first use', (s) => ({ ...s, order: -1 })],
    ['no tags member, as from an older service', ({ tags, ...s }) => s],
  ];
  for (const [name, change] of cases) {
    for (const at of [0, 2, 3]) {
      const list = base();
      tagsInUse(list);
      const next = replaceRecord(list, change(list[at]));
      assert.deepEqual(tagsInUse(next), fresh(next), `${name}, record ${at}`);
      // And a second change on top of the first.
      const again = replaceRecord(next, { ...next[1], tags: ['メール'] });
      assert.deepEqual(tagsInUse(again), fresh(again), `${name}, record ${at}, then another`);
    }
  }
});

test('a copy in a long collection reads no other record for the tags in use', () => {
  let reads = 0;
  const counted = (s) => new Proxy(s, { get: (t, k) => ((reads += k === 'tags' || k === 'order' ? 1 : 0), t[k]) });
  const list = Array.from({ length: 1000 }, (_, i) => counted(record(`r${i}`, i, i % 3 === 0 ? ['社内'] : [])));
  const before = tagsInUse(list);
  const copied = { ...list[500], useCount: 1 };
  reads = 0;
  const next = replaceRecord(list, copied);
  assert.equal(tagsInUse(next), before);
  assert.ok(reads <= 4, `${reads} reads of tags and order`);
});
