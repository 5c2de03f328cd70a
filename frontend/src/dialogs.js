// The dialog shown: whatever `uiState.modal` names, drawn from it; with type "none" there is
// none. The editor's fields show the texts of `modal`, which follows the typing.
import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { uiState } from './state.js';
import { icons } from './icons.js';
import { settingsView } from './settings.js';
import { fillInView } from './fillinview.js';
import { placeholderMenu, placeholderPreview } from './placeholderview.js';
import { wideLines, wideNote } from './widthmarks.js';
import { editorTagFields } from './tags.js';

// UTF-16 code units, as the input's maxlength counts them.
export const TITLE_MAX = 120;

const charCount = (body) => `${String(body ?? '').length}文字 / Ctrl+Enterで保存`;

// The box can hold the focus itself (tabindex -1), so that a dialog just opened has the
// keyboard before any of its controls is chosen. `covered`: a question stands above it.
function frame(boxClass, title, body, footer, covered = false) {
  return html`<div class="modal-backdrop" data-action="backdrop-close" ?inert=${covered}
    ><div class=${boxClass} role="dialog" aria-modal="true" tabindex="-1" aria-labelledby="dialog-title"
      ><div class="modal-header"><h2 class="modal-title" id="dialog-title">${title}</h2
        ><button type="button" class="btn-icon" data-action="close-modal" title="閉じる">${icons.close}</button></div
      ><div class="modal-body">${body}</div
      ><div class="modal-footer">${footer}</div
    ></div
  ></div>`;
}

const kCancel = html`<button type="button" class="btn btn-secondary" data-action="close-modal">キャンセル</button>`;

// The fields are bound to their live values: a redraw writes one only where it differs from
// `modal`, so the focus and the caret stay where the user has them.
function editorView(m) {
  const creating = m.mode === 'create';
  const described = (text, id) => (wideLines(text).length > 0 ? id : nothing);
  const body = html`${m.error ? html`<div class="form-error">${m.error}</div>` : nothing}<div class="field"
      ><div class="field-label-row"><label class="field-label" for="snippet-title-input">タイトル</label
        ><span class="field-hint">一覧で見つけやすい短い名前</span></div
      ><input type="text" id="snippet-title-input" class="text-input" maxlength=${TITLE_MAX}
        placeholder="例: 承知・確認します" autocomplete="off" aria-describedby=${described(m.title, 'title-wide-note')}
        .value=${live(String(m.title ?? ''))}>${wideNote('title-wide-note', m.title)}</div
    ><div class="field"
      ><div class="field-label-row"><label class="field-label" for="snippet-body-input">本文</label
        ><span class="field-hint" id="body-char-count">${charCount(m.body)}</span></div
      ><div class="body-with-menu"><textarea id="snippet-body-input" class="textarea-input"
        placeholder="コピーしたいチャット定型文を入力してください" aria-describedby=${described(m.body, 'body-wide-note')}
        .value=${live(String(m.body ?? ''))}></textarea
        >${placeholderMenu()}</div
      >${wideNote('body-wide-note', m.body)}${placeholderPreview(m.preview)}</div
    >${editorTagFields(m)}<label class="checkbox-row"><input type="checkbox" id="snippet-fav-input" .checked=${live(m.favorite === true)}
      >お気に入りに登録する</label>`;
  const footer = html`${kCancel}<button type="button" class="btn btn-primary" data-action="save-modal"
    >${creating ? '追加する' : '保存する'}</button>`;
  // The editor stays drawn under the question, so its fields keep their texts and caret.
  return html`${frame('modal', creating ? '定型文を新規追加' : '定型文を編集', body, footer, m.asking === true)}${
    m.asking === true ? kDiscardQuestion : nothing
  }`;
}

// Asked when Escape or the backdrop would close an editor whose texts were changed.
const kDiscardQuestion = html`<div class="modal-backdrop modal-backdrop-over" data-action="backdrop-close"
  ><div class="modal modal-sm" role="alertdialog" aria-modal="true" tabindex="-1" aria-labelledby="discard-title"
    ><div class="modal-header"><h2 class="modal-title" id="discard-title">編集中の内容を破棄しますか？</h2></div
    ><div class="modal-body"><p class="modal-note">入力した内容は保存されません。</p></div
    ><div class="modal-footer"
      ><button type="button" class="btn btn-secondary" data-action="keep-editing">編集を続ける</button
      ><button type="button" class="btn btn-danger" data-action="discard-edit">破棄する</button></div
  ></div
></div>`;

