import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { bootPage, drawn } from './helpers.mjs';
import { uiState } from '../src/state.js';
import { showToast } from '../src/commands.js';
import { setAppRoot } from '../src/shell.js';

const shown = () =>
  [...document.querySelectorAll('#toast-root > div')].map((el) => [el.className, el.textContent]);

test('each notification lives 2600 ms from its own start, oldest first', async () => {
  await bootPage();
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    showToast('最初');
    await drawn();
    assert.deepEqual(shown(), [['toast info', '最初']]);
    mock.timers.tick(1000);
    showToast('<b>二番目</b>', 'success');
    await drawn();
    assert.deepEqual(shown(), [['toast info', '最初'], ['toast success', '<b>二番目</b>']]);
    assert.equal(document.querySelector('#toast-root b'), null);

    mock.timers.tick(1599);
    await drawn();
    assert.equal(shown().length, 2);
    mock.timers.tick(1);
    await drawn();
    assert.deepEqual(shown(), [['toast success', '<b>二番目</b>']]);
    mock.timers.tick(999);
    await drawn();
    assert.equal(shown().length, 1);
    mock.timers.tick(1);
    await drawn();
    assert.deepEqual(shown(), []);
    assert.deepEqual(uiState.toasts, []);
  } finally {
    mock.timers.reset();
  }
});

test('ids keep counting up and a timer removes only its own entry', () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    const first = uiState.nextToastId;
    showToast('a', 'error');
    showToast('b', 'error');
    assert.deepEqual(uiState.toasts.map((t) => t.id), [first, first + 1]);
    assert.equal(uiState.nextToastId, first + 2);
    // Another entry taken out early must not shift which one each timer removes.
    uiState.toasts.shift();
    mock.timers.tick(2600);
    assert.deepEqual(uiState.toasts, []);
  } finally {
    mock.timers.reset();
  }
});

test('a notification before the page is drawn is kept for it, and breaks nothing', () => {
  setAppRoot(null);
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    assert.doesNotThrow(() => showToast('x'));
    assert.equal(uiState.toasts.at(-1).message, 'x');
  } finally {
    mock.timers.reset();
  }
});
