// Selecting and copying the screen: the text of a range of cells and the number a double-click
// takes, then in headless Chromium the drag, its highlight, the copy keys, the Copy button and
// the context menu, with the clipboard read back; on an emulated phone, the tap and the long
// press.
import assert from 'node:assert/strict';
import {before, describe, test} from 'node:test';
import {KnownDevices} from 'puppeteer-core';

import {cp437Of} from '../cp437.js';
import {cellsText, numberAround, rangeTo, wordAround} from '../selection.js';

import {kEngine, lacks, openCalculator, openSiteAndBrowser, readPassTable, typePass, waitIdle, waitStatus} from './support.js';

const at = (column, row) => (row - 1) * 80 + column - 1;

// A screen's codes from up to 25 lines of text, blanks elsewhere.
function screenOf(lines) {
  const codes = new Uint8Array(80 * 25).fill(32);
  lines.forEach((line, row) => [...line].forEach((c, column) => {
    codes[row * 80 + column] = cp437Of(c);
  }));
  return codes;
}

describe('the text of cells', () => {
  const codes = screenOf(['╔══╗  ab', '║ 1: 15   % of 200  is 30.00', '', 'x -12.5% y.', '\u00a0']);

  test('one line per row, without trailing blanks, in reading order either way', () => {
    const cases = [
      [{first: at(1, 1), last: at(4, 1)}, '╔══╗'],
      [{first: at(3, 2), last: at(80, 2)}, '1: 15   % of 200  is 30.00'],
      [{first: at(5, 1), last: at(6, 1)}, ''],
      [{first: at(7, 1), last: at(4, 2)}, 'ab\n║ 1:'],
      [{first: at(4, 2), last: at(7, 1)}, 'ab\n║ 1:'],
      [{first: at(1, 2), last: at(3, 4)}, '║ 1: 15   % of 200  is 30.00\n\nx -'],
    ];
    for (const [range, wanted] of cases) {
      assert.equal(cellsText(codes, range), wanted, JSON.stringify(range));
    }
  });

  test('with no range, the whole screen: 25 lines, a blank row an empty one', () => {
    const lines = cellsText(codes).split('\n');
    assert.equal(lines.length, 25);
    assert.deepEqual(
        lines.slice(0, 5), ['╔══╗  ab', '║ 1: 15   % of 200  is 30.00', '', 'x -12.5% y.', '']);
    assert.ok(lines.slice(5).every((line) => line === ''));
  });

  test('a double-click takes the number under it, its minus too, else the word', () => {
    const cases = [
      [at(25, 2), '30.00'],  // on a digit
      [at(26, 2), '30.00'],  // on the point
      [at(6, 2), '15'],
      [at(3, 4), '-12.5'],  // on the minus
      [at(6, 4), '-12.5'],
      [at(8, 4), '%'],   // a word stops at a number
      [at(10, 4), 'y'],  // and a number at a point after a word
      [at(2, 1), '╔══╗'],
      [at(3, 2), '1'],
    ];
    for (const [cell, wanted] of cases) {
      assert.equal(cellsText(codes, wordAround(codes, cell)), wanted, `cell ${cell}`);
    }
    assert.equal(wordAround(codes, at(5, 1)), null, 'a blank selects nothing');
    assert.equal(wordAround(codes, at(1, 5)), null, 'nor does the PC\'s other blank');
  });

  test('a tap takes a number only; a drag from a long press keeps what it took', () => {
    const taps = [
      [at(25, 2), '30.00'], [at(3, 4), '-12.5'], [at(8, 4), null],  // a word
      [at(2, 1), null], [at(5, 1), null],                           // a blank
    ];
    for (const [cell, wanted] of taps) {
      const number = numberAround(codes, cell);
      assert.equal(number && cellsText(codes, number), wanted, `cell ${cell}`);
    }
    // From 30.00 (cells 24 to 28 of row 2), forward, inside it, and back.
    const anchor = {first: at(24, 2), last: at(28, 2)};
    const drags = [
      [at(5, 4), '30.00\n\nx -12'],
      [at(25, 2), '30.00'],
      [at(21, 2), 'is 30.00'],
      [at(7, 1), 'ab\n║ 1: 15   % of 200  is 30.00'],
    ];
    for (const [cell, wanted] of drags) {
      assert.equal(cellsText(codes, rangeTo(anchor, cell)), wanted, `to cell ${cell}`);
    }
  });
});

const {site, browser} = await openSiteAndBrowser();

