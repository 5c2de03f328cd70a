// The quick pick: the page as the small window on the global key draws it. A search box, up to
// nine numbered results in the quick pick's order, and keys to copy one without the mouse.
// Copies go through the service's CopySnippet like every other copy; a result with fill-in fields
// asks for their values in the same small window first, and copies through CopySnippetWithValues.
// What follows a copy (closing the window, the paste) is the shell's.
import { html, render } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { uiState, loadShellPrefs } from './state.js';
import { errorMessage } from './text.js';
import { setRenderer, update, flush } from './store.js';
import { icons } from './icons.js';
import { quickRank } from './quickrank.js';
import { expectRecord, replaceRecord } from './records.js';
import * as bridge from './bridge.js';
import { fillInLabels } from './placeholders.js';
import { copyWithValues, fillInForm, focusFirstField, previewPieces } from './fillin.js';
import { FILL_IN_CANCEL, FILL_IN_COPY, FILL_IN_TITLE, fillInFields, fillInPreview } from './fillinview.js';
import { cycleTab } from './focus.js';

export const QUICK_PICK_HASH = '#quick';
const kBodyStart = 80;

// A placeholder the service fills at copy time: one of its names in single braces. Doubled
// braces are the name's own text, and any other word in braces is no placeholder.
const kPlaceholder =
  /(?<!\{)\{(?:(?:日付|date)(?:[+-]\d+|:[^{}\n]+)?|和暦|era|曜日|weekday|時刻|time|クリップボード|clipboard|(?:入力|input):[^{}\n]+|カーソル|cursor)\}(?!\})/;
export const holdsPlaceholders = (body) => typeof body === 'string' && kPlaceholder.test(body);

const str = (v) => (typeof v === 'string' ? v : '');
const bodyStart = (body) => str(body).slice(0, kBodyStart * 2).replace(/\s+/g, ' ').trim().slice(0, kBodyStart);

// The results as drawn: worked out again only when the list or the box changed.
let shownFor = { snippets: null, query: null, results: [] };
export function quickResults() {
  const { snippets } = uiState;
  const { query } = uiState.quick;
  if (shownFor.snippets !== snippets || shownFor.query !== query) {
    shownFor = { snippets, query, results: quickRank(snippets, query) };
  }
  return shownFor.results;
}

const itemId = (i) => `qp-item-${i}`;

function resultView(s, i, marked) {
  const on = i === marked;
  const filled = holdsPlaceholders(s.body);
  return html`<li role="option" id=${itemId(i)} class=${on ? 'qp-item marked' : 'qp-item'} data-index=${i}
      aria-selected=${on ? 'true' : 'false'} tabindex=${on ? '0' : '-1'}
    ><span class="qp-num" aria-hidden="true">${i + 1}</span
    ><span class="qp-texts"
      ><span class="qp-title">${str(s.title)}${filled
        ? html`<span class="qp-mark" title="差し込みあり" aria-label="差し込みあり">{…}</span>`
        : ''}</span
      ><span class="qp-body">${bodyStart(s.body)}</span></span
    ></li>`;
}

function listView(results, marked) {
  if (uiState.loading) return html`<p class="qp-empty">読み込み中...</p>`;
  if (results.length === 0) {
    // Each says what to do next: there is nothing here to pick from either way.
    const none =
      uiState.snippets.length === 0
        ? ['定型文がまだありません', 'メインウィンドウの「新規追加」から登録できます']
        : ['見つかりませんでした', '別のキーワードで検索してください'];
    return html`<p class="qp-empty">${none[0]}<br><span class="qp-empty-hint">${none[1]}</span></p>`;
  }
  return html`<ol id="qp-results" class="qp-results" role="listbox" aria-label="候補"
    >${repeat(results, (s, i) => `${str(s.id)}\0${i}`, (s, i) => resultView(s, i, marked))}</ol>`;
}

// The fields of the result chosen, drawn over the results, which stay as they were underneath
// (the box keeps its text, the list its mark) for the way back.
function formView(f) {
  return html`<div class="qp-fill" role="group" aria-labelledby="qp-fill-title"
    ><h2 class="qp-fill-title" id="qp-fill-title">${FILL_IN_TITLE}</h2
    >${fillInFields(f)}${fillInPreview(f)}<div class="qp-fill-buttons"
      ><button type="button" class="btn btn-secondary" data-action="qp-fill-back">${FILL_IN_CANCEL}</button
      ><button type="button" class="btn btn-primary" data-action="qp-fill-copy" ?disabled=${f.sending === true}
        >${FILL_IN_COPY}</button></div
  ></div>`;
}

