// Wires the page's events to the commands: every control names its command in `data-action`
// (and its snippet in `data-id`), the toolbar's and the editor's fields report their values,
// the window's keys are the shortcuts and the list's keyboard path, and the cards' drags are
// the reordering.
//
// Which module a command lives in. A command lives with the part of the page it opens or works
// in, whichever control gives it:
//   editor.js       the editor and the delete confirmation: opening, typing, saving, deleting;
//   quickaccess.js  the settings dialog and the native side (preferences, the window summoned);
//   reorder.js      a card moved by its buttons or dragged;
//   listkeys.js     the list's keyboard path (arrows, Enter, Escape on the cards and the search);
//   safety.js       the recovery panel, and the undo a notification offers;
//   startup.js      the load at start and the reload after a change made elsewhere;
//   commands.js     every other command: the rest of the cards', the toolbar's and the footer's
//                   (copy, favourite, filter, search, sort, export, the import and its chooser,
//                   open folder), and the list following its scroll.
// A step that a command of another part also needs is exported from its own module and called
// (a notification is notify.js's `showToast`), never copied. Every command changes the state
// through the store's `update`; this file only maps events to commands.
import { uiState } from './state.js';
import * as commands from './commands.js';
import * as editor from './editor.js';
import * as reorder from './reorder.js';
import * as safety from './safety.js';
import * as sync from './sync.js';
import { cycleTab, focusBehind, focusDialog } from './focus.js';
import { dragNear, stopDragScroll } from './autoscroll.js';
import { onListKey } from './listkeys.js';
import * as quick from './quickaccess.js';
import * as fillIn from './fillin.js';
import * as tagCommands from './tagcommands.js';
import { whenStale } from './listwindow.js';
import { latestUndo } from './notify.js';
import { CARD_SELECTOR } from './list.js';
import { flush } from './store.js';

// The page is drawn by the time a listener returns, whoever dispatched the event: the engine
// would draw it right after the listener anyway, and an event the page's own code dispatches
// (a focus moved, a click on an element) finds the page as its step left it.
const drawing = (listener) => (event) => {
  listener(event);
  flush();
};

const findSnippet = (id) => uiState.snippets.find((s) => s.id === id);

// Command name -> step, given the element that carries the command and its id.
// The asynchronous steps report their own failures and are not awaited.
const kCommands = {
  'open-create': (element) => editor.openCreate(element),
  'open-import': (element) => commands.openImportChooser(element),
  export: () => commands.exportSnippets(),
  filter: (element) => commands.setFilter(element.dataset.value),
  tag: (element) => commands.setTag(element.dataset.value),
  'rename-tag': (element) => tagCommands.askRenameTag(element.dataset.value, element),
  'delete-tag': (element) => tagCommands.deleteTag(element.dataset.value),
  'confirm-rename-tag': () => tagCommands.confirmRenameTag(),
  'remove-editor-tag': (element) => tagCommands.removeEditorTag(element.dataset.value),
  'show-all': () => commands.setFilter('all'),
  'clear-search': () => commands.clearSearch(),
  'clear-tag': () => commands.clearTag(),
  copy: (element, id) => id !== '' && fillIn.copyOrAsk(id, element),
  'fill-in-copy': () => fillIn.confirmFillIn(),
  favorite: (_, id) => id !== '' && commands.toggleFavorite(id),
  edit: (element, id) => {
    const record = findSnippet(id);
    if (record) editor.openEdit(record, element);
  },
  delete: (element, id) => {
    const record = findSnippet(id);
    if (record) editor.openDelete(record, element);
  },
  'move-up': (_, id) => id !== '' && reorder.moveSnippet(id, -1),
  'move-down': (_, id) => id !== '' && reorder.moveSnippet(id, +1),
  'close-modal': () => editor.closeModal(),
  'save-modal': () => editor.saveEditor(),
  'insert-placeholder': (element) => editor.insertPlaceholder(element.dataset.value),
  'confirm-delete': () => editor.confirmDelete(),
  'keep-editing': () => editor.keepEditing(),
  'discard-edit': () => editor.discardEdit(),
  'import-merge': () => commands.importSnippets('merge'),
  'import-replace': () => commands.importSnippets('replace'),
  'open-folder': () => commands.openFolder(),
  'open-settings': (element) => quick.openSettings(element),
  'open-shortcuts': (element) => commands.openShortcuts(element),
  'settings-capture-key': () => quick.startKeyCapture(),
  'settings-key-off': () => quick.turnKeyOff(),
  'toast-undo': (_, id) => commands.runToastUndo(Number(id)),
  'restore-backup': (_, id) => id !== '' && safety.restoreBackup(id),
  'confirm-restore-empty': () => safety.confirmRestoreEmpty(),
  'start-empty': () => safety.startEmpty(),
  'merge-conflict': (_, id) => id !== '' && sync.mergeConflict(id),
  'change-data-folder': () => sync.chooseDataFolder(),
  'folder-use': () => sync.answerFolderChoice('use'),
  'folder-merge': () => sync.answerFolderChoice('merge'),
  'folder-cancel': () => sync.answerFolderChoice('cancel'),
  'location-retry': () => sync.retryLocation(),
  'location-choose': () => sync.chooseDataFolder(),
  'location-default': () => sync.useDefaultLocation(),
  // Reached only from inside a dialog box: a click there that hits no control.
  'backdrop-close': () => {},
};

function onClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  // Only the backdrop itself closes a dialog; clicks inside the box bubble past it.
  if (target.dataset?.action === 'backdrop-close') {
    editor.dismissModal();
    return;
  }
  const element = target.closest('[data-action]');
  if (!element) return;
  if (element instanceof HTMLButtonElement && element.disabled) return;
  const action = element.dataset.action;
  // A double-click is one copy: its second click (detail 2, and 3 for a triple) is the same
  // gesture, not another use to count.
  if (action === 'copy' && event.detail > 1) return;
  const step = Object.hasOwn(kCommands, action) ? kCommands[action] : null;
  if (step) step(element, element.dataset.id ?? '');
}

// Typing is taken from the field as it is; what the page draws never writes it back while it
// matches, so the focus and the caret stay where the user has them.
const kFields = {
  'search-input': (el) => commands.setSearch(el.value),
  'snippet-title-input': (el) => editor.editField('title', el.value),
  'snippet-body-input': (el) => editor.editField('body', el.value),
  'snippet-tags-input': (el) => tagCommands.editTagDraft(el.value),
  'snippet-reading-input': (el) => tagCommands.editReading(el.value),
  'rename-tag-input': (el) => tagCommands.editRenameValue(el.value),
};
const kSwitches = {
  'sort-select': (el) => commands.setSortMode(el.value),
  'pin-favorites-check': (el) => commands.setPinFavorites(el.checked),
  'snippet-fav-input': (el) => editor.editField('favorite', el.checked),
  'settings-tray-check': (el) => quick.setCloseToTray(el.checked),
  'settings-placeholders-check': (el) => quick.setPlaceholders(el.checked),
  'after-copy-none': () => quick.setAfterCopy('none'),
  'after-copy-hide': () => quick.setAfterCopy('hide'),
  'after-copy-paste': () => quick.setAfterCopy('paste'),
  'key-opens-quick': () => quick.setKeyOpens('quick'),
  'key-opens-main': () => quick.setKeyOpens('main'),
  'settings-restore-check': (el) => quick.setRestoreClipboard(el.checked),
};

function onInput(event) {
  const el = event.target;
  if (!(el instanceof Element)) return;
  if (Object.hasOwn(kFields, el.id)) kFields[el.id](el);
  else if (el.dataset.fillIn !== undefined) fillIn.editFillIn(Number(el.dataset.fillIn), el.value);
}

function onChange(event) {
  const el = event.target;
  if (el instanceof Element && Object.hasOwn(kSwitches, el.id)) kSwitches[el.id](el);
}

// An input method that is composing owns Escape and Enter: they cancel or
// confirm the conversion, and must not close or save the editor underneath.
const composing = (event) => event.isComposing === true || event.keyCode === 229;

