import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fakeStorage, useStorage } from './helpers.mjs';
import { PREFS_KEY, loadPrefs, savePrefs, createUiState, uiState } from '../src/state.js';

test('loadPrefs validates each stored member on its own', () => {
  const cases = [
    ['nothing stored', undefined, 'manual', true],
    ['empty text', '', 'manual', true],
    ['only sortMode', '{"sortMode":"recent"}', 'recent', true],
    ['both valid', '{"sortMode":"title","pinFavorites":false}', 'title', false],
    ['sortMode in other case', '{"sortMode":"Usage","pinFavorites":false}', 'manual', false],
    ['pinFavorites as text', '{"sortMode":"usage","pinFavorites":"false"}', 'usage', true],
    ['pinFavorites as number', '{"pinFavorites":0}', 'manual', true],
    ['not JSON', '{sortMode:', 'manual', true],
    ['JSON null', 'null', 'manual', true],
    ['JSON array', '["recent",false]', 'manual', true],
    ['JSON string', '"recent"', 'manual', true],
    ['unknown members ignored', '{"sortMode":"recent","pinFavorites":false,"x":1}', 'recent', false],
  ];
  for (const [name, stored, sortMode, pinFavorites] of cases) {
    useStorage(fakeStorage(stored === undefined ? {} : { [PREFS_KEY]: stored }));
    assert.deepEqual(loadPrefs(), { sortMode, pinFavorites, tag: '' }, name);
  }
});

test('loadPrefs gives the defaults when storage cannot be reached', () => {
  useStorage(null);
  assert.deepEqual(loadPrefs(), { sortMode: 'manual', pinFavorites: true, tag: '' });
});

test('savePrefs writes sortMode then pinFavorites under the one key', () => {
  const storage = fakeStorage({ other: 'kept' });
  useStorage(storage);
  savePrefs({ pinFavorites: false, sortMode: 'usage' });
  assert.equal(storage.items.get(PREFS_KEY), '{"sortMode":"usage","pinFavorites":false}');
  assert.equal(storage.items.get('other'), 'kept');
  assert.deepEqual(loadPrefs(), { sortMode: 'usage', pinFavorites: false, tag: '' });
  // The chosen tag is written only when there is one, so the text above stays as it was.
  savePrefs({ pinFavorites: false, sortMode: 'usage', tag: 'slack' });
  assert.equal(storage.items.get(PREFS_KEY), '{"sortMode":"usage","pinFavorites":false,"tag":"slack"}');
  assert.deepEqual(loadPrefs(), { sortMode: 'usage', pinFavorites: false, tag: 'slack' });
});

test('savePrefs swallows a refusing or missing storage', () => {
  useStorage(fakeStorage({}, { failWrites: true }));
  assert.doesNotThrow(() => savePrefs({ sortMode: 'title', pinFavorites: true }));
  useStorage(null);
  assert.doesNotThrow(() => savePrefs({ sortMode: 'title', pinFavorites: true }));
});

test('a new uiState starts with its fields in order and the preferences applied', () => {
  const state = createUiState({ sortMode: 'recent', pinFavorites: false });
  assert.deepEqual(Object.keys(state), [
    'snippets', 'filter', 'tag', 'search', 'sortMode', 'pinFavorites', 'dataFilePath', 'copiedId',
    'modal', 'toasts', 'nextToastId', 'draggingId', 'dragOverId', 'dragOverPos', 'addedId', 'loading',
    'recovery', 'recovering', 'conflicts', 'folderChoice', 'syncBusy', 'shellPrefs', 'shellAbilities', 'quick',
  ]);
  assert.equal(state.filter, 'all');
  assert.equal(state.search, '');
  assert.equal(state.sortMode, 'recent');
  assert.equal(state.pinFavorites, false);
  assert.deepEqual(state.modal, { type: 'none' });
  assert.equal(state.nextToastId, 1);
  assert.equal(state.loading, true);
  // The page's own state takes no member that is not declared with the others.
  assert.throws(() => {
    uiState.shellPrefsLoaded = true;
  }, TypeError);
});
