// The keyboard path between the search box and the cards: the arrows walk from the box down the
// shown cards and back, Enter copies the focused card, Escape on a card goes back to the box and
// in the box empties it and then leaves it; the arrows also switch the filter's tabs.
//
// Cards take the focus with tabindex -1, not a roving tabindex: Tab keeps walking the controls
// as it always has, and no "current card" has to be kept in the state and redrawn as it moves;
// the focused card is simply the one that has the focus.
import { uiState } from './state.js';
import * as commands from './commands.js';
import { copyOrAsk } from './fillin.js';
import { shownKeys } from './shown.js';
import { flush } from './store.js';
import { CARD_SELECTOR } from './list.js';

const searchBox = () => document.getElementById('search-input');

const isElement = (el) => el != null && typeof el === 'object' && el.nodeType === 1;
// The card element itself, not one of its buttons: those keep their own keys.
const isCard = (el) => isElement(el) && el.matches(CARD_SELECTOR);

// The focus ring needs room beyond the card's border, which the cards' scroll margin gives.
function focusCard(card) {
  card.focus({ preventScroll: true });
  card.scrollIntoView({ block: 'nearest' });
}

// A card keyed by id is kept across redraws, but a sort by use can move it when it is copied,
// and a moved element loses the focus: it is given back if nothing else took it meanwhile.
async function copyFocused(card) {
  const id = card.dataset.id ?? '';
  if (id === '') return;
  await copyOrAsk(id, card);
  const now = document.activeElement;
  if (now !== null && now !== document.body) return;
  const again = commands.revealCard(id);
  if (again) focusCard(again);
}

// The walk follows the shown list, not the cards drawn: a long list draws only those near the
// view (and the focused one wherever it is), and the next card is drawn once it is reached.
function arrow(target, step) {
  const keys = shownKeys();
  const focusAt = (i) => {
    const card = commands.revealCard(keys[i]);
    if (card) focusCard(card);
  };
  if (target === searchBox()) {
    if (step < 0 || keys.length === 0) return false;
    focusAt(0);
    return true;
  }
  if (!isCard(target)) return false;
  const at = keys.indexOf(target.dataset.id);
  if (at < 0) return false;
  const next = at + step;
  if (next < 0) searchBox()?.focus();
  else if (next < keys.length) focusAt(next);
  // Below the last card the focus stays where it is, and the list does not scroll either.
  return true;
}

// On a card, back to the search box with its text as it was, to type on or go down again.
function escape(target) {
  if (isCard(target)) {
    searchBox()?.focus();
    return true;
  }
  if (target !== searchBox()) return false;
  if (uiState.search !== '' || target.value !== '') commands.clearSearch();
  else target.blur();
  return true;
}

// The filter's tabs: the arrows go round them and Home and End to either end, each showing its
// list at once (a switch costs nothing to undo).
function filterTabKey(target, key) {
  if (!isElement(target) || !target.matches('.segmented [role="tab"]')) return false;
  const tabs = [...target.closest('.segmented').querySelectorAll('[role="tab"]')];
  const at = tabs.indexOf(target);
  let next;
  if (key === 'Home') next = 0;
  else if (key === 'End') next = tabs.length - 1;
  else next = (at + (key === 'ArrowRight' ? 1 : -1) + tabs.length) % tabs.length;
  const value = tabs[next].dataset.value;
  commands.setFilter(value);
  flush();
  document.getElementById(`tab-${value}`)?.focus();
  return true;
}

// Handles the key when it is one of this path's; says whether it did. The caller has already
// let an input method's keys and every open dialog's keys go first.
export function onListKey(event) {
  if (event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return false;
  const target = event.target;
  let handled = false;
  switch (event.key) {
    case 'ArrowDown':
      handled = arrow(target, +1);
      break;
    case 'ArrowUp':
      handled = arrow(target, -1);
      break;
    case 'Enter':
      // A held Enter repeats, and each repeat would be another copy and another count.
      if (isCard(target) && !event.repeat) copyFocused(target);
      handled = isCard(target);
      break;
    case 'Escape':
      handled = escape(target);
      break;
    case 'ArrowLeft':
    case 'ArrowRight':
    case 'Home':
    case 'End':
      handled = filterTabKey(target, event.key);
      break;
    default:
      break;
  }
  if (handled) event.preventDefault();
  return handled;
}
