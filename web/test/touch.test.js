// The page on phones and at every window size, in headless Chromium with device emulation: all
// 80 columns in view, at a whole number of device pixels per font pixel with a mouse and across
// the width on a phone, drawn in the palette's colours alone; the on-screen keys, and the
// worked example typed by soft keyboard and by those keys.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';
import {inflateSync} from 'node:zlib';
import {KnownDevices} from 'puppeteer-core';

import {kPalette} from '../screen.js';

import {assertScreenIs, kEngine, lacks, openCalculator, openSiteAndBrowser, readPassTable, screenOf, waitIdle, waitStatus} from './support.js';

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

// The pixels of a PNG of 8-bit RGB or RGBA, not interlaced: {width, height, rgb(x, y)}.
function decodePng(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const depth = png[24];
  const colourType = png[25];
  if (depth !== 8 || (colourType !== 2 && colourType !== 6) || png[28] !== 0) {
    throw new Error(`a PNG of depth ${depth}, colour type ${colourType}`);
  }
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') {
      data.push(png.subarray(at + 8, at + 8 + length));
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const channels = colourType === 6 ? 4 : 3;
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    for (let i = 0; i < stride; ++i) {
      const x = raw[y * (stride + 1) + 1 + i];
      const a = i >= channels ? pixels[y * stride + i - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + i] : 0;
      const c = y > 0 && i >= channels ? pixels[(y - 1) * stride + i - channels] : 0;
      const paeth = () => {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predicted = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter] ?? NaN;
      pixels[y * stride + i] = (x + predicted) & 255;
    }
  }
  const rgb = (x, y) => pixels.readUIntBE(y * stride + x * channels, 3);
  return {width, height, rgb};
}

// Phones as the figures give them, beside the emulated devices.
const kPhoneViewports = {
  'phone 390x844 at 3':
      {width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true},
  'phone 360x740 at 4.5':
      {width: 360, height: 740, deviceScaleFactor: 4.5, isMobile: true, hasTouch: true},
  'phone 844x390 at 3':
      {width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true},
};
const deviceOf = (name) => kPhoneViewports[name] ?? name;

// Why this engine cannot show the page as the device or window given, or false: a phone needs
// touch emulation, a device pixel ratio other than 1 its own.
// MiniBrowser's toolbar keeps its page at least 447 CSS px wide.
const kNarrowest = kEngine === 'webkit' ? 500 : 320;
const kTooNarrow = `webkit: MiniBrowser keeps its page wider than ${kNarrowest - 1} CSS px`;

function cannotOpen(device) {
  const size = typeof device === 'string' ?
      kPhoneViewports[device] ?? KnownDevices[device].viewport :
      device;
  return lacks(
             ...(typeof device === 'string' || size.hasTouch ? ['touch'] : []),
             ...((size.deviceScaleFactor ?? 1) !== 1 ? ['ratio'] : [])) ||
      (size.width < kNarrowest && kTooNarrow);
}

