import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { readCsp, metaCsp } from '../build.mjs';

const frontend = join(import.meta.dirname, '..');
const html = readFileSync(join(frontend, 'index.html'), 'utf8');

test('the document loads one stylesheet and one module script, and nothing inline', () => {
  assert.match(html, /^<!doctype html>\n<html lang="ja">/);
  assert.match(html, /<meta charset="UTF-8">/);
  assert.match(html, /<meta name="viewport" content="width=device-width, initial-scale=1.0">/);
  assert.match(html, /<title>Orvask<\/title>/);
  assert.deepEqual(html.match(/<link [^>]*>/g), ['<link rel="stylesheet" href="/assets/app.css">']);
  assert.deepEqual(html.match(/<script[^>]*>[^<]*<\/script>/g), ['<script type="module" src="/assets/app.js"></script>']);
  assert.doesNotMatch(html, /<style|style=/);
  assert.match(html, /<body>\s*<div id="app"><\/div>\s*<\/body>/);
});

test('the meta policy is csp.txt word for word and allows only the page\'s own files', async () => {
  const csp = await readCsp();
  assert.equal(metaCsp(html), csp);
  assert.equal(readFileSync(join(frontend, 'csp.txt'), 'utf8'), csp + '\n');
  const directives = Object.fromEntries(csp.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]));
  assert.deepEqual(directives['default-src'], ["'none'"]);
  assert.deepEqual(directives['script-src'], ["'self'"]);
  assert.deepEqual(directives['style-src'], ["'self'"]);
  assert.doesNotMatch(csp, /unsafe-|data:|\*/);
});

test('no markup template carries an inline style or handler, which the policy would block', () => {
  for (const name of readdirSync(join(frontend, 'src')).filter((n) => n.endsWith('.js'))) {
    const source = readFileSync(join(frontend, 'src', name), 'utf8');
    assert.doesNotMatch(source, /\sstyle=|\son[a-z]+=/, name);
  }
});