function onKeyDown(event) {
  if (composing(event)) return;
  // A key combination being chosen in the settings takes every key, Escape and Tab too.
  if (quick.onSettingsKey(event)) return;
  const type = uiState.modal.type;
  const withModifier = event.ctrlKey || event.metaKey;
  // The arrows, Enter and Escape of the list belong to the dialog while one is open.
  if (type === 'none' && onListKey(event)) return;
  // With a dialog open the keyboard stays in it: Tab goes round its controls, and a key
  // meant for a control behind it (Enter on the button that opened it) presses nothing.
  if (type !== 'none' && event.key === 'Tab' && !event.altKey && !withModifier) {
    cycleTab(event);
    return;
  }
  // Enter in the tag field adds the tag; while composing it never reaches here.
  if (event.target?.id === 'snippet-tags-input' && event.key === 'Enter' && !withModifier) {
    event.preventDefault();
    tagCommands.addEditorTag();
    return;
  }
  if (event.target?.id === 'rename-tag-input' && event.key === 'Enter' && !withModifier) {
    event.preventDefault();
    tagCommands.confirmRenameTag();
    return;
  }
  const behind = event.target !== document.body && focusBehind(event.target);
  if (type !== 'none' && !withModifier && (event.key === 'Enter' || event.key === ' ') && behind) {
    event.preventDefault();
    focusDialog();
    return;
  }
  if (type === 'edit' && (event.key === 'ArrowDown' || event.key === 'ArrowUp') && editor.walkInsertList(event)) return;
  if (type === 'fill-in' && event.key === 'Enter' && !withModifier && !event.shiftKey && !event.altKey
      && event.target instanceof Element && event.target.dataset.fillIn !== undefined) {
    event.preventDefault();
    fillIn.confirmFillIn();
    return;
  }
  if (event.key === 'Escape' && type !== 'none') {
    event.preventDefault();
    editor.dismissModal();
  } else if (withModifier && event.key === 'Enter' && type === 'edit') {
    event.preventDefault();
    // A question about discarding is answered first.
    if (!uiState.modal.asking) editor.saveEditor();
  } else if (withModifier && (event.key === 'k' || event.key === 'K') && type === 'none') {
    event.preventDefault();
    document.getElementById('search-input')?.focus();
  } else if (withModifier && (event.key === 'n' || event.key === 'N') && type === 'none' && !event.altKey) {
    event.preventDefault();
    if (!uiState.recovery) editor.openCreate(document.activeElement);
  } else if (withModifier && (event.key === 'z' || event.key === 'Z') && !event.shiftKey && !event.altKey &&
             type === 'none' && !isTextField(event.target)) {
    // The undo a notification offers; in a text field the field's own undo runs.
    const id = latestUndo();
    if (id !== null) {
      event.preventDefault();
      commands.runToastUndo(id);
    }
  } else if (type === 'edit' && event.key === 'Enter' && !withModifier && !event.altKey &&
             event.target instanceof Element && event.target.id === 'snippet-title-input') {
    // The title is one line: Enter goes on to the body, as a form's next field, and never saves.
    event.preventDefault();
    document.getElementById('snippet-body-input')?.focus();
  }
}

const kNotTyped = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file']);
function isTextField(el) {
  if (!(el instanceof Element)) return false;
  if (el instanceof HTMLTextAreaElement || el.isContentEditable) return true;
  return el instanceof HTMLInputElement && !kNotTyped.has(el.type);
}

const cardOf = (event) => (event.target instanceof Element ? event.target.closest(CARD_SELECTOR) : null);

// The card a dragenter has just entered. Engines send the enter of the new element before the
// leave of the old one, in the same task; a leave of the card just entered is a move between its
// own parts. Any later leave of it (out of the window, say) is a leave.
let entered = null;

function onDragStart(event) {
  const card = cardOf(event);
  if (!card || !reorder.startDrag(card.dataset.id)) return;
  if (event.dataTransfer) {
    event.dataTransfer.effectAllowed = 'move';
    event.dataTransfer.setData('text/plain', card.dataset.id);
  }
  // The end of the drag arrives at the element dragged, even where that has left the page
  // meanwhile (a redraw that no longer shows it).
  card.addEventListener(
    'dragend',
    drawing(() => {
      stopDragScroll();
      entered = null;
      reorder.endDrag();
    }),
    { once: true },
  );
}

