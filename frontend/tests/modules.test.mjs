// The page's modules import one way: events to commands to views, and no import cycle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';

const src = join(import.meta.dirname, '..', 'src');
const graph = new Map(
  readdirSync(src)
    .filter((n) => n.endsWith('.js'))
    .map((name) => {
      const source = readFileSync(join(src, name), 'utf8');
      const deps = [...source.matchAll(/^import\s[^'"]*['"]\.\/([\w-]+\.js)['"]/gm)].map((m) => m[1]);
      return [name, deps];
    }),
);

test('no module of the page reaches itself through its imports', () => {
  const cycles = [];
  const walk = (name, path) => {
    if (path.includes(name)) {
      cycles.push([...path.slice(path.indexOf(name)), name].join(' -> '));
      return;
    }
    for (const dep of graph.get(name) ?? []) walk(dep, [...path, name]);
  };
  for (const name of graph.keys()) walk(name, []);
  assert.deepEqual(cycles, []);
});

test('the views import no command', () => {
  const commands = ['events.js', 'commands.js', 'editor.js', 'reorder.js', 'startup.js', 'main.js', 'quickaccess.js', 'store.js'];
  for (const view of ['shell.js', 'list.js', 'dialogs.js', 'toasts.js', 'icons.js', 'settings.js']) {
    const reached = new Set();
    const visit = (name) => {
      for (const dep of graph.get(name) ?? []) if (!reached.has(dep)) reached.add(dep) && visit(dep);
    };
    visit(view);
    assert.deepEqual([...reached].filter((n) => commands.includes(n)), [], view);
  }
});
