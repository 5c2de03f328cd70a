// The settings dialog and the native preferences behind it (the global key, closing to the
// tray, what follows a copy), kept in local storage beside the display preferences.
import { html, nothing } from 'lit-html';
import { uiState } from './state.js';

// The preferences live in the state's module, which starts with them.
export { SHELL_PREFS_KEY, DEFAULT_GLOBAL_KEY, AFTER_COPY, loadShellPrefs, saveShellPrefs } from './state.js';

const kKeyNames = { space: 'Space', Page_Up: 'PageUp', Page_Down: 'PageDown' };

// "<Ctrl><Alt>space" as a person reads it: "Ctrl + Alt + Space".
export function keyLabel(accelerator) {
  const mods = [...accelerator.matchAll(/<(\w+)>/g)].map((m) => (m[1] === 'Primary' ? 'Ctrl' : m[1]));
  const key = accelerator.replace(/<\w+>/g, '');
  const name = kKeyNames[key] ?? (key.length === 1 ? key.toUpperCase() : key);
  return [...mods, name].join(' + ');
}

function keyNote(a, capturing) {
  if (capturing) return html`<p class="modal-note" id="settings-key-note">組み合わせるキーを押してください（Esc で取り消し）</p>`;
  if (a.keyError) return html`<div class="form-error" id="settings-key-note">${a.keyError}</div>`;
  if (a.session === 'wayland') {
    return html`<p class="modal-note" id="settings-key-note"
      >Wayland ではアプリがキーを登録できません。デスクトップのキーボード設定で「orvask-cli show」をショートカットに割り当ててください。</p>`;
  }
  return nothing;
}

function afterCopyOption(value, current, label, note, group = 'after-copy') {
  return html`<label class="settings-choice"
    ><input type="radio" name=${group} id=${`${group}-${value}`} value=${value} .checked=${current === value}
    ><span class="settings-choice-text"><span>${label}</span>${note ? html`<span class="settings-choice-note">${note}</span>` : nothing}</span></label>`;
}

// What the key does, as the choice under it says: the small window is the first choice.
const keyPurpose = (opens) =>
  opens === 'main'
    ? 'どこからでもウィンドウを前面に出して検索できます'
    : 'どこからでも小さな検索窓を開いて貼り付けられます';

// `m`: the dialog record ({type: "settings", capturing, keyHint}); the values come from
// `uiState.shellPrefs` and what the shell said it can do from `uiState.shellAbilities`.
// Where the data file is, and the way to move it (a synced folder shared with another PC).
function dataFolderField() {
  return html`<div class="field"
    ><div class="field-label-row"><span class="field-label">データの保存先</span
      ><span class="field-hint">同期フォルダーを選ぶと、別のPCと定型文を共有できます</span></div
    ><div class="settings-key-row"
      ><span class="settings-path" id="settings-data-path">${uiState.dataFilePath || '-'}</span
      ><button type="button" class="btn btn-secondary" data-action="change-data-folder" ?disabled=${uiState.syncBusy}
        >保存先を変更…</button></div
  ></div>`;
}

export function settingsView(m, frame) {
  const p = uiState.shellPrefs;
  const a = uiState.shellAbilities;
  const key = p.globalKey === '' ? 'オフ' : keyLabel(p.globalKey);
  // The label says what the choice does: it types Ctrl+V into another program.
  const pasteNote =
    a.paste === true
      ? ''
      : a.session === 'wayland'
        ? 'Wayland では貼り付けできないため、ウィンドウを隠すだけになります'
        : 'この環境では貼り付けできないため、ウィンドウを隠すだけになります';
  // Without a tray to go to, closing ends the app whatever the box says: the box is shown
  // off and cannot be chosen, with the reason beside it.
  const noTray = a.tray === false;
  const trayNote = noTray ? 'トレイが見つからないため、閉じるとアプリは終了します' : '';
  const body = html`<div class="field"
      ><div class="field-label-row"><span class="field-label">呼び出しキー</span
        ><span class="field-hint" id="settings-key-purpose">${keyPurpose(p.keyOpens)}</span></div
      ><div class="settings-key-row"
        ><span class="settings-key" id="settings-key-value">${m.capturing ? '…' : key}</span
        ><button type="button" class="btn btn-secondary" data-action="settings-capture-key">変更</button
        ><button type="button" class="btn btn-secondary" data-action="settings-key-off" ?disabled=${p.globalKey === ''}
          >オフにする</button
      ></div
      >${m.keyHint ? html`<div class="form-error" id="settings-key-hint">${m.keyHint}</div>` : nothing}${keyNote(a, m.capturing)}</div
    ><fieldset class="field settings-group"
      ><legend class="field-label">呼び出しキーで開くもの</legend
      >${afterCopyOption('quick', p.keyOpens, '検索して貼り付け（小さな検索窓）', '', 'key-opens')}${afterCopyOption(
        'main',
        p.keyOpens,
        'このウィンドウ',
        '',
        'key-opens',
      )}</fieldset
    ><label class=${noTray ? 'checkbox-row disabled' : 'checkbox-row'}><input type="checkbox" id="settings-tray-check"
      .checked=${p.closeToTray && !noTray} ?disabled=${noTray} aria-describedby=${noTray ? 'settings-tray-note' : nothing}
      >閉じるときトレイに格納する</label
    >${trayNote ? html`<p class="modal-note" id="settings-tray-note">${trayNote}</p>` : nothing}<fieldset class="field settings-group"
      ><legend class="field-label">コピーしたあと</legend
      >${afterCopyOption('none', p.afterCopy, 'なにもしない', '')}${afterCopyOption(
        'hide',
        p.afterCopy,
        'ウィンドウを隠す',
        '',
      )}${afterCopyOption('paste', p.afterCopy, '隠して元のウィンドウに貼り付ける（Ctrl+V を送ります）', pasteNote)}<label
        class="checkbox-row"><input type="checkbox" id="settings-restore-check" .checked=${p.restoreClipboard}
          ?disabled=${p.afterCopy !== 'paste'}>貼り付けたあと、クリップボードを元に戻す</label
      ></fieldset
    ><label class="checkbox-row"><input type="checkbox" id="settings-placeholders-check" .checked=${p.placeholders !== false}
      >コピー時に差し込み（{日付} など）を置き換える</label
    ><p class="modal-note">オフにすると本文をそのままコピーします（コードなど波かっこを含む定型文向け）。</p>`;
  const footer = html`<button type="button" class="btn btn-primary" data-action="close-modal">閉じる</button>`;
  return frame('modal modal-sm', '設定', html`${body}${dataFolderField()}`, footer);
}
