// The one declaration of what the list is drawn from must name every member of a record the
// store writes, and every member of the state the list reads: one left out would leave cards
// drawn from stale values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LIST_STATE, RECORD_FIELDS } from '../src/listfields.js';
import { createUiState } from '../src/state.js';
import { FRAME_STATE } from '../src/shell.js';

const root = join(import.meta.dirname, '..', '..');
const src = join(import.meta.dirname, '..', 'src');

test('every member of a record that the store writes is declared, and no other', () => {
  const writer = readFileSync(join(root, 'store', 'snippet_json.cpp'), 'utf8');
  const written = [...writer.matchAll(/\{\s*\.name\s*=\s*"(\w+)"/g)].map((m) => m[1]);
  assert.ok(written.length > 0, 'the store\'s table of record members was not found');
  assert.deepEqual([...written].sort(), Object.keys(RECORD_FIELDS).sort());
  for (const [name, f] of Object.entries(RECORD_FIELDS)) {
    assert.deepEqual(Object.keys(f).sort(), ['card', 'favorites', 'search', 'sorts', 'tagged'], name);
  }
});

// The members of the state that `files` read, as `uiState.name` or by destructuring.
function stateReadBy(files) {
  const read = new Set();
  for (const file of files) {
    const source = readFileSync(join(src, file), 'utf8');
    for (const m of source.matchAll(/uiState\.(\w+)/g)) read.add(m[1]);
    for (const m of source.matchAll(/const \{([^}]+)\} = uiState/g)) {
      for (const name of m[1].split(',')) read.add(name.split(':')[0].trim());
    }
  }
  assert.ok(read.has('snippets'), 'the scan found none of the reads');
  return read;
}

const members = new Set(Object.keys(createUiState({ sortMode: 'manual', pinFavorites: true })));

test('every member of the state that the list\'s modules read is one of its inputs', () => {
  for (const name of stateReadBy(['list.js', 'shown.js', 'listwindow.js'])) {
    assert.ok(members.has(name), `${name} is no member of the state`);
    assert.ok(LIST_STATE.includes(name), `${name} is read by the list but is none of its inputs`);
  }
});

// The frame is left undrawn while its inputs hold: a member it reads that is not among them
// would show stale once only that member changed. Of the dialog it reads the type alone.
test('every member of the state that the window\'s frame reads is one of its inputs', () => {
  const shell = readFileSync(join(src, 'shell.js'), 'utf8');
  assert.deepEqual([...new Set(shell.match(/uiState\.modal\.?\w*/g))], ['uiState.modal.type']);
  for (const name of stateReadBy(['shell.js', 'recovery.js'])) {
    if (name === 'modal' || name === 'toasts') continue;  // the dialog's type; the toasts are drawn outside the frame
    assert.ok(members.has(name), `${name} is no member of the state`);
    assert.ok(FRAME_STATE.includes(name) || LIST_STATE.includes(name), `${name} is read by the frame but is none of its inputs`);
  }
});
