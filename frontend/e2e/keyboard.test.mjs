// Browser tests of the keyboard around the dialogs: Tab stays inside the open dialog, the page
// behind takes no focus or keys, the focus goes back where it came from, and a changed editor
// asks before Escape or the backdrop throws its texts away.
import assert from 'node:assert/strict';
import { test, describe, withLoadedPage, screenshot, cardSel, lettered } from './harness.mjs';

const withPage = withLoadedPage;

const three = () => lettered(3);

// The focused control, named by its id, or by its command and text; "(behind)" when it lies
// outside the dialog root while a dialog is open.
const focused = (page) =>
  page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    const name = a.id || `${a.dataset.action ?? a.getAttribute('role') ?? a.tagName}:${a.textContent.trim()}`;
    const open = document.querySelector('#modal-root .modal') !== null;
    return open && !a.closest('#modal-root') ? `(behind) ${name}` : name;
  });

const modalCount = (page) => page.locator('#modal-root .modal').count();

async function openEditorOn(page, id) {
  await page.click(`${cardSel(id)} [data-action="edit"]`);
  await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
}

describe('a dialog holds the keyboard', () => {
  test('Tab and Shift+Tab go round the open dialog only; the page behind is inert', async () => {
    const cases = [
      {
        name: 'editor',
        open: async (page) => {
          await page.click('.app-header [data-action="open-create"]');
          await page.waitForFunction(() => document.activeElement?.id === 'snippet-title-input');
        },
        // The placeholder list beside the body is one stop; its arrows walk it.
        ring: ['snippet-body-input', 'insert-placeholder:日付', 'snippet-tags-input', 'snippet-reading-input',
          'snippet-fav-input', 'close-modal:キャンセル', 'save-modal:追加する',
          'close-modal:', 'snippet-title-input'],
      },
      {
        name: 'import chooser',
        open: (page) => page.click('[data-action="open-import"]'),
        ring: ['close-modal:', 'import-merge:' + '既存に追加・更新（マージ・推奨）今ある定型文を残したまま追加します。同じIDは更新し、タイトルと本文が完全一致する項目はスキップします。',
          'import-replace:現在の内容をすべて置き換え現在登録されている定型文を削除し、選択した JSON ファイルの内容に入れ替えます。いまの3件がすべて置き換わります。',
          'close-modal:キャンセル', 'close-modal:'],
      },
      {
        name: 'delete confirmation',
        open: (page) => page.click(`${cardSel('b')} [data-action="delete"]`),
        ring: ['close-modal:', 'close-modal:キャンセル', 'confirm-delete:削除する', 'close-modal:'],
      },
      {
        name: 'discard question',
        open: async (page) => {
          await openEditorOn(page, 'a');
          await page.keyboard.type('追記');
          await page.keyboard.press('Escape');
          await page.waitForSelector('[role="alertdialog"]');
        },
        ring: ['discard-edit:破棄する', 'keep-editing:編集を続ける', 'discard-edit:破棄する'],
      },
    ];
    for (const { name, open, ring } of cases) {
      await withPage({ data: three() }, async ({ page }) => {
        await open(page);
        const seen = [];
        for (let i = 0; i < ring.length; i += 1) {
          await page.keyboard.press('Tab');
          seen.push(await focused(page));
        }
        assert.deepEqual(seen, ring, `${name}: Tab`);
        const back = [];
        for (let i = 0; i < ring.length; i += 1) {
          await page.keyboard.press('Shift+Tab');
          back.push(await focused(page));
        }
        // Backwards from the ring's last stop: the same stops in reverse, wrapping the same way.
        const stops = [...new Set(ring)];
        const from = stops.indexOf(ring.at(-1));
        const want = ring.map((_, i) => stops[(from - 1 - i + stops.length * ring.length) % stops.length]);
        assert.deepEqual(back, want, `${name}: Shift+Tab`);

        // Nothing behind takes the focus, a click or a key.
        assert.equal(await page.getAttribute('.app-shell', 'inert'), '', name);
        await page.evaluate(() => document.getElementById('search-input').focus());
        assert.doesNotMatch(await focused(page), /behind|search-input/, name);
        const hit = await page.evaluate(() => {
          const r = document.getElementById('search-input').getBoundingClientRect();
          return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2)?.closest('#modal-root') !== null;
        });
        assert.equal(hit, true, `${name}: a click on the search box lands on the dialog's backdrop`);
      });
    }
  });

  test('Enter in the delete confirmation never presses the delete button behind it', async () => {
    await withPage({ data: three() }, async ({ page, server }) => {
      const before = server.dataText();
      await page.focus(`${cardSel('b')} [data-action="delete"]`);
      await page.keyboard.press('Enter');
      await page.waitForSelector('.delete-target-box');
      await page.evaluate(() => {
        window.clicksBehind = 0;
        document.querySelector('.app-shell').addEventListener('click', () => (window.clicksBehind += 1), true);
      });
      await page.keyboard.press('Enter');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Space');
      assert.equal(await page.evaluate(() => window.clicksBehind), 0);
      assert.equal(await page.textContent('.delete-target-box'), 'B件名');
      assert.doesNotMatch(await focused(page), /behind/);
      assert.equal(server.dataText(), before);
      await page.waitForFunction(() => document.getAnimations().length === 0);
      await screenshot(page, 'keyboard-delete-enter');

      // Reached by Tab, the dialog's own button is what Enter presses.
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'confirm-delete:削除する');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.snippet-card[data-id="b"]'));
      assert.deepEqual(server.data().map((s) => s.id), ['a', 'c']);
      assert.equal(await focused(page), 'search-input', 'the button that opened it has gone');
    });
  });

  test('closing gives the focus back to the control that opened the dialog', async () => {
    const cases = [
      // control that opens, how the dialog is closed, where the focus lands
      ['.app-header [data-action="open-create"]', 'Escape', 'opener'],
      ['.app-header [data-action="open-create"]', 'save', 'opener'],
      [`${cardSel('b')} [data-action="edit"]`, 'cancel', 'opener'],
      [`${cardSel('b')} [data-action="edit"]`, 'save', 'opener'],
      [`${cardSel('c')} [data-action="delete"]`, 'Escape', 'opener'],
      [`${cardSel('c')} [data-action="delete"]`, 'backdrop', 'opener'],
      [`${cardSel('c')} [data-action="delete"]`, 'confirm', 'search-input'],
      ['[data-action="open-import"]', 'close', 'opener'],
    ];
    for (const [opener, how, want] of cases) {
      await withPage({ data: three() }, async ({ page }) => {
        await page.$eval(opener, (el) => el.setAttribute('data-test-opener', ''));
        await page.click(opener);
        await page.waitForSelector('#modal-root .modal');
        if (how === 'Escape') await page.keyboard.press('Escape');
        if (how === 'cancel') await page.click('.modal-footer [data-action="close-modal"]');
        if (how === 'close') await page.click('.modal-header [data-action="close-modal"]');
        if (how === 'backdrop') await page.mouse.click(5, 5);
        if (how === 'confirm') await page.click('[data-action="confirm-delete"]');
        if (how === 'save') {
          await page.fill('#snippet-title-input', '新しい件名');
          await page.fill('#snippet-body-input', '新しい本文');
          await page.click('[data-action="save-modal"]');
        }
        await page.waitForFunction(() => !document.querySelector('#modal-root .modal'));
        const got = await page.evaluate(() =>
          document.activeElement?.hasAttribute('data-test-opener') ? 'opener' : document.activeElement?.id || 'body');
        assert.equal(got, want, `${opener} ${how}`);
      });
    }
  });
});

