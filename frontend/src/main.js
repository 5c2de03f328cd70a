// Entry of the page's one script module; runs once, after the document is parsed.
import './state.js';
import { setAppRoot } from './shell.js';
import { startApp } from './startup.js';

setAppRoot(document.getElementById('app'));
startApp();
