// Entry of the page's one script module; runs once, after the document is parsed: the events
// go to the commands, and the page starts.
import { setAppRoot } from './shell.js';
import { wireEvents } from './events.js';
import { startApp } from './startup.js';
import { onChangeDone } from './bridge.js';
import { collectNotices } from './safety.js';
import { watchModality } from './modality.js';

const appRoot = document.getElementById('app');
setAppRoot(appRoot);
watchModality(window);
wireEvents(appRoot);
onChangeDone(collectNotices);
startApp();
