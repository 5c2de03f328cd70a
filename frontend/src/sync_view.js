// The views of a synced folder: the offer to merge a conflict copy, the question a chosen folder
// with a data file of its own asks, and the screen of a chosen folder that cannot be reached.
import { html, nothing } from 'lit-html';
import { uiState } from './state.js';

const count = (n) => (Number.isSafeInteger(n) && n >= 0 ? n : 0);

function conflictRow(c, busy) {
  const unreadable = typeof c.error === 'string' && c.error !== '';
  return html`<li class="sync-conflict"
    ><span class="sync-conflict-name">${c.name}</span
    >${unreadable
      ? html`<span class="sync-conflict-error">${c.error}</span>`
      : html`<span class="sync-conflict-counts"
            >追加 ${count(c.added)}件、更新 ${count(c.updated)}件、削除 ${count(c.deleted)}件、競合 ${count(c.conflicts)}件</span
          ><button type="button" class="btn btn-primary btn-sm" data-action="merge-conflict" data-id=${c.name}
            ?disabled=${busy}>統合する</button>`}</li>`;
}

// Above the list: the conflict copies found, and the question of a chosen folder.
export function syncBannerView() {
  const choice = uiState.folderChoice;
  const busy = uiState.syncBusy;
  const parts = [];
  if (choice) {
    parts.push(html`<section class="sync-banner" id="folder-choice" aria-labelledby="folder-choice-title"
      ><h2 class="sync-title" id="folder-choice-title">選んだフォルダーには既にデータファイルがあります</h2
      ><p class="sync-desc"
        ><span class="sync-folder">${choice.folder}</span>${choice.count >= 0
          ? html`<span>（${choice.count}件）</span>`
          : html`<span>（読み込めません）</span>`}</p
      ><p class="sync-help" id="folder-choice-help"
        >「そのファイルを使う」では、そのフォルダーの定型文に切り替えます（いまの定型文は元のフォルダーに別名で残ります）。「こちらの定型文を統合する」では、いまの定型文をそのファイルに加えます。</p
      ><div class="sync-actions"
        ><button type="button" class="btn btn-primary" data-action="folder-use" ?disabled=${busy}>そのファイルを使う</button
        ><button type="button" class="btn btn-secondary" data-action="folder-merge" ?disabled=${busy}
          >こちらの定型文を統合する</button
        ><button type="button" class="btn btn-secondary" data-action="folder-cancel">キャンセル</button></div
    ></section>`);
  }
  if (uiState.conflicts.length > 0) {
    parts.push(html`<section class="sync-banner" id="conflict-offer" aria-labelledby="conflict-offer-title"
      ><h2 class="sync-title" id="conflict-offer-title">別のPCでの変更が競合ファイルとして見つかりました</h2
      ><p class="sync-help" id="conflict-offer-help"
        >統合すると、別のPCでの追加・変更・削除をこの一覧に取り込みます。両方で変更された定型文は、別のPCのものが「（競合）」付きの写しとして加わります。</p
      ><ul class="sync-conflicts" id="conflict-list">${uiState.conflicts.map((c) => conflictRow(c, busy))}</ul
    ></section>`);
  }
  return parts.length > 0 ? parts : nothing;
}

// In place of the list while the chosen folder is not there.
export function unreachableView(r) {
  const busy = uiState.syncBusy;
  return html`<section class="recovery-panel" id="unreachable-panel" aria-labelledby="unreachable-title"
    ><h2 class="recovery-title" id="unreachable-title">保存先のフォルダーに接続できません</h2
    ><p class="recovery-desc"
      >選んだ保存先が見つかりません。ドライブや共有フォルダーが接続されているか確認してから再試行するか、保存先を選び直すか、既定の保存先を使ってください。</p
    ><div class="recovery-error" id="unreachable-error"><span class="recovery-error-text">${r.error}</span></div
    ><div class="recovery-footer"
      ><button type="button" class="btn btn-primary" data-action="location-retry" ?disabled=${busy}>再試行</button
      ><button type="button" class="btn btn-secondary" data-action="location-choose" ?disabled=${busy}>保存先を選び直す</button
      ><button type="button" class="btn btn-secondary" data-action="location-default" ?disabled=${busy}
        >既定の保存先を使う</button></div
  ></section>`;
}