const kResultKeys = '↑↓ 選ぶ ・ Enter コピー ・ Alt+1〜9 ・ Esc 閉じる';
const kFormKeys = 'Enter コピー ・ Tab 次の欄 ・ Esc 戻る';

let root = null;

export function renderQuickPick() {
  const results = quickResults();
  const { marked, message, fill } = uiState.quick;
  const active = results.length > 0 ? itemId(marked) : '';
  const asking = fill !== null;
  render(
    html`<div class="qp">
      <div class="qp-search" ?hidden=${asking}>
        <span class="qp-icon" aria-hidden="true">${icons.search}</span>
        <input id="qp-input" class="qp-input" type="text" autocomplete="off" spellcheck="false"
          role="combobox" aria-expanded=${results.length > 0 ? 'true' : 'false'} aria-controls="qp-results"
          aria-activedescendant=${active} aria-label="定型文を検索" placeholder="キーワードで検索...">
      </div>
      <div class="qp-list" ?hidden=${asking}>${listView(results, marked)}</div>
      ${asking ? formView(fill) : ''}
      <p class="qp-foot" role="status">${message === ''
        ? html`<span class="qp-keys">${asking ? kFormKeys : kResultKeys}</span>`
        : message}</p>
    </div>`,
    root,
  );
}

function setQuick(fields) {
  update((s) => {
    s.quick = { ...s.quick, ...fields };
  });
}

let copying = false;

// Copies result `index` (0 based) through the service, or asks for its fill-in values first;
// one copy at a time.
export async function copyResult(index) {
  const s = quickResults()[index];
  if (s === undefined || copying) return;
  const labels = uiState.shellPrefs.placeholders === false ? [] : fillInLabels(s.body);
  if (labels.length > 0) {
    openForm(s, labels, index);
    return;
  }
  copying = true;
  try {
    const updated = expectRecord(await bridge.CopySnippet(s.id));
    update((st) => {
      st.snippets = replaceRecord(st.snippets, updated);
      st.quick = { ...st.quick, message: `「${str(updated.title)}」をコピーしました` };
    });
    // Whatever the preference after a copy says, the quick pick has done its work.
    close();
  } catch (err) {
    setQuick({ message: `コピーに失敗しました: ${errorMessage(err)}` });
  } finally {
    copying = false;
  }
}

// Where the focus was when the form opened (the box, or a result reached by Tab), to go back to;
// and a count of the forms opened, so that a preview answered late lands only on its own.
let formOpener = null;
let formsOpened = 0;

// The result asked for takes the mark (Alt+N and a click pick one other than the marked), so
// that Escape comes back to it and Enter there copies it, not the one marked before.
async function openForm(record, labels, index) {
  formOpener = document.activeElement;
  const mine = ++formsOpened;
  setQuick({ fill: fillInForm(record, labels), message: '', marked: index });
  flush();
  focusFirstField();
  const pieces = await previewPieces(String(record.body ?? ''));
  // Only for the form it was asked for, still open, with the values typed meanwhile.
  const now = uiState.quick.fill;
  if (pieces !== null && now !== null && mine === formsOpened) setQuick({ fill: { ...now, pieces } });
}

// The results again, as they were left, with the focus where it was.
function backToResults(fields = {}) {
  setQuick({ ...fields, fill: null });
  flush();
  const el = formOpener;
  formOpener = null;
  if (el?.isConnected && el.closest?.('.qp')) el.focus();
  if (document.activeElement !== el) input()?.focus();
}

function editField(index, value) {
  const f = uiState.quick.fill;
  if (f === null || !(index >= 0 && index < f.values.length)) return;
  setQuick({ fill: { ...f, values: f.values.map((v, i) => (i === index ? value : v)) } });
}

async function copyForm() {
  const f = uiState.quick.fill;
  if (f === null || f.sending || copying) return;
  copying = true;
  setQuick({ fill: { ...f, sending: true } });
  try {
    const updated = await copyWithValues(f);
    update((st) => {
      st.snippets = replaceRecord(st.snippets, updated);
    });
    backToResults({ message: `「${str(updated.title)}」をコピーしました` });
    close();
  } catch (err) {
    // The form stays with what was typed, saying why.
    const now = uiState.quick.fill;
    if (now !== null && now.id === f.id) {
      setQuick({ fill: { ...now, sending: false, error: `コピーに失敗しました: ${errorMessage(err)}` } });
    }
  } finally {
    copying = false;
  }
}

// The form's keys: Tab and Shift+Tab go round its controls, Enter in a field copies, Escape goes
// back to the results (and a second Escape closes the window there).
function onFormKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === 'Tab') {
    cycleTab(event, document.querySelector('.qp-fill'));
  } else if (event.key === 'Escape') {
    event.preventDefault();
    backToResults();
  } else if (event.key === 'Enter' && !event.shiftKey && event.target?.dataset?.fillIn !== undefined) {
    event.preventDefault();
    copyForm();
  }
}

