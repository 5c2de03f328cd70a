// Whether the focus is coming by the keyboard or by the pointer. The ring is drawn for focus
// the keyboard brings, and that includes focus the page itself moves on a key (↓ to a card,
// Tab round a dialog): some engines count only the focus the engine moved as keyboard focus,
// so the page keeps its own mark on the root element for the stylesheet to read.
//
// The mark lives outside the rendered tree (on <html>, which no redraw touches), like the focus
// itself: it is how the last input came, not state the page draws from.

const kModifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'OS', 'Super', 'Hyper']);

export const kKeyboardAttr = 'data-keyboard-focus';

export function watchModality(win) {
  const root = win.document.documentElement;
  // Capture, so that the mark is set before any handler moves the focus for this key. A lone
  // modifier is often held for a click (Ctrl+click) and says nothing of how the focus comes.
  win.addEventListener(
    'keydown',
    (event) => {
      if (!kModifierKeys.has(event.key)) root.setAttribute(kKeyboardAttr, '');
    },
    true,
  );
  const byPointer = () => root.removeAttribute(kKeyboardAttr);
  win.addEventListener('pointerdown', byPointer, true);
  win.addEventListener('mousedown', byPointer, true);
}