function importOption(classes, action, title, desc) {
  return html`<button type="button" class=${classes} data-action=${action}
    ><span class="import-option-title">${title}</span><span class="import-option-desc">${desc}</span></button>`;
}

// The replace option says beforehand how much it replaces.
const importChooser = (count) => frame(
  'modal modal-sm',
  'JSON インポート方法を選択',
  html`${importOption(
    'import-option',
    'import-merge',
    '既存に追加・更新（マージ・推奨）',
    '今ある定型文を残したまま追加します。同じIDは更新し、タイトルと本文が完全一致する項目はスキップします。',
  )}${importOption(
    'import-option danger',
    'import-replace',
    '現在の内容をすべて置き換え',
    html`現在登録されている定型文を削除し、選択した JSON ファイルの内容に入れ替えます。<span
        class="import-option-count" id="import-replace-count">いまの${count}件がすべて置き換わります。</span>`,
  )}`,
  kCancel,
);

function deleteView(m) {
  return frame(
    'modal modal-sm',
    '定型文を削除しますか？',
    html`<div class="delete-target-box">${m.title}</div><p>削除のあとしばらくは、通知の「元に戻す」で取り消せます。</p>`,
    html`${kCancel}<button type="button" class="btn btn-danger" data-action="confirm-delete">削除する</button>`,
  );
}

// Asked before a restore of a backup that holds no record.
const restoreEmptyView = () => frame(
  'modal modal-sm',
  '空のバックアップから復元しますか？',
  html`<p>このバックアップには定型文がありません。復元すると一覧が空になります。</p>`,
  html`${kCancel}<button type="button" class="btn btn-danger" data-action="confirm-restore-empty">空の一覧に復元する</button>`,
);

// The keys of the page, each with what it does and where; "|" marks where a line may end, as
// the descriptions break only between phrases.
const kShortcuts = [
  [['Ctrl', 'K'], '検索ボックスへ|移動'],
  [['Ctrl', 'N'], '定型文を|新規追加'],
  [['↓', '↑'], '検索ボックスから|定型文へ、|定型文の間を|移動'],
  [['Enter'], 'フォーカス中の|定型文を|コピー'],
  [['Esc'], '定型文から|検索ボックスへ|戻る／|検索を|クリア／|ダイアログを|閉じる'],
  [['←', '→'], '「すべて」と|「お気に入り」を|切り替え'],
  [['Ctrl', 'Z'], '削除や|インポートを|元に戻す|（通知に|「元に戻す」が|出ている間）'],
  [['Enter'], '編集画面の|タイトルから|本文へ|移動'],
  [['Ctrl', 'Enter'], '編集中の|定型文を|保存'],
];

const phrased = (text) => text.split('|').map((part, i) => html`${i > 0 ? html`<wbr>` : nothing}${part}`);

const keysView = (keys) => {
  const joiner = keys[0] === 'Ctrl' ? ' + ' : ' / ';
  return keys.map((k, i) => html`${i > 0 ? joiner : nothing}<kbd>${k}</kbd>`);
};

const shortcutsView = () => frame(
  'modal modal-sm',
  'キーボードショートカット',
  html`<dl class="shortcut-list">${kShortcuts.map(
    ([keys, what]) => html`<div class="shortcut-row"><dt>${keysView(keys)}</dt><dd>${phrased(what)}</dd></div>`,
  )}</dl>`,
  html`<button type="button" class="btn btn-primary" data-action="close-modal">閉じる</button>`,
);

export function modalView() {
  const m = uiState.modal;
  switch (m.type) {
    case 'edit':
      return editorView(m);
    case 'import':
      return importChooser(uiState.snippets.length);
    case 'delete':
      return deleteView(m);
    case 'settings':
      return settingsView(m, frame);
    case 'restore-empty':
      return restoreEmptyView();
    case 'fill-in':
      return fillInView(m, frame);
    case 'shortcuts':
      return shortcutsView();
    case 'rename-tag':
      return frame(
        'modal modal-sm',
        'タグの名前を変更',
        html`${m.error ? html`<div class="form-error">${m.error}</div>` : nothing}<div class="field"
          ><label class="field-label" for="rename-tag-input">新しい名前</label
          ><input type="text" id="rename-tag-input" class="text-input" autocomplete="off"
            .value=${live(String(m.value ?? ''))}></div>`,
        html`${kCancel}<button type="button" class="btn btn-primary" data-action="confirm-rename-tag">変更する</button>`,
      );
    default:
      return nothing;
  }
}