// Asks the shell to put the small window away (it answers the document's close); a browser tab
// that the page did not open ignores it.
function close() {
  globalThis.window?.close();
}

// Hidden and shown again by the shell: every showing starts afresh.
function onVisibility() {
  if (document.visibilityState === 'visible') summonQuickPick();
}

const composing = (event) => event.isComposing === true || event.keyCode === 229;
const input = () => document.getElementById('qp-input');

// The digit 1 to 9 of a key, from where it lies on the keyboard (Alt changes what some layouts
// type), or 0.
function digitOf(event) {
  const m = /^(?:Digit|Numpad)([1-9])$/.exec(event.code ?? '') ?? /^([1-9])$/.exec(event.key ?? '');
  return m === null ? 0 : Number(m[1]);
}

function moveMark(by) {
  const n = quickResults().length;
  if (n === 0) return;
  const marked = (uiState.quick.marked + by + n) % n;
  setQuick({ marked });
  // The focus follows the mark while it is in the list, for those who came there by Tab.
  if (document.activeElement?.closest?.('#qp-results')) {
    flush();
    document.getElementById(itemId(marked))?.focus();
  }
}

export function onQuickKey(event) {
  // An input method that is composing owns every key: arrows pick its candidates, Enter
  // confirms, Escape cancels the conversion, never the window.
  if (composing(event)) return;
  if (uiState.quick.fill !== null) {
    onFormKey(event);
    return;
  }
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  const digit = digitOf(event);
  if (digit !== 0 && event.altKey && !event.ctrlKey && !event.metaKey) {
    event.preventDefault();
    copyResult(digit - 1);
    return;
  }
  if (digit !== 0 && plain && !event.shiftKey && event.target === input() && input().value === '') {
    event.preventDefault();
    copyResult(digit - 1);
    return;
  }
  if (!plain) return;
  switch (event.key) {
    case 'ArrowDown':
    case 'ArrowUp':
      event.preventDefault();
      moveMark(event.key === 'ArrowDown' ? 1 : -1);
      return;
    case 'Enter': {
      event.preventDefault();
      const item = event.target?.closest?.('.qp-item');
      copyResult(item ? Number(item.dataset.index) : uiState.quick.marked);
      return;
    }
    case 'Escape':
      event.preventDefault();
      close();
      return;
    default:
  }
}

function onInput(event) {
  if (event.target?.dataset?.fillIn !== undefined) {
    editField(Number(event.target.dataset.fillIn), event.target.value);
    return;
  }
  if (event.target !== input()) return;
  setQuick({ query: event.target.value, marked: 0, message: '' });
}

function onClick(event) {
  const action = event.target?.closest?.('[data-action]')?.dataset.action;
  if (action === 'qp-fill-back') backToResults();
  else if (action === 'qp-fill-copy') copyForm();
  if (action !== undefined) return;
  const item = event.target?.closest?.('.qp-item');
  if (item) copyResult(Number(item.dataset.index));
}

async function loadList() {
  try {
    const list = await bridge.ListSnippets();
    update((s) => {
      s.snippets = Array.isArray(list) ? list.filter((r) => r !== null && typeof r === 'object') : [];
    });
  } catch (err) {
    setQuick({ message: `データの読み込みに失敗しました: ${errorMessage(err)}` });
  }
  update((s) => {
    s.loading = false;
  });
}

// Shown again: a fresh box with the focus, the best results marked from the top.
export function summonQuickPick() {
  const box = input();
  if (box) box.value = '';
  formOpener = null;
  // The preferences are the main window's: read again in case they changed since the last showing.
  update((s) => {
    s.shellPrefs = loadShellPrefs();
    s.quick = { ...s.quick, query: '', marked: 0, message: '', fill: null };
  });
  flush();
  box?.focus();
  loadList();
}

export function startQuickPick(element) {
  root = element;
  document.documentElement.classList.add('quick-pick');
  setRenderer(renderQuickPick);
  update();
  flush();
  const win = globalThis.window;
  win.addEventListener('keydown', onQuickKey);
  root.addEventListener('input', onInput);
  root.addEventListener('click', onClick);
  // The list is read afresh at every showing, so this page asks for no news: the window's news
  // goes to whichever page holds a question, and the main window's must not miss any.
  win.addEventListener(bridge.SUMMON_EVENT, summonQuickPick);
  document.addEventListener('visibilitychange', onVisibility);
  input()?.focus();
  loadList();
}