describe('a changed editor asks before it is thrown away', () => {
  test('Escape and the backdrop ask once the texts differ; the buttons do not', async () => {
    const cases = [
      // what is done in the editor on snippet a, how it is closed, whether it asks
      ['nothing', 'Escape', false],
      ['nothing', 'backdrop', false],
      ['favourite only', 'Escape', false],
      ['typed and undone', 'Escape', false],
      ['title typed', 'Escape', true],
      ['body typed', 'backdrop', true],
      ['title typed', 'cancel', false],
      ['title typed', 'close', false],
    ];
    for (const [change, how, asks] of cases) {
      await withPage({ data: three() }, async ({ page, server }) => {
        const before = server.dataText();
        await openEditorOn(page, 'a');
        if (change === 'favourite only') await page.click('#snippet-fav-input');
        if (change === 'typed and undone') {
          await page.keyboard.type('x');
          await page.keyboard.press('Backspace');
        }
        if (change === 'title typed') await page.keyboard.type('追記');
        if (change === 'body typed') {
          await page.click('#snippet-body-input');
          await page.keyboard.type('追記');
        }
        if (how === 'Escape') await page.keyboard.press('Escape');
        if (how === 'backdrop') await page.mouse.click(5, 5);
        if (how === 'cancel') await page.click('.modal-footer [data-action="close-modal"]');
        if (how === 'close') await page.click('.modal-header [data-action="close-modal"]');
        const label = `${change}, ${how}`;
        if (asks) {
          assert.equal(await page.textContent('[role="alertdialog"] .modal-title'), '編集中の内容を破棄しますか？', label);
          assert.equal(await focused(page), 'keep-editing:編集を続ける', label);
        } else {
          assert.equal(await modalCount(page), 0, label);
        }
        assert.equal(server.dataText(), before, label);
      });
    }
  });

  test('the question: keep editing goes back to the field as it was, discard closes and saves nothing', async () => {
    await withPage({ data: three() }, async ({ page, server }) => {
      const before = server.dataText();
      await openEditorOn(page, 'a');
      await page.click('#snippet-body-input');
      await page.keyboard.press('End');
      await page.keyboard.type('、追記');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[role="alertdialog"]');
      await page.waitForFunction(() => document.getAnimations().length === 0);
      await screenshot(page, 'keyboard-discard-question');
      // Ctrl+Enter does not save past the question.
      await page.keyboard.press('Control+Enter');
      assert.equal(server.dataText(), before);

      let want = 'A本文、追記';
      for (const answer of ['Escape', 'button', 'backdrop']) {
        if (answer === 'Escape') await page.keyboard.press('Escape');
        if (answer === 'button') await page.click('[data-action="keep-editing"]');
        if (answer === 'backdrop') await page.mouse.click(5, 5);
        assert.equal(await page.locator('[role="alertdialog"]').count(), 0, answer);
        assert.equal(await page.inputValue('#snippet-body-input'), want, answer);
        assert.equal(await focused(page), 'snippet-body-input', answer);
        await page.keyboard.type('!');
        want += '!';
        await page.keyboard.press('Escape');
        await page.waitForSelector('[role="alertdialog"]');
      }
      assert.equal(await page.inputValue('#snippet-body-input'), 'A本文、追記!!!');

      await page.click('[data-action="discard-edit"]');
      assert.equal(await modalCount(page), 0);
      assert.equal(server.dataText(), before);
      const opener = await page.evaluate(() => document.activeElement?.dataset.action + ':' + document.activeElement?.dataset.id);
      assert.equal(opener, 'edit:a');
      await page.click(`${cardSel('a')} [data-action="edit"]`);
      assert.equal(await page.inputValue('#snippet-body-input'), 'A本文');
    });
  });
});
