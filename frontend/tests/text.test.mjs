import { test } from 'node:test';
import assert from 'node:assert/strict';
import { errorMessage } from '../src/text.js';

test('errorMessage gives an error object its message and other values as text', () => {
  assert.equal(errorMessage(new Error('データファイルが壊れています')), 'データファイルが壊れています');
  assert.equal(errorMessage(new TypeError('x')), 'x');
  assert.equal(errorMessage('plain text'), 'plain text');
  assert.equal(errorMessage(404), '404');
});
