// The window's skeleton, the full redraw from `uiState`, and the toolbar's own handlers.
import { uiState, savePrefs } from './state.js';
import { icons } from './icons.js';
import { drawList } from './list.js';
import { renderToasts } from './toasts.js';
import { onAppClick } from './commands.js';
import { renderModal, onWindowKeyDown } from './dialogs.js';
import { bindDragAndDrop } from './reorder.js';

let appRoot = null;

// The `app` element, looked up once when the page starts.
export function setAppRoot(element) {
  appRoot = element;
}

export function getAppRoot() {
  return appRoot;
}

const byId = (id) => document.getElementById(id);

const kSkeleton =
  '<div class="app-shell">' +
  '<header class="app-header">' +
  '<div class="brand">' +
  `<div class="brand-icon">${icons.brand}</div>` +
  '<div>' +
  '<div class="brand-title-row"><h1 class="brand-title">Orvask</h1><span class="count-pill" id="total-count-pill">0件</span></div>' +
  '<p class="brand-subtitle">クリックひとつでチャット用定型文をクリップボードへコピー</p>' +
  '</div>' +
  '</div>' +
  '<div class="header-actions">' +
  `<button type="button" class="btn btn-secondary" data-action="open-import" title="JSONファイルからインポート">${icons.upload}インポート</button>` +
  `<button type="button" class="btn btn-secondary" data-action="export" title="JSONファイルへエクスポート">${icons.download}エクスポート</button>` +
  `<button type="button" class="btn btn-primary" data-action="open-create">${icons.plus}新規追加</button>` +
  '</div>' +
  '</header>' +
  '<div class="toolbar">' +
  '<div class="toolbar-left">' +
  '<div class="segmented" role="tablist">' +
  '<button type="button" class="segmented-btn" id="tab-all" data-action="filter" data-value="all">すべて<span class="segmented-count" id="count-all">0</span></button>' +
  '<button type="button" class="segmented-btn" id="tab-favorites" data-action="filter" data-value="favorites">お気に入り<span class="segmented-count" id="count-fav">0</span></button>' +
  '</div>' +
  '<label class="sort-control"><span>並び順</span>' +
  '<select id="sort-select" class="sort-select">' +
  '<option value="manual">手動順</option>' +
  '<option value="usage">使用頻度順</option>' +
  '<option value="recent">最近使用順</option>' +
  '<option value="title">タイトル順</option>' +
  '</select></label>' +
  '<label class="pin-toggle" id="pin-toggle-label"><input type="checkbox" id="pin-favorites-check"><span>お気に入りを上部固定</span></label>' +
  '</div>' +
  '<div class="toolbar-right">' +
  '<div class="search-box">' +
  `<span class="search-icon">${icons.search}</span>` +
  '<input type="text" id="search-input" class="search-input" placeholder="キーワードで絞り込み..." autocomplete="off" spellcheck="false">' +
  `<button type="button" id="search-clear-btn" class="search-clear" data-action="clear-search" title="クリア" hidden>${icons.close}</button>` +
  '</div>' +
  '</div>' +
  '</div>' +
  '<main class="main-content" id="list-root"></main>' +
  '<footer class="app-footer">' +
  '<div class="footer-path"><span>保存先:</span><span class="footer-path-text" id="footer-path-text">読み込み中...</span></div>' +
  `<button type="button" class="link-btn" data-action="open-folder">${icons.folder}保存フォルダを開く</button>` +
  '</footer>' +
  '</div>' +
  '<div id="modal-root"></div>' +
  '<div id="toast-root" class="toast-container"></div>';

// Writes the skeleton into the root once per page load, then installs the handlers.
export function renderShell() {
  appRoot.innerHTML = kSkeleton;
  bindEvents();
}

function onSortChange(event) {
  uiState.sortMode = event.target.value;
  savePrefs({ sortMode: uiState.sortMode, pinFavorites: uiState.pinFavorites });
  renderAll();
}

function onPinChange(event) {
  uiState.pinFavorites = event.target.checked;
  savePrefs({ sortMode: uiState.sortMode, pinFavorites: uiState.pinFavorites });
  renderAll();
}

// Only the clear button and the list follow the typing; the input itself is not
// written, so the focus and the caret stay where the user has them.
function onSearchInput(event) {
  uiState.search = event.target.value;
  byId('search-clear-btn').hidden = uiState.search === '';
  redrawList();
}

export function bindEvents() {
  byId('sort-select').addEventListener('change', onSortChange);
  byId('pin-favorites-check').addEventListener('change', onPinChange);
  byId('search-input').addEventListener('input', onSearchInput);
  appRoot.addEventListener('click', onAppClick);
  window.addEventListener('keydown', onWindowKeyDown);
}

// The drag handlers go onto the cards as they are added: a long list gets its last cards a
// few frames after the first.
function redrawList() {
  drawList(byId('list-root'), bindDragAndDrop);
}

// Redraws everything from `uiState`. The counters cover the whole collection,
// whatever the filter and the search.
export function renderAll() {
  const total = uiState.snippets.length;
  const favorites = uiState.snippets.filter((s) => s.favorite === true).length;

  byId('total-count-pill').textContent = `${total}件`;
  byId('count-all').textContent = String(total);
  byId('count-fav').textContent = String(favorites);

  byId('tab-all').classList.toggle('active', uiState.filter === 'all');
  byId('tab-favorites').classList.toggle('active', uiState.filter === 'favorites');

  const select = byId('sort-select');
  if (select.value !== uiState.sortMode) select.value = uiState.sortMode;

  byId('pin-favorites-check').checked = uiState.pinFavorites;
  byId('pin-toggle-label').classList.toggle('active', uiState.pinFavorites);

  const input = byId('search-input');
  if (input.value !== uiState.search) input.value = uiState.search;
  byId('search-clear-btn').hidden = uiState.search === '';

  const path = byId('footer-path-text');
  path.textContent = uiState.dataFilePath || '-';
  path.title = uiState.dataFilePath;

  redrawList();
  renderModal();
  renderToasts();
}
