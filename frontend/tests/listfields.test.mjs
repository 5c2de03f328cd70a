// The one declaration of what the list is drawn from must name every member of a record the
// store writes, and every member of the state the list reads: one left out would leave cards
// drawn from stale values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LIST_STATE, RECORD_FIELDS } from '../src/listfields.js';
import { createUiState } from '../src/state.js';

const root = join(import.meta.dirname, '..', '..');
const src = join(import.meta.dirname, '..', 'src');

test('every member of a record that the store writes is declared, and no other', () => {
  const writer = readFileSync(join(root, 'store', 'snippet_json.cpp'), 'utf8');
  const written = [...writer.matchAll(/\{\s*\.name\s*=\s*"(\w+)"/g)].map((m) => m[1]);
  assert.ok(written.length > 0, 'the store\'s table of record members was not found');
  assert.deepEqual([...written].sort(), Object.keys(RECORD_FIELDS).sort());
  for (const [name, f] of Object.entries(RECORD_FIELDS)) {
    assert.deepEqual(Object.keys(f).sort(), ['card', 'favorites', 'search', 'sorts'], name);
  }
});

test('every member of the state that the list\'s modules read is one of its inputs', () => {
  const members = new Set(Object.keys(createUiState({ sortMode: 'manual', pinFavorites: true })));
  const read = new Set();
  for (const file of ['list.js', 'shown.js', 'listwindow.js']) {
    const source = readFileSync(join(src, file), 'utf8');
    for (const m of source.matchAll(/uiState\.(\w+)/g)) read.add(m[1]);
    for (const m of source.matchAll(/const \{([^}]+)\} = uiState/g)) {
      for (const name of m[1].split(',')) read.add(name.split(':')[0].trim());
    }
  }
  assert.ok(read.has('snippets') && read.has('sortMode'), 'the scan found none of the reads');
  for (const name of read) {
    assert.ok(members.has(name), `${name} is no member of the state`);
    assert.ok(LIST_STATE.includes(name), `${name} is read by the list but is none of its inputs`);
  }
});