describe('copying from the page', () => {
  let rows;  // the worked example's screen as the table gives it

  // Chromium lets the test read the clipboard itself; the other engines keep it from scripts,
  // so there the test reads what the page gave the copy event.
  const readsClipboard = kEngine === 'chromium';

  before(async () => {
    if (readsClipboard) {
      await browser.defaultBrowserContext().overridePermissions(
          new URL(site.url).origin,
          ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
    }
    const passes = await readPassTable();
    rows = passes.find((p) => p.name === 'worked-example').screen.map((row) => row.text.trimEnd());
  });


  // The worked example's screen, on the device given or a desktop, and the page's point at
  // the middle of a cell.
  async function openWorkedExample(device) {
    const passes = await readPassTable();
    let page;
    if (device) {
      page = await browser.newPage();
      await page.emulate(KnownDevices[device]);
      await page.goto(site.url);
      await waitIdle(page);
    } else {
      page = await openCalculator(browser, site.url);
    }
    await typePass(page, passes.find((p) => p.name === 'worked-example'));
    if (!readsClipboard) {
      // What the page gives the copy event, after its own listener has given it, or the
      // clipboard's API where the engine lets a copy command copy nothing.
      await page.evaluate(() => {
        window.copied = '';
        addEventListener(
            'copy', (event) => (window.copied = event.clipboardData.getData('text/plain')));
        if (navigator.clipboard) {
          navigator.clipboard.writeText = async (text) => {
            window.copied = text;
          };
        }
      });
    }
    const rect = await page.$eval('#screen', (canvas) => canvas.getBoundingClientRect().toJSON());
    page.cell = (column, row) => ({
      x: rect.left + ((column - 0.5) * rect.width) / 80,
      y: rect.top + ((row - 0.5) * rect.height) / 25,
    });
    return page;
  }

  const clipboard = (page) => readsClipboard ? page.evaluate(() => navigator.clipboard.readText()) :
                                               page.evaluate(() => window.copied);
  const setClipboard = (page, text) => readsClipboard ?
      page.evaluate((text) => navigator.clipboard.writeText(text), text) :
      page.evaluate((text) => (window.copied = text), text);
  const chord = async (page, modifiers, key) => {
    for (const modifier of modifiers) await page.keyboard.down(modifier);
    await page.keyboard.press(key);
    for (const modifier of modifiers.reverse()) await page.keyboard.up(modifier);
  };
  const drag = async (page, from, to) => {
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(to.x, to.y, {steps: 6});
    await page.mouse.up();
  };
  // Which cells of a row the highlight layer covers.
  const highlighted = (page, row) => page.evaluate((row) => {
    const data = document.getElementById('selection')
                     .getContext('2d')
                     .getImageData(0, (row - 1) * 16 + 8, 720, 1)
                     .data;
    const cells = [];
    for (let column = 1; column <= 80; ++column) {
      if (data[((column - 1) * 9 + 4) * 4 + 3] !== 0) cells.push(column);
    }
    return cells;
  }, row);

  test(
      'a drag selects cells in reading order, highlighted, and each copy key copies them',
      async () => {
        const page = await openWorkedExample();
        await drag(page, page.cell(14, 10), page.cell(30, 13));
        const wanted =
            [rows[9].slice(13), rows[10], rows[11], rows[12].slice(0, 30).trimEnd()].join('\n');
        assert.deepEqual(await highlighted(page, 9), []);
        assert.deepEqual(await highlighted(page, 10), Array.from({length: 67}, (_, i) => 14 + i));
        assert.equal((await highlighted(page, 11)).length, 80);
        assert.deepEqual(await highlighted(page, 13), Array.from({length: 30}, (_, i) => 1 + i));
        for (const [modifiers, key] of [[['Control', 'Shift'], 'c'], [['Control'], 'Insert']]) {
          await setClipboard(page, '');
          await chord(page, modifiers, key);
          assert.equal(await clipboard(page), wanted, key);
        }
        await setClipboard(page, '');
        await page.click('#copy');
        assert.equal(await clipboard(page), wanted, 'the Copy button');
        assert.equal(await page.evaluate(() => window.percent.status()), null, 'the run goes on');
        await page.close();
      });

  test('with nothing selected, the whole screen is copied; a click ends a selection', async () => {
    const page = await openWorkedExample();
    await drag(page, page.cell(14, 10), page.cell(30, 10));
    await page.mouse.click(page.cell(40, 5).x, page.cell(40, 5).y);
    assert.deepEqual(await highlighted(page, 10), []);
    await page.click('#copy');
    assert.equal(await clipboard(page), rows.join('\n'));
    await page.close();
  });

  test('a double-click selects the number under it', async () => {
    const page = await openWorkedExample();
    const column = rows[9].indexOf('170.00') + 3;  // on its point
    const {x, y} = page.cell(column, 10);
    await page.mouse.click(x, y, {count: 2});
    await chord(page, ['Control', 'Shift'], 'c');
    assert.equal(await clipboard(page), '170.00');
    await page.close();
  });

  // The menu's Copy is the test's own copy command, which only Chromium lets a script give.
  test(
      'the context menu is offered the text, and its Copy copies it',
      {skip: !readsClipboard && `${kEngine}: a script's copy command copies nothing`}, async () => {
        const page = await openWorkedExample();
        await drag(page, page.cell(14, 10), page.cell(40, 10));
        const {x, y} = page.cell(20, 10);
        await page.mouse.click(x, y, {button: 'right'});
        const offered = await page.$eval(
            '#keys', (input) => input.value.slice(input.selectionStart, input.selectionEnd));
        assert.equal(offered, rows[9].slice(13, 40).trimEnd());
        // The menu's Copy is the copy command on the focused input.
        await setClipboard(page, '');
        await page.evaluate(() => document.execCommand('copy'));
        assert.equal(await clipboard(page), offered);
        assert.equal(await page.$eval('#keys', (input) => input.value), '', 'the input is emptied');
        await page.close();
      });

  test(
      'on a phone, a tap selects a number for Copy; a tap elsewhere ends it',
      {skip: lacks('touch')}, async () => {
        const page = await openWorkedExample('iPhone 13');
        const activeId = () => page.evaluate(() => document.activeElement?.id);
        await page.focus('#copy');  // the soft keyboard closed
        const column = rows[9].indexOf('170.00');
        await page.touchscreen.tap(page.cell(column + 2, 10).x, page.cell(column + 2, 10).y);
        assert.deepEqual(
            await highlighted(page, 10), Array.from({length: 6}, (_, i) => column + 1 + i));
        assert.equal(await activeId(), 'copy', 'the tap on a number brings up no keyboard');
        await setClipboard(page, '');
        await page.tap('#copy');
        assert.equal(await clipboard(page), '170.00');
        // A blank cell.
        await page.touchscreen.tap(page.cell(5, 10).x, page.cell(5, 10).y);
        assert.deepEqual(await highlighted(page, 10), []);
        assert.equal(await activeId(), 'keys', 'a tap on a blank brings up the keyboard');
        await page.tap('#copy');
        assert.equal(await clipboard(page), rows.join('\n'));
        assert.equal(await page.evaluate(() => window.percent.status()), null, 'the run goes on');
        await page.close();
      });

  test(
      'on a phone, a long press and a drag select the cells between', {skip: lacks('touch')},
      async () => {
        const page = await openWorkedExample('Pixel 5');
        const from = page.cell(17, 10);  // on the 15 of the first entry
        await page.touchscreen.touchStart(from.x, from.y);
        await page.waitForFunction(
            () => document.getElementById('selection')
                      .getContext('2d')
                      .getImageData(16 * 9 + 4, 9 * 16 + 8, 1, 1)
                      .data[3] !== 0);
        const to = page.cell(30, 13);
        for (let step = 1; step <= 6; ++step) {
          await page.touchscreen.touchMove(
              from.x + ((to.x - from.x) * step) / 6, from.y + ((to.y - from.y) * step) / 6);
        }
        await page.touchscreen.touchEnd();
        assert.deepEqual(await highlighted(page, 10), Array.from({length: 64}, (_, i) => 17 + i));
        await setClipboard(page, '');
        await page.tap('#copy');
        assert.equal(
            await clipboard(page),
            [rows[9].slice(16), rows[10], rows[11], rows[12].slice(0, 30).trimEnd()].join('\n'));
        await page.close();
      });

  test('plain Ctrl+C still breaks off, selection or not', async () => {
    const page = await openCalculator(browser, site.url);
    const rect = await page.$eval('#screen', (canvas) => canvas.getBoundingClientRect().toJSON());
    await drag(page, {x: rect.left + 20, y: rect.top + 20}, {x: rect.right - 20, y: rect.top + 60});
    await chord(page, ['Control'], 'c');
    assert.equal(await waitStatus(page), 255);
    await page.close();
  });
});
