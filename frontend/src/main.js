// Entry of the page's one script module; runs once, after the document is parsed: the events
// go to the commands, and the page starts.
import { setAppRoot } from './shell.js';
import { wireEvents } from './events.js';
import { startApp, reloadSnippets } from './startup.js';
import { onCallFailed, onNotices } from './bridge.js';
import { showNotices } from './safety.js';
import { QUICK_PICK_HASH, startQuickPick } from './quickpick.js';
import { wireFillIn } from './fillin.js';
import { watchModality } from './modality.js';

const appRoot = document.getElementById('app');
// The same document serves the small window of the quick pick, which asks for it by its hash.
if (globalThis.location?.hash === QUICK_PICK_HASH) {
  startQuickPick(appRoot);
} else {
  setAppRoot(appRoot);
  watchModality(window);
  wireEvents(appRoot);
  wireFillIn();
  onNotices(showNotices);
  onCallFailed(reloadSnippets);
  startApp();
}
