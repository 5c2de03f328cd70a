// The fill-in dialog: a copy of a body with fill-in fields asks for their values first, once
// per label in the order they first appear, offering the values used last. Enter copies, Escape
// closes with nothing copied or counted. The values used last outlive a page load.
import { uiState } from './state.js';
import { errorMessage } from './text.js';
import { flush, update } from './store.js';
import * as bridge from './bridge.js';
import { expectRecord } from './records.js';
import { copySnippet, noteCopied, showToast } from './commands.js';
import { focusDialog, noteOpener, restoreFocus } from './focus.js';
import { fillInLabels, placeholderPieces } from './placeholders.js';
import { CARD_SELECTOR } from './list.js';

export const LAST_VALUES_KEY = 'orvask:fill-ins:v1';

// label -> the value used last; anything unreadable is no memory at all.
export function loadLastValues() {
  try {
    const stored = JSON.parse(globalThis.localStorage.getItem(LAST_VALUES_KEY) ?? '{}');
    if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return {};
    return Object.fromEntries(Object.entries(stored).filter(([, v]) => typeof v === 'string'));
  } catch {
    return {};
  }
}

function saveLastValues(values) {
  try {
    globalThis.localStorage.setItem(LAST_VALUES_KEY, JSON.stringify({ ...loadLastValues(), ...values }));
  } catch {
    // A storage that refuses: the values are simply not offered next time.
  }
}

const fieldId = (index) => `fill-in-${index}`;

// A form asking for `labels` of `record`, each field holding the value used last for its label.
export function fillInForm(record, labels) {
  const last = loadLastValues();
  return {
    id: record.id,
    title: String(record.title ?? ''),
    labels,
    // Own values only: a label such as "constructor" would otherwise find the object's own.
    values: labels.map((l) => (Object.hasOwn(last, l) ? last[l] : '')),
    error: '',
    sending: false,
    // What a copy would paste, in pieces, once the service has answered (see previewPieces).
    pieces: null,
  };
}

// The body as a copy would paste it now, cut at its fill-in fields: texts the service expanded,
// between {label} pieces where the values go, so that a preview follows the typing without asking
// again. The body is cut only between placeholders, so each part expands as it would in the whole.
// null when the service does not answer: no preview rather than a wrong one.
export async function previewPieces(body) {
  const parts = [''];
  let at = 0;
  for (const p of placeholderPieces(body)) {
    if (p.kind === 'input') parts.push({ label: p.label }, '');
    else parts[parts.length - 1] += body.slice(at, at + p.length);
    at += p.length;
  }
  try {
    return await Promise.all(parts.map((part) => (typeof part === 'string' && part.includes('{')
      ? bridge.PreviewPlaceholders(part).then((text) => (typeof text === 'string' ? text : Promise.reject()))
      : part)));
  } catch {
    return null;
  }
}

// The first field, its offered value selected, so that typing replaces it.
export function focusFirstField() {
  const first = document.getElementById(fieldId(0));
  first?.focus();
  first?.select?.();
}

// Copies `form`'s record with its values through the service (the answer: the record as
// counted); the values are offered again next time only once they were copied.
export async function copyWithValues(form) {
  const values = Object.fromEntries(form.labels.map((l, i) => [l, form.values[i]]));
  const updated = expectRecord(await bridge.CopySnippetWithValues(form.id, values));
  saveLastValues(values);
  return updated;
}

// A card's copy: straight to the service, or through the dialog where the body asks for values.
export function copyOrAsk(id, from) {
  const record = uiState.snippets.find((s) => s.id === id);
  const labels = uiState.shellPrefs.placeholders === false || !record ? [] : fillInLabels(record.body);
  if (labels.length === 0) return copySnippet(id);
  // The card's text area takes no focus; its card does, and gets it back.
  openFillIn(record, labels, from?.closest?.(CARD_SELECTOR) ?? from);
  return undefined;
}

function openFillIn(record, labels, from) {
  noteOpener(from ?? document.activeElement);
  update((s) => {
    s.modal = { type: 'fill-in', ...fillInForm(record, labels) };
  });
  flush();
  focusFirstField();
}

// The shell brought the window up for a copy from elsewhere (the tray) that needs values.
// A dialog already open (an editor with unsaved text) is never replaced: the user is told.
export function askFromShell(id) {
  const record = uiState.snippets.find((s) => s.id === id);
  if (!record) return;
  const labels = fillInLabels(record.body);
  if (labels.length === 0) return;
  if (uiState.modal.type !== 'none') {
    showToast(`「${record.title}」は入力が必要です。いまのダイアログを閉じてからコピーしてください`, 'error');
    focusDialog();
    return;
  }
  openFillIn(record, labels, document.getElementById('search-input'));
}

export function editFillIn(index, value) {
  const m = uiState.modal;
  if (m.type !== 'fill-in' || !(index >= 0 && index < m.values.length)) return;
  update(() => {
    m.values = m.values.map((v, i) => (i === index ? value : v));
  });
}

export async function confirmFillIn() {
  const m = uiState.modal;
  if (m.type !== 'fill-in' || m.sending) return;
  update(() => {
    m.sending = true;
  });
  let updated;
  try {
    updated = await copyWithValues(m);
  } catch (err) {
    // The dialog stays with what was typed, saying why.
    if (uiState.modal === m) {
      update(() => {
        m.sending = false;
        m.error = `コピーに失敗しました: ${errorMessage(err)}`;
      });
    }
    return;
  }
  if (uiState.modal === m) {
    update((s) => {
      s.modal = { type: 'none' };
    });
    flush();
    restoreFocus();
  }
  noteCopied(updated, m.id);
}

// Shell news: "fill-in:<id>" names the record whose copy waits for its values.
export function wireFillIn() {
  globalThis.window?.addEventListener(bridge.FILL_IN_EVENT, (event) => askFromShell(event.detail));
}
