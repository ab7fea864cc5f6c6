// The page on phones and at every window size, in headless Chromium with device emulation: all
// 80 columns in view at a whole number of device pixels per font pixel, the on-screen keys, and
// the worked example typed by soft keyboard and by those keys.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {KnownDevices} from 'puppeteer-core';

import {assertScreenIs, openCalculator, openSiteAndBrowser, readPassTable, screenOf, waitIdle, waitStatus} from './support.js';

const {site, browser} = await openSiteAndBrowser();
const passes = await readPassTable();

const kPhones = ['Pixel 5', 'iPhone 13'];

// A page of the site as the device or window shows it, once the program waits.
async function openAs(device) {
  const page = await browser.newPage();
  if (typeof device === 'string') {
    await page.emulate(KnownDevices[device]);
  } else {
    await page.setViewport(device);
  }
  await page.goto(site.url);
  await waitIdle(page);
  return page;
}

// Where the screen stands in the window, in CSS pixels, and its device pixels per font pixel.
const screenBox = (page) => page.evaluate(() => {
  const rect = document.getElementById('screen').getBoundingClientRect();
  return {
    left: rect.left,
    right: rect.right,
    top: rect.top,
    bottom: rect.bottom,
    windowWidth: document.documentElement.clientWidth,
    windowHeight: innerHeight,
    scrollWidth: document.documentElement.scrollWidth,
    scale: (rect.width * devicePixelRatio) / 720,
    aspect: rect.width / rect.height,
  };
});

describe('every window', () => {
  test(
      'shows all 80 columns, a whole number of device pixels per font pixel where one fits',
      async () => {
        // The window or device, and the scale wanted: a whole number, or the room there is.
        const cases = [
          ['Pixel 5', 1],
          ['iPhone 13', 1],
          ['Pixel 5 landscape', 2],
          ['iPhone 13 landscape', 2],
          [{width: 320, height: 568, deviceScaleFactor: 2}, 'room'],
          [{width: 320, height: 480, deviceScaleFactor: 1}, 'room'],
          [{width: 480, height: 320, deviceScaleFactor: 1}, 'room'],
          // A 1366x768 laptop at 200 % and at 400 % zoom.
          [{width: 683, height: 384, deviceScaleFactor: 2}, 1],
          [{width: 342, height: 192, deviceScaleFactor: 4}, 1],
          // Display scales of 125 % and 150 %, where a fractional scale doubles columns.
          [{width: 1536, height: 730, deviceScaleFactor: 1.25}, 1],
          [{width: 1280, height: 650, deviceScaleFactor: 1.5}, 2],
          [{width: 1920, height: 1080, deviceScaleFactor: 1.25}, 3],
          [{width: 1500, height: 1000, deviceScaleFactor: 1}, 2],
        ];
        for (const [device, wanted] of cases) {
          const page = await openAs(device);
          const box = await screenBox(page);
          const where = `${JSON.stringify(device)}: ${JSON.stringify(box)}`;
          assert.ok(box.left >= 0 && box.right <= box.windowWidth, `${where}: columns outside`);
          assert.ok(box.scrollWidth <= box.windowWidth, `${where}: the page scrolls sideways`);
          assert.ok(Math.abs(box.aspect - 720 / 400) < 0.01, `${where}: aspect`);
          if (wanted === 'room') {
            assert.ok(box.scale < 1, `${where}: scale`);
            assert.ok(box.right - box.left >= box.windowWidth - 16 - 1, `${where}: room unused`);
          } else {
            assert.ok(Math.abs(box.scale - wanted) < 0.5 / 720, `${where}: scale ${wanted}`);
          }
          await page.close();
        }
      });

  test(
      'from 320 CSS px up, at any device pixel ratio, the screen stays inside and sharp',
      async () => {
        const page = await browser.newPage();
        await page.setViewport({width: 800, height: 600});
        await page.goto(site.url);
        await waitIdle(page);
        const nextFrame = () =>
            page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        for (const ratio of [1, 1.25, 1.5, 2, 2.75, 3, 4]) {
          for (let width = 320; width <= 2000; width += 45) {
            await page.setViewport({width, height: 900, deviceScaleFactor: ratio});
            await nextFrame();  // the resize is handled before the frame's callbacks
            const box = await screenBox(page);
            const where = `${width} CSS px at ${ratio}: ${JSON.stringify(box)}`;
            assert.ok(box.left >= 0 && box.right <= box.windowWidth, where);
            const whole = Math.floor(((box.windowWidth - 16) * ratio) / 720) >= 1;
            if (whole) {
              assert.ok(
                  Math.round(box.scale) >= 1 &&
                      Math.abs(box.scale - Math.round(box.scale)) < 0.5 / 720,
                  where);
            } else {
              assert.ok(box.right - box.left >= box.windowWidth - 16 - 1, where);
            }
          }
        }
        await page.close();
      });

  test('a phone turned on its side keeps the screen, its keys and Mute in view', async () => {
    for (const phone of kPhones) {
      const page = await openAs(phone);
      const portrait = await screenBox(page);
      await page.emulate(KnownDevices[`${phone} landscape`]);
      await page.waitForFunction(
          (width) => document.getElementById('screen').getBoundingClientRect().width > width, {},
          portrait.right - portrait.left);
      const box = await screenBox(page);
      assert.ok(box.right <= box.windowWidth && box.bottom <= box.windowHeight, phone);
      const inView =
          await page.$$eval('#keypad button, #mute', (elements) => elements.every((e) => {
            const rect = e.getBoundingClientRect();
            return rect.top >= 0 && rect.bottom <= innerHeight && rect.right <= innerWidth;
          }));
      assert.ok(inView, `${phone}: a key or Mute out of view`);
      await page.close();
    }
  });
});

