// The recovery panel, drawn in place of the list while the data file does not read: what the
// reader found, the backups that can replace it, and a fresh start.
import { html, nothing } from 'lit-html';
import { repeat } from 'lit-html/directives/repeat.js';
import { uiState } from './state.js';
import { unreachableView } from './sync_view.js';

const pad = (n) => String(n).padStart(2, '0');

// A backup's time as the user reads a date: local, to the minute.
export function backupDate(takenAt) {
  const t = new Date(takenAt);
  if (Number.isNaN(t.getTime())) return takenAt;
  return `${t.getFullYear()}年${t.getMonth() + 1}月${t.getDate()}日 ${pad(t.getHours())}:${pad(t.getMinutes())}`;
}

function backupRow(b, busy) {
  return html`<li class="recovery-backup"
    ><span class="recovery-backup-date">${backupDate(b.takenAt)}</span
    ><span class="recovery-backup-count">${Number(b.count) || 0}件</span
    ><button type="button" class="btn btn-primary btn-sm" data-action="restore-backup" data-id=${b.name}
      ?disabled=${busy}>復元</button></li>`;
}

export function recoveryView() {
  const r = uiState.recovery;
  if (r.unreachable) return unreachableView(r);
  const busy = uiState.recovering;
  return html`<section class="recovery-panel" id="recovery-panel" aria-labelledby="recovery-title"
    ><h2 class="recovery-title" id="recovery-title">${r.blank ? 'データファイルが空になっています' : 'データファイルを読み込めませんでした'}</h2
    ><p class="recovery-desc"
      >${r.blank
        ? '保存されている定型文のファイルが空ですが、バックアップには定型文が残っています。バックアップから復元するか、空の一覧で始めてください。'
        : '保存されている定型文のファイルが壊れているか、読み込めない状態です。バックアップから復元するか、空の一覧で始めてください。どちらを選んでも、読み込めなかったファイルは名前を変えて保存フォルダに残します。'}</p
    ><div class="recovery-error" id="recovery-error"
      ><span class="recovery-error-text">${r.error}</span>${
        r.offset >= 0 ? html`<span class="recovery-error-offset">${r.offset}バイト目で読み込みが止まりました</span>` : nothing
      }</div
    ><h3 class="recovery-subtitle">バックアップ（新しい順）</h3>${
      r.backups.length > 0
        ? html`<ul class="recovery-backups" id="recovery-backups">${repeat(r.backups, (b) => b.name, (b) => backupRow(b, busy))}</ul>`
        : html`<p class="recovery-none">読み込めるバックアップはありません。</p>`
    }<div class="recovery-footer"
      ><button type="button" class="btn btn-secondary" data-action="start-empty" ?disabled=${busy}
        >空の一覧で始める</button></div
  ></section>`;
}
