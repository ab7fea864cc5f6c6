// The screen's text input in a real headless Chromium: focus and its ring, Tab, buttons, the
// browser's shortcuts left to it, the keypad's point, and text from soft keyboards and IMEs.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {kEngine, lacks, openCalculator, openSiteAndBrowser, screenOf, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();

const rowText = async (page, row) =>
    String.fromCharCode(...(await screenOf(page)).codes.slice((row - 1) * 80, row * 80)).trimEnd();
const activeId = (page) => page.evaluate(() => document.activeElement?.id ?? null);
const tones = (page) => page.evaluate(() => window.percent.tones());

describe('focus', () => {
  test('the screen has focus at load, shows a ring, and Tab and Shift+Tab move on', async (t) => {
    const page = await openCalculator(browser, site.url);
    assert.equal(await activeId(page), 'keys');
    const ring = await page.$eval('#keys', (element) => {
      const style = getComputedStyle(element);
      return {
        style: style.outlineStyle,
        width: parseFloat(style.outlineWidth),
        windowFocused: document.hasFocus(),
      };
    });
    if (kEngine === 'webkit' && !ring.windowFocused) {
      // MiniBrowser under an Xvfb without a window manager is never the active window, and
      // WebKit matches :focus only in that window.
      t.diagnostic('webkit: the window is not active, so no element shows its focus ring');
    } else {
      assert.notEqual(ring.style, 'none');
      assert.ok(ring.width >= 2, `outline ${ring.width}px`);
    }

    await page.keyboard.press('Tab');
    assert.equal(await activeId(page), 'copy', 'Tab reaches the next control');
    await page.keyboard.down('Shift');
    await page.keyboard.press('Tab');
    await page.keyboard.up('Shift');
    assert.equal(await activeId(page), 'keys', 'Shift+Tab comes back');
    await page.keyboard.press('Tab');
    await page.click('#terminal');
    assert.equal(await activeId(page), 'keys', 'a click on the screen comes back');
    await page.keyboard.type('4');
    await waitIdle(page, 18, 10);
    assert.equal(await rowText(page, 10), '             1: 4    %', 'Tab reached no field');
    assert.deepEqual(await tones(page), []);
    await page.close();
  });

  test('on a button, Enter and the blank press it and no key reaches the program', async () => {
    const page = await openCalculator(browser, site.url);
    await page.focus('#mute');
    const pressed = () => page.$eval('#mute', (button) => button.getAttribute('aria-pressed'));
    await page.keyboard.press('Enter');
    assert.equal(await pressed(), 'true');
    await page.keyboard.press(' ');
    assert.equal(await pressed(), 'false');
    await page.keyboard.type('9x');
    assert.equal(await activeId(page), 'mute', 'a button keeps the focus');
    await page.focus('#keys');
    await page.keyboard.type('1');
    await waitIdle(page, 18, 10);
    assert.equal(await rowText(page, 10), '             1: 1    %');
    assert.deepEqual(await tones(page), []);
    await page.close();
  });
});

describe('keys', () => {
  // A keydown at the input as a browser makes it; whether the page cancelled it.
  const keyDown = (page, init) => page.$eval('#keys', (element, init) => {
    const event = new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init});
    element.dispatchEvent(event);
    return event.defaultPrevented;
  }, init);

  test('the browser\'s shortcuts stay the browser\'s and never reach the program', async () => {
    const page = await openCalculator(browser, site.url);
    const shortcuts = [
      {key: 'F5', code: 'F5'},
      {key: 'r', code: 'KeyR', ctrlKey: true},
      {key: 'l', code: 'KeyL', ctrlKey: true},
      {key: 'd', code: 'KeyD', altKey: true},
      {key: 'F6', code: 'F6'},
      {key: 'f', code: 'KeyF', ctrlKey: true},
      {key: 'p', code: 'KeyP', ctrlKey: true},
      {key: 's', code: 'KeyS', ctrlKey: true},
      {key: '-', code: 'Minus', ctrlKey: true},
      {key: '=', code: 'Equal', ctrlKey: true},
      {key: '0', code: 'Digit0', ctrlKey: true},
      {key: 'ArrowLeft', code: 'ArrowLeft', altKey: true},
      {key: 'ArrowRight', code: 'ArrowRight', altKey: true},
      {key: 'F11', code: 'F11'},
      {key: 'F12', code: 'F12'},
      {key: 'I', code: 'KeyI', ctrlKey: true, shiftKey: true},
      {key: 'J', code: 'KeyJ', ctrlKey: true, shiftKey: true},
      {key: 't', code: 'KeyT', ctrlKey: true},
      {key: 'w', code: 'KeyW', ctrlKey: true},
      {key: 'Tab', code: 'Tab', ctrlKey: true},
      {key: '2', code: 'Digit2', ctrlKey: true},
    ];
    for (const init of shortcuts) {
      assert.equal(await keyDown(page, init), false, `${JSON.stringify(init)} is cancelled`);
    }
    // A key of the program's after them: if any of them had reached it, it would stand
    // before this one or have been refused with a tone.
    assert.equal(await keyDown(page, {key: '7', code: 'Digit7'}), true);
    await waitIdle(page, 18, 10);
    assert.equal(await rowText(page, 10), '             1: 7    %');
    assert.deepEqual(await tones(page), []);
    await page.close();
  });

  test(
      'the keypad\'s decimal key types the point on a layout that gives a comma',
      {skip: lacks('cdp')}, async () => {
        const page = await openCalculator(browser, site.url);
        const cdp = await page.createCDPSession();
        await page.keyboard.type('12');
        for (const type of ['keyDown', 'keyUp']) {
          await cdp.send('Input.dispatchKeyEvent', {
            type,
            key: ',',
            code: 'NumpadDecimal',
            text: type === 'keyDown' ? ',' : undefined,
            windowsVirtualKeyCode: 110,
          });
        }
        await page.keyboard.type('5');
        await page.keyboard.press('Enter');
        await waitIdle(page, 27, 10);
        assert.equal(await rowText(page, 10), '             1: 12.5 % of');
        assert.deepEqual(await tones(page), []);
        await page.close();
      });

  test('Ctrl+C still breaks off the run', async () => {
    const page = await openCalculator(browser, site.url);
    await page.keyboard.down('Control');
    await page.keyboard.press('c');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.percent.status() === 255);
    await page.close();
  });
});

