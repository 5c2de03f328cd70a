// Tags: how two tags count as one (folded as search folds text), the tags in use with their
// counts, and the tag bar under the toolbar. Views here read `uiState` and import no command.
import { html, nothing } from 'lit-html';
import { live } from 'lit-html/directives/live.js';
import { uiState } from './state.js';
import { editThatMade } from './derived.js';

const kKatakana = /[\u30A1-\u30F6\u30FD\u30FE]/g;
const kanaOf = (ch) => String.fromCharCode(ch.charCodeAt(0) - 0x60);

// The form in which tags are compared; the store keeps the first spelling of each.
export const tagKey = (name) => String(name).trim().normalize('NFKC').toLowerCase().replace(kKatakana, kanaOf);

// A record's tags as texts; a record from an older service has none.
export function tagsOf(s) {
  return Array.isArray(s?.tags) ? s.tags.filter((t) => typeof t === 'string' && t.trim() !== '') : [];
}

export const readingOf = (s) => (typeof s?.reading === 'string' ? s.reading : '');

export function hasTag(s, key) {
  return tagsOf(s).some((t) => tagKey(t) === key);
}

// Whether a record taking another's place leaves the tags in use as they were: the same tags in
// the same place along the order (a copy, a favourite toggle, most edits).
function sameTagsInPlace(was, now) {
  if ((Number(was.order) || 0) !== (Number(now.order) || 0)) return false;
  const a = tagsOf(was);
  const b = tagsOf(now);
  return a.length === b.length && a.every((t, i) => t === b[i]);
}

// Every tag in use, in the order of first use along the collection's manual order, with the
// number of records that have it. Worked out once per list, and carried over to a list made from
// it by one record replaced that keeps its tags and its place, so that a copy or a toggle in a
// long collection does not sort and read every record again.
let inUse = { snippets: null, tags: [] };
export function tagsInUse(snippets = uiState.snippets) {
  if (inUse.snippets !== snippets) {
    const edit = editThatMade(snippets);
    if (edit !== null && edit.base === inUse.snippets && sameTagsInPlace(edit.was, edit.now)) {
      inUse = { snippets, tags: inUse.tags };
      return inUse.tags;
    }
    const byKey = new Map();
    const ordered = [...snippets].sort((a, b) => (Number(a.order) || 0) - (Number(b.order) || 0));
    for (const s of ordered) {
      for (const name of tagsOf(s)) {
        const key = tagKey(name);
        const seen = byKey.get(key);
        if (seen === undefined) byKey.set(key, { key, name, count: 1 });
        else seen.count += 1;
      }
    }
    inUse = { snippets, tags: [...byKey.values()] };
  }
  return inUse.tags;
}

// The tag the list is filtered by: the chosen one while a record has it, else none. A tag
// chosen and then taken off everywhere (in another window too) must not leave an empty list
// with no chip to click.
export function chosenTag() {
  const key = uiState.tag;
  return key !== '' && tagsInUse().some((t) => t.key === key) ? key : '';
}

// The tag bar: nothing while no record has a tag. The chosen tag offers its rename and removal.
export function tagBarView() {
  const tags = tagsInUse();
  if (tags.length === 0) return nothing;
  const chosen = tags.find((t) => t.key === uiState.tag);
  return html`<div class="tag-bar" id="tag-bar" role="toolbar" aria-label="タグ"
    >${tags.map(
      (t) => html`<button type="button" class=${t.key === uiState.tag ? 'tag-chip active' : 'tag-chip'}
        data-action="tag" data-value=${t.key} aria-pressed=${String(t.key === uiState.tag)}
        ><span class="tag-name">${t.name}</span><span class="tag-count">${t.count}</span></button>`,
    )}${
      chosen === undefined
        ? nothing
        : html`<span class="tag-tools"
            ><button type="button" class="link-btn" data-action="rename-tag" data-value=${chosen.name}>名前を変更</button
            ><button type="button" class="link-btn danger" data-action="delete-tag" data-value=${chosen.name}
              >タグを削除</button></span>`
    }</div>`;
}

// A card's tags, small and quiet.
export function cardTagsView(s) {
  const tags = tagsOf(s);
  if (tags.length === 0) return nothing;
  return html`<div class="card-tags">${tags.map((t) => html`<span class="card-tag">${t}</span>`)}</div>`;
}

// The editor's tag field, with the tags in use that it has not yet as suggestions, and the
// title's reading, which fills itself while the title is typed through an input method.
export function editorTagFields(m) {
  const tags = Array.isArray(m.tags) ? m.tags : [];
  const have = new Set(tags.map(tagKey));
  const suggestions = tagsInUse().filter((t) => !have.has(t.key));
  return html`<div class="field"
      ><div class="field-label-row"><label class="field-label" for="snippet-tags-input">タグ</label
        ><span class="field-hint">Enterで追加</span></div
      ><div class="tag-field"
        >${tags.map(
          (t, i) => html`<span class="tag-chip editor-tag"><span class="tag-name">${t}</span
            ><button type="button" class="tag-remove" data-action="remove-editor-tag" data-value=${String(i)}
              title="タグを外す" aria-label=${`タグ「${t}」を外す`}>×</button></span>`,
        )}<input type="text" id="snippet-tags-input" class="text-input tag-input" list="tag-suggestions"
          autocomplete="off" placeholder="例: 社内" .value=${live(String(m.tagDraft ?? ''))}
        ><datalist id="tag-suggestions">${suggestions.map((t) => html`<option value=${t.name}></option>`)}</datalist
      ></div></div
    ><div class="field"
      ><div class="field-label-row"><label class="field-label" for="snippet-reading-input">よみがな</label
        ><span class="field-hint">検索でローマ字・かなから見つけるため</span></div
      ><input type="text" id="snippet-reading-input" class="text-input" autocomplete="off"
        placeholder="例: しょうち" .value=${live(String(m.reading ?? ''))}></div>`;
}
