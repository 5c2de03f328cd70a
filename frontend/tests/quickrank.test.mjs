// The quick pick's order: the five places a query can match, the ties, the empty query, the
// search's folding and romaji, and records without the optional members.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quickRank } from '../src/quickrank.js';

const rec = (id, title, more = {}) => ({ id, title, body: '', ...more });
const ids = (list, query, limit) => quickRank(list, query, limit).map((s) => s.id);

test('a query ranks title start, title word, title inside, reading or tags, then body', () => {
  // Stored in the reverse of the wanted order, and the worse ones more used, so that neither the
  // stored order nor the use can be what puts them right.
  const list = [
    rec('body', '連絡', { body: '会議の資料です', useCount: 50, favorite: true }),
    rec('tag', '共有', { tags: ['資料'], useCount: 40 }),
    rec('reading', '書類', { reading: 'しりょう', useCount: 30 }),
    rec('inside', '会議資料', { useCount: 20 }),
    rec('word', '会議 資料まとめ', { useCount: 10 }),
    rec('start', '資料送付のお願い'),
    rec('none', '承知しました', { body: 'よろしく' }),
  ];
  const cases = [
    // [query, wanted ids]
    ['資料', ['start', 'word', 'inside', 'tag', 'body']],
    // romaji reads as kana: the reading's しりょう is found, and nothing else holds it as kana
    ['shiryou', ['reading']],
    // folding: katakana and width are the search's
    ['ヨロシク', ['none']],
    ['ｓｈｉｒｙｏｕ', ['reading']],
    ['存在しない', []],
  ];
  for (const [query, want] of cases) assert.deepEqual(ids(list, query), want, query);
});

test('a word starts after punctuation or where Latin meets Japanese, not inside a word', () => {
  const cases = [
    // [query, title, a record holding the query inside a word, rank 2 (a word start) rather than 3]
    ['了解', '「了解」です', '未了解', true],
    ['了解', 'お礼・了解', '未了解', true],
    ['連絡', 'Slack連絡', '未連絡', true],
    ['slack', '連絡Slack', 'noslack', true],
    ['了解', '未了解', '未了解', false],
  ];
  for (const [query, title, inside, atWord] of cases) {
    // The inside one is used more: only a word start can put `title` first.
    const list = [rec('inside', inside, { useCount: 9 }), rec('t', title)];
    assert.equal(ids(list, query)[0], atWord ? 't' : 'inside', title);
  }
});

test('ties go by favourite, then use count, then last use, then stored order', () => {
  const list = [
    rec('plain', 'お疲れ様です'),
    rec('used-old', 'お疲れ様でした', { useCount: 3, lastUsedAt: '2026-01-01T00:00:00Z' }),
    rec('used-new', 'お疲れ様です。', { useCount: 3, lastUsedAt: '2026-06-01T00:00:00Z' }),
    rec('fav', 'お疲れ様', { favorite: true }),
    rec('plain2', 'お疲れ様!'),
    rec('most', 'お疲れさま', { useCount: 7 }),
  ];
  assert.deepEqual(ids(list, 'お疲れ'), ['fav', 'most', 'used-new', 'used-old', 'plain', 'plain2']);
  // The empty query (or spaces only): every record, favourites first, then the most used.
  assert.deepEqual(ids(list, ''), ['fav', 'most', 'used-new', 'used-old', 'plain', 'plain2']);
  assert.deepEqual(ids(list, ' \u3000'), ids(list, ''));
  assert.deepEqual(ids(list, '', 2), ['fav', 'most']);
  assert.equal(quickRank(Array.from({ length: 20 }, (_, i) => rec(`r${i}`, 'a')), '').length, 9);
});

test('a title match needs every word in the title; several words across fields rank lower', () => {
  const list = [
    rec('body', '資料', { body: '送付' }),
    rec('tags', '資料', { tags: ['送付'] }),
    rec('title', 'ご送付の資料'),
  ];
  assert.deepEqual(ids(list, '資料 送付'), ['title', 'tags', 'body']);
});

test('odd records neither crash the ranking nor match by accident', () => {
  const list = [
    null,
    { id: 'no-title' },
    rec('bad-tags', 'x', { tags: 'slack', reading: 7 }),
    rec('tags-mixed', 'y', { tags: [null, 3, 'Slack'] }),
  ];
  assert.deepEqual(ids(list, 'slack'), ['tags-mixed']);
  assert.deepEqual(ids(list, ''), ['no-title', 'bad-tags', 'tags-mixed']);
});
