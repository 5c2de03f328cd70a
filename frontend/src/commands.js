// The one click dispatcher of the page: every control names its command in
// `data-action` (and its snippet in `data-id`); this finds and runs it.
import { uiState } from './state.js';
import { renderAll } from './shell.js';
import { closeModal } from './dialogs.js';

function setFilter(element) {
  uiState.filter = element.dataset.value || 'all';
  renderAll();
}

function showAll() {
  uiState.filter = 'all';
  renderAll();
}

function clearSearch() {
  uiState.search = '';
  renderAll();
  document.getElementById('search-input')?.focus();
}

// Command name -> step. Each step gets the element that carries the command and its id.
const kCommands = {
  filter: (element) => setFilter(element),
  'show-all': () => showAll(),
  'clear-search': () => clearSearch(),
};

export function onAppClick(event) {
  const target = event.target;
  if (!(target instanceof Element)) return;
  // Only the backdrop itself closes a dialog; clicks inside the box bubble past it.
  if (target.dataset?.action === 'backdrop-close') {
    closeModal();
    return;
  }
  const element = target.closest('[data-action]');
  if (!element) return;
  if (element instanceof HTMLButtonElement && element.disabled) return;
  const step = Object.hasOwn(kCommands, element.dataset.action) ? kCommands[element.dataset.action] : null;
  if (step) step(element, element.dataset.id ?? '');
}