// The card a drag over `event` is about. Elsewhere in the list's area (the gaps between cards,
// the padding round them) it is the nearest card, so a card let go between two lands there.
function dropCard(event) {
  const card = cardOf(event);
  if (card || !(event.target instanceof Element)) return card;
  const list = event.target.closest('#list-root')?.querySelector('.snippet-list');
  if (!list) return null;
  const cards = list.querySelectorAll(CARD_SELECTOR);
  // The drawn cards stand in the list's order: the first one whose bottom is below the pointer.
  let lo = 0;
  let hi = cards.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (cards[mid].getBoundingClientRect().bottom < event.clientY) lo = mid + 1;
    else hi = mid;
  }
  const below = cards[lo];
  const above = lo > 0 ? cards[lo - 1] : undefined;
  if (!below) return above ?? null;
  if (!above) return below;
  const fromAbove = event.clientY - above.getBoundingClientRect().bottom;
  return fromAbove <= below.getBoundingClientRect().top - event.clientY ? above : below;
}

// Both the enter and the over of a drag must accept it: where the element under the pointer
// changes, some engines send only the enter and take its answer as the drop's effect, so a
// drag ending right after one would drop nothing.
function onDragOver(event) {
  // The Linux window's engine sends the first enter of a drag at the client origin, over the
  // header, whatever the pointer's place, and nothing more until the pointer moves: read as a
  // pointer above the list, that scrolled the list to its top. A card dragged from the list is
  // never there, so such a report does not move the list.
  const placed = !(event.clientX === 0 && event.clientY === 0);
  if (uiState.draggingId !== null && placed) {
    const area = document.getElementById('list-root');
    if (area) dragNear(area, event.clientY);
  }
  const card = dropCard(event);
  if (event.type === 'dragenter') {
    entered = card;
    setTimeout(() => {
      if (entered === card) entered = null;
    }, 0);
  }
  if (!card || !reorder.takesDrop(card.dataset.id)) return;
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'move';
  const box = card.getBoundingClientRect();
  reorder.dragOver(card.dataset.id, event.clientY - box.top < box.height / 2 ? 'top' : 'bottom');
}

function onDragLeave(event) {
  const card = cardOf(event);
  const into = event.relatedTarget;
  if (!card || card === entered || (into instanceof Node && card.contains(into))) return;
  reorder.dragLeave(card.dataset.id);
}

function onDrop(event) {
  stopDragScroll();
  entered = null;
  const card = dropCard(event);
  if (!card) return;
  event.preventDefault();
  reorder.dropOn(card.dataset.id);
}

export function wireEvents(appRoot) {
  appRoot.addEventListener('click', drawing(onClick));
  appRoot.addEventListener('input', drawing(onInput));
  // The title's composition text before conversion becomes its reading.
  appRoot.addEventListener('compositionupdate', (event) => {
    if (event.target?.id === 'snippet-title-input') tagCommands.titleComposing(event.data);
  });
  appRoot.addEventListener(
    'compositionend',
    drawing((event) => {
      if (event.target?.id === 'snippet-title-input') tagCommands.titleComposed();
    }),
  );
  appRoot.addEventListener('change', drawing(onChange));
  appRoot.addEventListener('dragstart', drawing(onDragStart));
  appRoot.addEventListener('dragenter', drawing(onDragOver));
  appRoot.addEventListener('dragover', drawing(onDragOver));
  appRoot.addEventListener('dragleave', drawing(onDragLeave));
  appRoot.addEventListener('drop', drawing(onDrop));
  // Engines without the inert attribute can still hand the focus to the page behind a dialog.
  appRoot.addEventListener('focusin', (event) => {
    if (uiState.modal.type !== 'none' && focusBehind(event.target)) focusDialog();
  });
  // A long list draws the cards near the view; scrolling it, or a change of the window's size,
  // brings others near. Scroll events do not bubble, so the root hears them on the way down.
  appRoot.addEventListener(
    'scroll',
    (event) => {
      if (event.target instanceof Element && event.target.id === 'list-root') commands.followList(event.target);
    },
    { capture: true, passive: true },
  );
  const win = appRoot.ownerDocument.defaultView;
  win.addEventListener('resize', () => commands.followList(document.getElementById('list-root')));
  whenStale(() => commands.redrawList());
  win.addEventListener('keydown', drawing(onKeyDown));
}
