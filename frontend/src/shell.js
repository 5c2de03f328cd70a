// The window's skeleton and `renderAll`, which brings the whole page to `uiState`: the renderer
// touches only what differs from the page drawn before, and the window's frame (header, toolbar,
// list, footer) is not even looked at while nothing it is drawn from has changed, so typing in
// a dialog redraws the dialog alone.
import { html, render } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { guard } from 'lit-html/directives/guard.js';
import { uiState } from './state.js';
import { icons } from './icons.js';
import { listInputs, listView } from './list.js';
import { modalView } from './dialogs.js';
import { toastsView } from './toasts.js';
import { recoveryView } from './recovery.js';
import { syncBannerView } from './sync_view.js';
import { editThatMade } from './derived.js';
import { isFavorite } from './shown.js';
import { tagBarView } from './tags.js';

let appRoot = null;

// The `app` element, looked up once when the page starts.
export function setAppRoot(element) {
  appRoot = element;
}

const tabClass = (on) => (on ? 'segmented-btn active' : 'segmented-btn');

// One tab of the filter. Only the selected tab is on the Tab key's road; the arrows move between
// the two (the list's keys), as a tab list's keys go.
function filterTab(value, label, countId, count) {
  const on = uiState.filter === value;
  return html`<button type="button" class=${tabClass(on)} id=${`tab-${value}`} role="tab" aria-selected=${String(on)}
    aria-controls="list-root" tabindex=${on ? '0' : '-1'} data-action="filter" data-value=${value}
    >${label}<span class="segmented-count" id=${countId}>${count}</span></button>`;
}

// Counted again only for a new list (a notification or a dialog redraws the page),
// and carried over from the list counted where one record took another's place.
let favoritesIn = { snippets: null, count: 0 };
const isMarked = (s) => (isFavorite(s) ? 1 : 0);
function favoriteCount(snippets) {
  if (favoritesIn.snippets !== snippets) {
    const edit = editThatMade(snippets);
    let count = 0;
    if (edit !== null && edit.base === favoritesIn.snippets) count = favoritesIn.count - isMarked(edit.was) + isMarked(edit.now);
    else for (const s of snippets) count += isMarked(s);
    favoritesIn = { snippets, count };
  }
  return favoritesIn.count;
}

// The members of `uiState` that the frame reads besides the list's; of `modal`, only its type.
export const FRAME_STATE = Object.freeze([
  'snippets', 'filter', 'tag', 'search', 'sortMode', 'pinFavorites', 'dataFilePath', 'recovery', 'recovering',
  'conflicts', 'folderChoice', 'syncBusy',
]);


// The counters cover the whole collection, whatever the filter and the search. The toolbar's
// controls are bound to their live values, so typing in the search box is never written back.
function frameView(listed) {
  const total = uiState.snippets.length;
  const favorites = favoriteCount(uiState.snippets);
  const path = uiState.dataFilePath;
  // While the data file does not read, only the recovery panel can change anything.
  const blocked = uiState.recovery !== null;
  // Behind an open dialog the page takes no focus, clicks or keys.
  return html`<div class="app-shell" ?inert=${uiState.modal.type !== 'none'}
    ><header class="app-header"
      ><div class="brand"><div class="brand-icon">${icons.brand}</div
        ><div><div class="brand-title-row"><h1 class="brand-title">Orvask</h1
            ><span class="count-pill" id="total-count-pill">${total}件</span></div
          ><p class="brand-subtitle"
            >クリックひとつで<wbr>チャット用<wbr>定型文を<wbr>クリップボードへ<wbr>コピー</p></div
      ></div
      ><div class="header-actions"
        ><button type="button" class="btn btn-secondary btn-help" data-action="open-shortcuts"
          title="キーボードショートカット" aria-label="キーボードショートカット">?</button
        ><button type="button" class="btn btn-secondary" data-action="open-settings" title="設定"
          >${icons.settings}設定</button
        ><button type="button" class="btn btn-secondary" data-action="open-import" title="JSONファイルからインポート"
          ?disabled=${blocked}
          >${icons.upload}インポート</button
        ><button type="button" class="btn btn-secondary" data-action="export" title="JSONファイルへエクスポート"
          ?disabled=${blocked}
          >${icons.download}エクスポート</button
        ><button type="button" class="btn btn-primary" data-action="open-create"
          ?disabled=${blocked}>${icons.plus}新規追加</button
      ></div
    ></header
    ><div class="toolbar"
      ><div class="toolbar-left"
        ><div class="segmented" role="tablist" aria-label="表示する定型文"
          >${filterTab('all', 'すべて', 'count-all', total)}${filterTab('favorites', 'お気に入り', 'count-fav', favorites)}</div
        ><label class="sort-control"><span>並び順</span
          ><select id="sort-select" class="sort-select" .value=${live(uiState.sortMode)}
            ><option value="manual">手動順</option
            ><option value="usage">使用頻度順</option
            ><option value="recent">最近使用順</option
            ><option value="title">タイトル順</option
          ></select></label
        ><label class=${uiState.pinFavorites ? 'pin-toggle active' : 'pin-toggle'} id="pin-toggle-label"
          ><input type="checkbox" id="pin-favorites-check" .checked=${live(uiState.pinFavorites)}
          ><span>お気に入りを上部固定</span></label
      ></div
      ><div class="toolbar-right"
        ><div class="search-box" role="search"><span class="search-icon">${icons.search}</span
          ><input type="text" id="search-input" class="search-input" placeholder="キーワードで絞り込み..."
            aria-label="キーワードで絞り込み"
            autocomplete="off" spellcheck="false" .value=${live(uiState.search)}
          ><button type="button" id="search-clear-btn" class="search-clear" data-action="clear-search" title="クリア"
            ?hidden=${uiState.search === ''}>${icons.close}</button
        ></div
      ></div
    ></div
    >${syncBannerView()}${tagBarView()}<main class="main-content" id="list-root" role="tabpanel"
      aria-labelledby=${uiState.filter === 'favorites' ? 'tab-favorites' : 'tab-all'}>${
      uiState.recovery !== null ? recoveryView() : guard(listed, listView)
    }</main
    ><footer class="app-footer"
      ><div class="footer-path"><span>保存先:</span
        ><span class="footer-path-text" id="footer-path-text" title=${path}>${path || '-'}</span></div
      ><button type="button" class="link-btn" data-action="open-folder">${icons.folder}保存フォルダを開く</button
    ></footer
  ></div>`;
}

function pageView() {
  const listed = listInputs();
  const frame = [...FRAME_STATE.map((name) => uiState[name]), uiState.modal.type, ...listed];
  return html`${guard(frame, () => frameView(listed))}<div id="modal-root">${modalView()}</div
  ><div id="toast-root" class="toast-container" role="status" aria-live="polite" aria-atomic="false" aria-label="通知"
    >${guard([uiState.toasts, uiState.modal.type], toastsView)}</div>`;
}

// Brings the page to `uiState`. Elements whose state is unchanged are left as they are, so
// focus, selection, scroll position and a drag in progress outlive every redraw.
export function renderAll() {
  if (appRoot === null) return;
  render(pageView(), appRoot, { creationScope: appRoot.ownerDocument });
}