describe('soft keyboards and IMEs', () => {
  test(
      'committed text, its line break and its deletion are typed as keys in order',
      {skip: lacks('cdp')}, async () => {
        const page = await openCalculator(browser, site.url);
        const cdp = await page.createCDPSession();
        // What a phone's keyboard sends: text with no usable keydown.
        await cdp.send('Input.insertText', {text: '159'});
        // Its Backspace with text before the caret: an input event that deletes backward.
        await page.$eval('#keys', (element) => {
          element.value = 'x';
          element.setSelectionRange(1, 1);
          document.execCommand('delete');
        });
        await cdp.send('Input.insertText', {text: '\n'});
        await waitIdle(page, 27, 10);
        assert.equal(await rowText(page, 10), '             1: 15   % of');
        // An IME's composition is typed once, when it is committed, its full-width digits as
        // digits.
        await cdp.send('Input.imeSetComposition', {text: '２', selectionStart: 1, selectionEnd: 1});
        await cdp.send(
            'Input.imeSetComposition', {text: '２０', selectionStart: 2, selectionEnd: 2});
        await cdp.send('Input.insertText', {text: '２００'});
        await cdp.send('Input.insertText', {text: '\n'});
        await waitIdle(page, 17, 13);
        assert.equal(
            await rowText(page, 10),
            '             1: 15   % of 200  is 30.00    The remainder = 170.00');
        assert.equal(
            await page.$eval('#keys', (element) => element.value), '', 'the input stays empty');
        assert.deepEqual(await tones(page), []);
        await page.close();
      });
});

describe('the decimal key of a soft keyboard', () => {
  // The page told the user's languages have changed to the ones given.
  const setLanguages = (page, languages) => page.evaluate((languages) => {
    Object.defineProperty(Navigator.prototype, 'languages', {get: () => languages});
    dispatchEvent(new Event('languagechange'));
  }, languages);
  // Text as a soft keyboard or an input method inserts it: an input event, with no keydown.
  const insert = (page, text) => page.$eval('#keys', (element, text) => {
    element.value = text;
    element.dispatchEvent(
        new InputEvent('input', {bubbles: true, inputType: 'insertText', data: text}));
  }, text);

  test('asks for the decimal keyboard with an Enter key', async () => {
    const page = await openCalculator(browser, site.url);
    const input = await page.$eval(
        '#keys', (element) => [element.inputMode, element.getAttribute('enterkeyhint')]);
    assert.deepEqual(input, ['decimal', 'enter']);
    await page.close();
  });

  test(
      'a comma inserted types the point where the language writes one, and only there',
      async () => {
        // The user's languages, how "12,5" comes, and row 10 after it and Enter: the comma a
        // decimal point, or refused with the low beep (the program's own refusal).
        const cases = [
          [['de-DE', 'en'], 'inserted', '12.5 % of', 0],
          [['fr'], 'inserted', '12.5 % of', 0],
          [['en-US', 'de'], 'inserted', '125  % of', 1],
          [['de-DE'], 'the physical Comma key', '125  % of', 1],
        ];
        for (const [languages, how, row, beeps] of cases) {
          const where = `${languages} ${how}`;
          const page = await openCalculator(browser, site.url);
          await setLanguages(page, languages);
          if (how === 'inserted') {
            for (const text of ['12', ',', '5']) await insert(page, text);
          } else {
            await page.keyboard.type('12,5');
          }
          await page.keyboard.press('Enter');
          await waitIdle(page, 27, 10);
          assert.equal(await rowText(page, 10), `             1: ${row}`, where);
          const sounded = (await tones(page)).map((tone) => Math.round(tone.frequency));
          assert.deepEqual(sounded, new Array(beeps).fill(60), where);
          await page.close();
        }
      });
});
