// The editor's preview: what a copy of the body being typed would paste now, asked of the
// service (which fills placeholders in for every copy) a moment after the typing pauses.
import { uiState } from './state.js';
import { update } from './store.js';
import * as bridge from './bridge.js';
import { placeholderPieces } from './placeholders.js';

// Typing faster than this asks once, for the latest text.
export const PREVIEW_DELAY_MS = 120;

let timer = null;
let asked = 0;

export const hasPlaceholders = (body) =>
  uiState.shellPrefs.placeholders !== false && placeholderPieces(body).some((p) => p.kind !== undefined);

// Brings `modal.preview` to the editor's body: null where the body has no placeholder (the
// preview would only repeat it), else the service's answer once it comes.
export function refreshPreview() {
  const m = uiState.modal;
  if (m.type !== 'edit') return;
  const body = String(m.body ?? '');
  clearTimeout(timer);
  if (!hasPlaceholders(body)) {
    asked += 1; // an answer still on its way is for an older text
    if (m.preview != null) {
      update(() => {
        m.preview = null;
      });
    }
    return;
  }
  timer = setTimeout(async () => {
    const mine = ++asked;
    let text = null;
    try {
      text = await bridge.PreviewPlaceholders(body);
    } catch {
      // No preview rather than a wrong one; the copy itself reports its own failure.
    }
    if (mine !== asked || uiState.modal !== m || m.body !== body) return;
    update(() => {
      m.preview = typeof text === 'string' ? text : null;
    });
  }, PREVIEW_DELAY_MS);
}