describe('the line by the screen', () => {
  test('says what to do, and on a phone how to type', async () => {
    for (const [device, touch] of [
             [{width: 1024, height: 768}, false], ['Pixel 5', true], ['iPhone 13', true]]) {
      const page = await openAs(device);
      const hint =
          await page.$eval('.hint', (element) => ({
                                      text: element.innerText.replace(/\s+/g, ' '),
                                      inView: element.getBoundingClientRect().bottom <= innerHeight,
                                    }));
      const where = `${JSON.stringify(device)}: ${hint.text}`;
      assert.ok(hint.inView, where);
      for (const words
               of [/a number and press Enter/, /empty entry skips/, /N ends/, /Ctrl\+C breaks/,
                   /To copy, drag/, /Ctrl\+Shift\+C/]) {
        assert.match(hint.text, words, where);
      }
      assert.equal(
          /tap the screen/.test(hint.text) && /keys next to it/.test(hint.text), touch, where);
      await page.close();
    }
  });
});

describe('the on-screen keys', () => {
  test(
      'on a phone: every key a button named for it, large enough, all in view with the screen',
      async () => {
        for (const phone of kPhones) {
          const page = await openAs(phone);
          const keys = await page.$$eval('#keypad button', (buttons) => buttons.map((button) => {
            const rect = button.getBoundingClientRect();
            return {
              name: button.textContent.trim(),
              width: rect.width,
              height: rect.height,
              inView: rect.top >= 0 && rect.bottom <= innerHeight && rect.left >= 0 &&
                  rect.right <= innerWidth,
            };
          }));
          assert.deepEqual(
              keys.map((key) => key.name).sort(),
              ['.', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'Backspace', 'Enter', 'N']);
          for (const key of keys) {
            assert.ok(key.width >= 44 && key.height >= 44, `${phone}: ${JSON.stringify(key)}`);
            assert.ok(key.inView, `${phone}: ${JSON.stringify(key)}`);
          }
          const box = await screenBox(page);
          assert.ok(box.top >= 0 && box.bottom <= box.windowHeight, `${phone}: the screen`);
          await page.close();
        }
      });

  test('with a mouse and keyboard they are not shown', async () => {
    const page = await openCalculator(browser, site.url);
    assert.equal(await page.$eval('#keypad', (keypad) => keypad.getClientRects().length), 0);
    await page.close();
  });
});

describe('the worked example on a phone', () => {
  const workedExample = () => passes.find((p) => p.name === 'worked-example');

  test('typed on the soft keyboard gives the terminal\'s screens', async () => {
    for (const phone of kPhones) {
      const page = await openAs(phone);
      await page.keyboard.press('Tab');  // away from the screen, so the tap brings focus back
      await page.tap('#keys');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'keys', phone);
      const cdp = await page.createCDPSession();
      const expected = workedExample();
      for (const field of expected.fields) {
        await waitIdle(page, field.column, field.row);
        await cdp.send('Input.insertText', {text: field.keys});
        await cdp.send('Input.insertText', {text: '\n'});
      }
      await waitIdle(page, expected.cursor.column, expected.cursor.row);
      assertScreenIs(await screenOf(page), expected);
      await cdp.send('Input.insertText', {text: 'n'});
      assert.equal(await waitStatus(page), 0);
      assert.deepEqual(page.problems ?? [], []);
      await page.close();
    }
  });

  test('typed on the on-screen keys gives the terminal\'s screens', async () => {
    for (const phone of kPhones) {
      const page = await openAs(phone);
      const press = async (name) => {
        const buttons = await page.$$('#keypad button');
        for (const button of buttons) {
          if (await button.evaluate((b, name) => b.textContent.trim() === name, name)) {
            await button.tap();
            return;
          }
        }
        throw new Error(`no key ${name}`);
      };
      const expected = workedExample();
      // Backspace takes back a key typed too many.
      await press('9');
      await press('Backspace');
      for (const field of expected.fields) {
        await waitIdle(page, field.column, field.row);
        for (const character of field.keys) await press(character);
        await press('Enter');
      }
      await waitIdle(page, expected.cursor.column, expected.cursor.row);
      assertScreenIs(await screenOf(page), expected);
      await press('N');
      assert.equal(await waitStatus(page), 0);
      await page.close();
    }
  });
});