describe('every window', () => {
  test(
      'shows all 80 columns: on a phone across the width, with a mouse at a whole scale',
      async (t) => {
        // The window or device, and the scale wanted: a whole number; the room there is ('room');
        // at least 90 % of the window's width ('width'); or on a phone on its side, every row in
        // view at the height or the width there is ('side').
        const cases = [
          ['Pixel 5', 'width'],
          ['iPhone 13', 'width'],
          ['phone 390x844 at 3', 'width'],
          ['phone 360x740 at 4.5', 'width'],
          ['iPhone SE', 'width'],
          ['Pixel 5 landscape', 'side'],
          ['iPhone 13 landscape', 'side'],
          ['phone 844x390 at 3', 'side'],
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
        const skipped = new Set();
        for (const [device, wanted] of cases) {
          const reason = cannotOpen(device);
          if (reason) {
            skipped.add(reason);
            continue;
          }
          const page = await openAs(deviceOf(device));
          const box = await screenBox(page);
          const width = box.right - box.left;
          const where = `${JSON.stringify(device)}: ${JSON.stringify(box)}`;
          assert.ok(box.left >= 0 && box.right <= box.windowWidth, `${where}: columns outside`);
          assert.ok(box.scrollWidth <= box.windowWidth, `${where}: the page scrolls sideways`);
          assert.ok(Math.abs(box.aspect - 720 / 400) < 0.01, `${where}: aspect`);
          if (wanted === 'room') {
            assert.ok(box.scale < 1, `${where}: scale`);
            assert.ok(width >= box.windowWidth - 16 - 1, `${where}: room unused`);
          } else if (wanted === 'width') {
            assert.ok(width >= 0.9 * box.windowWidth, `${where}: under 90 % of the width`);
          } else if (wanted === 'side') {
            assert.ok(box.top >= 0 && box.bottom <= box.windowHeight, `${where}: rows out of view`);
            const keys =
                await page.$eval('#keypad', (keypad) => keypad.getBoundingClientRect().width);
            // As wide as the height allows, or as the keys beside it leave room for.
            const most = Math.min((box.windowHeight - 16) * 1.8, box.windowWidth - 16 - 8 - keys);
            assert.ok(width >= most - 1, `${where}: room unused`);
          } else {
            assert.ok(Math.abs(box.scale - wanted) < 0.5 / 720, `${where}: scale ${wanted}`);
          }
          if (typeof wanted === 'string' && wanted !== 'room') {
            t.diagnostic(
                `${typeof device === 'string' ? device : JSON.stringify(device)}: the ` +
                `screen ${width.toFixed(1)} of ${box.windowWidth} CSS px (` +
                `${((100 * width) / box.windowWidth).toFixed(1)} %), ${box.scale.toFixed(3)} ` +
                'device px per font px');
          }
          await page.close();
        }
        for (const reason of skipped) t.diagnostic(`cases skipped: ${reason}`);
      });

  test(
      'on a phone and at twice the size, every pixel of the screen is a colour of the palette',
      async (t) => {
        const palette = new Set(kPalette);
        const devices = [
          'phone 390x844 at 3', 'phone 360x740 at 4.5', 'phone 844x390 at 3',
          {width: 1500, height: 1000}
        ];
        for (const device of devices) {
          const reason = cannotOpen(device);
          if (reason) {
            t.diagnostic(`${JSON.stringify(device)} skipped: ${reason}`);
            continue;
          }
          const page = await openAs(deviceOf(device));
          // The worked example's first row gives the screen colours beside the frame's.
          await page.keyboard.type('15');
          await page.keyboard.press('Enter');
          await page.keyboard.type('200');
          await page.keyboard.press('Enter');
          await waitIdle(page, 17, 13);
          const box = await screenBox(page);
          assert.ok(box.scale >= 1.5, `${JSON.stringify(device)}: ${box.scale}`);
          assert.equal(
              await page.$eval('#screen', (canvas) => getComputedStyle(canvas).imageRendering),
              'pixelated', JSON.stringify(device));
          await page.evaluate(
              () => document.activeElement.blur());  // no focus ring over it
                                                     // The window's pixels, and in them the canvas
                                                     // inside its edges, which the page's black
          // may blend into.
          const shot = decodePng(Buffer.from(await page.screenshot()));
          const ratio = shot.width / box.windowWidth;
          const strays = new Map();
          for (let y = Math.ceil((box.top + 1) * ratio); y < (box.bottom - 1) * ratio; ++y) {
            for (let x = Math.ceil((box.left + 1) * ratio); x < (box.right - 1) * ratio; ++x) {
              const rgb = shot.rgb(x, y);
              if (!palette.has(rgb)) strays.set(rgb, (strays.get(rgb) ?? 0) + 1);
            }
          }
          const found = [...strays].slice(0, 5).map(([rgb, n]) => `${rgb.toString(16)} x${n}`);
          assert.deepEqual(
              found, [], `${JSON.stringify(device)}: ${shot.width}x${shot.height} device px`);
          await page.close();
        }
      });

  test(
      'from 320 CSS px up, at any device pixel ratio, the screen stays inside and sharp',
      async (t) => {
        const page = await browser.newPage();
        await page.setViewport({width: 800, height: 600});
        await page.goto(site.url);
        await waitIdle(page);
        const nextFrame = () =>
            page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
        if (lacks('ratio')) t.diagnostic(`at a ratio of 1 alone: ${lacks('ratio')}`);
        if (kNarrowest > 320) t.diagnostic(`from ${kNarrowest} CSS px: ${kTooNarrow}`);
        for (const ratio of lacks('ratio') ? [1] : [1, 1.25, 1.5, 2, 2.75, 3, 4]) {
          for (let width = kNarrowest; width <= 2000; width += 45) {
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

  test(
      'a phone turned on its side keeps the screen, its keys and Mute in view',
      {skip: lacks('touch')}, async () => {
        for (const phone of kPhones) {
          const page = await openAs(phone);
          const portrait = await screenBox(page);
          await page.emulate(KnownDevices[`${phone} landscape`]);
          await page.waitForFunction(
              (width) => document.getElementById('screen').getBoundingClientRect().width > width,
              {}, portrait.right - portrait.left);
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
  test('says what to do with what the device has, below the keys on a phone', async () => {
    const always = [/a number and press Enter/, /empty entry skips/, /N ends/, /whole screen/];
    const mouse = [/Ctrl\+C breaks/, /To copy, drag/, /double-click/, /Ctrl\+Shift\+C/];
    const touch = [/Tap the screen/, /keys on the page/, /tap a number/, /hold, then drag/];
    for (const [device, touchScreen] of [
             [{width: 1024, height: 768}, false], ['Pixel 5', true], ['iPhone 13', true]]) {
      if (cannotOpen(device)) continue;
      const page = await openAs(device);
      const hint = await page.evaluate(() => {
        const element = document.querySelector('.hint');
        const top = (selector) => document.querySelector(selector).getBoundingClientRect().top;
        return {
          text: element.innerText.replace(/\s+/g, ' '),
          inView: element.getBoundingClientRect().bottom <= innerHeight,
          // Top to bottom, as the page shows them.
          order: ['#screen', '#keypad', '#copy', '.hint', '.credit']
                     .filter((selector) => document.querySelector(selector).getClientRects().length)
                     .sort((a, b) => top(a) - top(b)),
        };
      });
      const where = `${JSON.stringify(device)}: ${hint.text}`;
      for (const words of always) assert.match(hint.text, words, where);
      for (const words of mouse)
        assert.equal(words.test(hint.text), !touchScreen, `${where}: ${words}`);
      for (const words of touch)
        assert.equal(words.test(hint.text), touchScreen, `${where}: ${words}`);
      if (touchScreen) {
        assert.deepEqual(hint.order, ['#screen', '#keypad', '#copy', '.hint', '.credit'], where);
      } else {
        assert.ok(hint.inView, where);
      }
      await page.close();
    }
  });
});

describe('the on-screen keys', () => {
  test(
      'on a phone: every key a button named for it, large enough, its label inside, all in view',
      {skip: lacks('touch')}, async () => {
        for (const phone of [...kPhones, 'Pixel 5 landscape', 'iPhone 13 landscape']) {
          const page = await openAs(phone);
          const keys = await page.$$eval(
              '#keypad button, #copy, #mute', (buttons) => buttons.map((button) => {
                const rect = button.getBoundingClientRect();
                return {
                  name: button.getAttribute('aria-label') ?? button.textContent.trim(),
                  width: rect.width,
                  height: rect.height,
                  fits: button.scrollWidth <= button.clientWidth &&
                      button.scrollHeight <= button.clientHeight,
                  inView: rect.top >= 0 && rect.bottom <= innerHeight && rect.left >= 0 &&
                      rect.right <= innerWidth,
                };
              }));
          assert.deepEqual(keys.map((key) => key.name).sort(), [
            '.', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'Backspace', 'Copy', 'Enter',
            'Mute', 'N'
          ]);
          for (const key of keys) {
            const where = `${phone}: ${JSON.stringify(key)}`;
            assert.ok(key.width >= 44 && key.height >= 44, where);
            assert.ok(key.fits, `${where}: its label overflows`);
            assert.ok(key.inView, where);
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

  test(
      'typed on the soft keyboard gives the terminal\'s screens', {skip: lacks('touch', 'cdp')},
      async () => {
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

  test(
      'typed on the on-screen keys gives the terminal\'s screens', {skip: lacks('touch')},
      async () => {
        for (const phone of kPhones) {
          const page = await openAs(phone);
          const press = async (name) => {
            const buttons = await page.$$('#keypad button');
            for (const button of buttons) {
              if (await button.evaluate(
                      (b, name) => (b.getAttribute('aria-label') ?? b.textContent.trim()) === name,
                      name)) {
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

describe('a soft keyboard', () => {
  // Chromium's emulation has no soft keyboard and cannot shrink the visual viewport alone, so
  // the page is told a smaller one, as a keyboard that opens gives it: its height, and a
  // resize event on it.
  const coverWith = (page, height) => page.evaluate((height) => {
    Object.defineProperty(
        VisualViewport.prototype, 'height', {get: () => height, configurable: true});
    visualViewport.dispatchEvent(new Event('resize'));
  }, height);
  // Where the cursor's row stands in the window, in CSS px.
  const cursorRow = (page) => page.evaluate(() => {
    const rect = document.getElementById('screen').getBoundingClientRect();
    const cell = rect.height / 25;
    const top = rect.top + window.percent.screen().cursor.row * cell;
    return {top, bottom: top + cell};
  });

  test('keeps the cursor\'s row in view above it, as it opens and as the rows go on', async () => {
    // On phones where the engine emulates one, else in a window of a phone's size.
    const cases = lacks('touch') ? [[{width: 844, height: 390}, 150]] :
                                   [['iPhone 13 landscape', 150], ['Pixel 5', 300]];
    for (const [phone, left] of cases) {
      const page = await openAs(phone);
      const [first, ...rest] = passes.find((p) => p.name === 'worked-example').fields;
      await page.keyboard.type(first.keys);
      await page.keyboard.press('Enter');
      await waitIdle(page, rest[0].column, rest[0].row);
      await page.keyboard.type(rest[0].keys);
      await page.keyboard.press('Enter');
      await waitIdle(page, rest[1].column, rest[1].row);
      const shown = (row) => row.top >= 0 && row.bottom <= left;
      const before = await cursorRow(page);
      await coverWith(page, left);
      await page.waitForFunction((left) => {
        const rect = document.getElementById('screen').getBoundingClientRect();
        const top = rect.top + window.percent.screen().cursor.row * (rect.height / 25);
        return top >= 0 && top + rect.height / 25 <= left;
      }, {polling: 'raf', timeout: 5000}, left);
      const after = await cursorRow(page);
      assert.ok(shown(after), `${JSON.stringify(phone)}: ${JSON.stringify({before, after})}`);
      // The rest of the worked example, to its closing prompt near the foot of the screen.
      for (const field of rest.slice(1)) {
        await waitIdle(page, field.column, field.row);
        await page.keyboard.type(field.keys);
        await page.keyboard.press('Enter');
      }
      const expected = passes.find((p) => p.name === 'worked-example').cursor;
      await waitIdle(page, expected.column, expected.row);
      const last = await cursorRow(page);
      assert.ok(shown(last), `${JSON.stringify(phone)} at the prompt: ${JSON.stringify(last)}`);
      await page.close();
    }
  });
});
