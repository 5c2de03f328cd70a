import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, errorMessage } from '../src/text.js';

test('escapeHtml replaces the five special characters, ampersand first', () => {
  const cases = [
    ['', ''],
    ['plain 日本語', 'plain 日本語'],
    [`<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
    // Not idempotent: an entity already in the text is escaped once more.
    ['&amp; &lt;', '&amp;amp; &amp;lt;'],
    ['<<>>', '&lt;&lt;&gt;&gt;'],
  ];
  for (const [input, want] of cases) assert.equal(escapeHtml(input), want, input);
});

test('escapeHtml output cannot open an element or leave an attribute', () => {
  const hostile = `"><img src=x onerror=alert(1)>'`;
  const out = escapeHtml(hostile);
  assert.doesNotMatch(out, /[<>"']/);
});

test('escapeHtml treats missing values as empty text and converts the rest', () => {
  assert.equal(escapeHtml(undefined), '');
  assert.equal(escapeHtml(null), '');
  assert.equal(escapeHtml(42), '42');
});

test('errorMessage gives an error object its message and other values as text', () => {
  assert.equal(errorMessage(new Error('データファイルが壊れています')), 'データファイルが壊れています');
  assert.equal(errorMessage(new TypeError('x')), 'x');
  assert.equal(errorMessage('plain text'), 'plain text');
  assert.equal(errorMessage(404), '404');
});
