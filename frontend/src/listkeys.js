// The keyboard path between the search box and the cards: the arrows walk from the box down the
// shown cards and back, Enter copies the focused card, Escape empties the box and then leaves it.
//
// Cards take the focus with tabindex -1, not a roving tabindex: Tab keeps walking the controls
// as it always has, and no "current card" has to be kept in the state and redrawn as it moves;
// the focused card is simply the one that has the focus.
import { uiState } from './state.js';
import * as commands from './commands.js';
import { copyOrAsk } from './fillin.js';
import { shownKeys } from './shown.js';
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

function escape(target) {
  if (target !== searchBox()) return false;
  if (uiState.search !== '' || target.value !== '') commands.clearSearch();
  else target.blur();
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
    default:
      break;
  }
  if (handled) event.preventDefault();
  return handled;
}
