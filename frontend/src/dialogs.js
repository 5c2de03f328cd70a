// The dialog root and the window's keyboard shortcuts. The dialog shown is
// whatever `uiState.modal` names; with type "none" the root is empty.
import { uiState } from './state.js';

export function renderModal() {
  const root = document.getElementById('modal-root');
  if (!root) return;
  // No dialog type beyond "none" is drawn yet.
  root.innerHTML = '';
}

export function closeModal() {
  uiState.modal = { type: 'none' };
  renderModal();
}

export function onWindowKeyDown(_event) {
  // No shortcut is bound yet.
}
