// Where the keyboard focus goes around the dialogs: into a dialog as it opens, round inside it
// while it is open, and back to the control that opened it once it closes.
// The page behind a dialog is also marked inert; the focus rules here hold where an engine
// does not know that attribute yet.

// The control that opened the dialog shown now.
let opener = null;

const kFocusable =
  'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

const isElement = (el) => el != null && typeof el === 'object' && el.nodeType === 1;

export function noteOpener(el) {
  if (isElement(el) && el.id !== 'modal-root' && !el.closest('#modal-root')) opener = el;
}

// The topmost box of the dialog root: a question asked over the editor stands above it.
export function activeDialog() {
  const boxes = document.querySelectorAll('#modal-root [role="dialog"], #modal-root [role="alertdialog"]');
  for (let i = boxes.length - 1; i >= 0; i -= 1) {
    if (!boxes[i].closest('[inert]')) return boxes[i];
  }
  return null;
}

// The box itself takes the focus, so that no control is pressed by the next key while Tab
// still starts from inside it.
export function focusDialog() {
  activeDialog()?.focus();
}

// A control taken out of the Tab order (tabindex -1, as in a group walked by its arrows) is
// passed over, as the engine's own Tab would.
function focusables(box) {
  return [...box.querySelectorAll(kFocusable)].filter(
    (el) => !el.closest('[hidden]') && el.getAttribute('tabindex') !== '-1',
  );
}

// Tab and Shift+Tab walk the controls of the top dialog (or of `box`) and wrap at its ends. The
// walk is the page's own in every engine, whatever the engine's settings for tabbing to buttons.
export function cycleTab(event, box = activeDialog()) {
  if (!box) return;
  const items = focusables(box);
  event.preventDefault();
  if (items.length === 0) {
    box.focus();
    return;
  }
  const at = items.indexOf(document.activeElement);
  let next;
  if (at < 0) next = event.shiftKey ? items.length - 1 : 0;
  else next = (at + (event.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// Whether the focus is somewhere behind the open dialog.
export function focusBehind(target) {
  const box = activeDialog();
  return box !== null && isElement(target) && !box.contains(target);
}

// After a dialog closes: the control that opened it, or the search box where that control
// has gone (a deleted card) or can no longer take the focus.
export function restoreFocus() {
  const el = opener;
  opener = null;
  if (isElement(el) && el.isConnected && !el.disabled && !el.closest('[inert]')) {
    el.focus();
    if (document.activeElement === el) return;
  }
  document.getElementById('search-input')?.focus();
}

// After a panel that held the focus was taken away (the recovery screen once its answer is in):
// the search box, rather than the page's body, from where the next Tab would start at random.
export function focusSearchIfLost() {
  const el = document.activeElement;
  if (el === null || el === document.body || !el.isConnected) document.getElementById('search-input')?.focus();
}
