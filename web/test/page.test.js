// The web page in a real headless Chromium: the same screens as the terminal, the keys, the
// refusal's tone and erasure, the break, the end and Start again, and the canvas's pixels.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {join} from 'node:path';
import {describe, test} from 'node:test';

import {kPalette} from '../screen.js';

import {assertScreenIs, kEngine, kSiteDir, lacks, openCalculator, openSiteAndBrowser, readPassTable, screenOf, siteName, typePass, waitIdle, waitStatus} from './support.js';

const {site, browser} = await openSiteAndBrowser();
const passes = await readPassTable();

const at = (column, row) => (row - 1) * 80 + column - 1;
const pass = (name) => passes.find((p) => p.name === name);

// The tone log and the text of the field's row each time the page draws it, gathered in the
// page so no drawing is missed however slowly the test looks.
async function watchRow(page, row) {
  await page.evaluate((row) => {
    window.rowLog = [];
    const element = document.getElementById('screen-text').children[row - 1];
    new MutationObserver(
        () => window.rowLog.push({text: element.textContent.trim(), time: performance.now()}))
        .observe(element, {childList: true, characterData: true, subtree: true});
  }, row);
}

describe('the screens of the table', () => {
  test('every pass, typed with real key events, shows every cell as in the terminal', async () => {
    for (const expected of passes) {
      const page = await openCalculator(browser, site.url);
      await typePass(page, expected);
      assertScreenIs(await screenOf(page), expected);
      assert.deepEqual(page.problems, []);
      await page.close();
    }
  });
});

describe('entering numbers', () => {
  test('a letter is echoed, beeps at 60 Hz for 100 ms and is erased 200 ms later', async () => {
    const page = await openCalculator(browser, site.url);
    await watchRow(page, 10);
    await page.keyboard.type('1a');
    await waitIdle(page, 18, 10);
    const tones = await page.evaluate(() => window.percent.tones());
    assert.equal(tones.length, 1);
    const [tone] = tones;
    assert.ok(Math.abs(tone.frequency - 1193181 / 19886) < 1e-9, `frequency ${tone.frequency}`);
    assert.ok(tone.duration >= 99 && tone.duration < 5000, `duration ${tone.duration}`);
    const log = await page.evaluate(() => window.rowLog);
    const echoed = log.find((entry) => entry.text === '1: 1a   %');
    assert.ok(echoed, JSON.stringify(log));
    const erased = log.findLast((entry) => entry.text === '1: 1    %');
    assert.ok(
        erased && erased.time - (tone.start + tone.duration) >= 195, JSON.stringify({log, tone}));
    const screen = await screenOf(page);
    assert.equal(screen.codes[at(18, 10)], 32);
    await page.close();
  });

  test('keys typed ahead, arrows and pastes arrive in order', async () => {
    const page = await openCalculator(browser, site.url);
    // The arrow gives two refused keys (0, then its scan code "H"), each with its beep.
    await page.keyboard.press('ArrowUp');
    await page.keyboard.type('15');
    await waitIdle(page, 19, 10);
    assert.deepEqual(
        (await page.evaluate(() => window.percent.tones())).map((t) => Math.round(t.frequency)),
        [60, 60]);
    await page.evaluate(() => {
      const paste = new ClipboardEvent('paste', {clipboardData: new DataTransfer(), bubbles: true});
      paste.clipboardData.setData('text/plain', '\r\n200\n');
      document.dispatchEvent(paste);
    });
    await waitIdle(page, 17, 13);
    const screen = await screenOf(page);
    const row10 = String.fromCharCode(...screen.codes.slice(at(14, 10), at(14, 10) + 52));
    assert.equal(row10, '1: 15   % of 200  is 30.00    The remainder = 170.00');
    await page.close();
  });
});

describe('the end of the program', () => {
  test(
      'Ctrl+C ends with 255, says so below the screen, and Start again shows the first frame',
      async () => {
        const page = await openCalculator(browser, site.url);
        await page.keyboard.type('12');
        await waitIdle(page, 19, 10);
        await page.keyboard.down('Control');
        await page.keyboard.press('c');
        await page.keyboard.up('Control');
        assert.equal(await waitStatus(page), 255);
        const screen = await screenOf(page);
        assert.equal(String.fromCharCode(...screen.codes.slice(at(14, 10), at(21, 10))), '1: 12^C');
        assert.deepEqual(screen.cursor, {column: 0, row: 10, visible: true});
        const end = await page.$eval('#end', (e) => ({text: e.textContent, hidden: e.hidden}));
        assert.match(end.text, /^Ended with status 255: the break key/);
        assert.equal(end.hidden, false);
        await page.keyboard.type('3');
        assert.equal(
            await page.evaluate(() => window.percent.status()), 255,
            'keys after the end do nothing');

        await page.click('#again');
        await waitIdle(page, 17, 10);
        assert.equal(await page.evaluate(() => window.percent.status()), null);
        assertScreenIs(await screenOf(page), pass('first-frame'));
        assert.equal(await page.$eval('#end', (e) => e.hidden), true);
        assert.equal(await page.$eval('#again', (e) => e.hidden), true);
        assert.deepEqual(page.problems, []);
        await page.close();
      });

  test('N at the closing prompt ends with 0 and a screen cleared to black', async () => {
    const page = await openCalculator(browser, site.url);
    await typePass(page, pass('worked-example'));
    const chirp = await page.evaluate(() => window.percent.tones());
    assert.deepEqual(chirp.map((t) => Math.round(t.frequency)), [350, 400, 550]);
    for (let i = 1; i < chirp.length; ++i) {
      assert.ok(
          Math.abs(chirp[i].start - chirp[i - 1].start - chirp[i - 1].duration) < 1e-6, 'no gap');
      assert.ok(chirp[i - 1].duration >= 49, `step ${i} lasts ${chirp[i - 1].duration} ms`);
    }
    await page.keyboard.press('n');
    assert.equal(await waitStatus(page), 0);
    const screen = await screenOf(page);
    assert.ok(screen.codes.every((code) => code === 32));
    assert.ok(screen.attributes.every((attribute) => (attribute & 0xf0) === 0));
    assert.deepEqual(screen.cursor, {column: 0, row: 0, visible: true});
    assert.match(await page.$eval('#end', (e) => e.textContent), /^Ended with status 0: /);
    await page.close();
  });
});

describe('the canvas', () => {
  // The distinct colours of the pixels of the cell at (column, row), as palette indexes.
  const cellColours = (page, column, row) => page.evaluate((column, row) => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData((column - 1) * 9, (row - 1) * 16, 9, 16).data;
    const colours = new Set();
    for (let i = 0; i < data.length; i += 4)
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
    return [...colours].sort((a, b) => a - b);
  }, column, row);

  // Waits until the cell shows exactly these colours: a blinking cell changes in its time.
  const waitCellColours = (page, column, row, colours) =>
      page.waitForFunction((column, row, colours) => {
        const data = document.getElementById('screen')
                         .getContext('2d')
                         .getImageData((column - 1) * 9, (row - 1) * 16, 9, 16)
                         .data;
        const seen = new Set();
        for (let i = 0; i < data.length; i += 4)
          seen.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
        return seen.size === colours.length && colours.every((c) => seen.has(c));
      }, {polling: 'raf', timeout: 5000}, column, row, colours);

  test(
      'cells are drawn in the VGA palette: box, label, cursor, and blinking text in both phases',
      async () => {
        const page = await openCalculator(browser, site.url);
        await page.waitForFunction(
            () => performance.getEntriesByName('percent-first-frame').length > 0);
        const black = kPalette[0];
        assert.deepEqual(await cellColours(page, 16, 3), [black, kPalette[9]], 'box corner');
        assert.deepEqual(await cellColours(page, 40, 3), [black, kPalette[9]], 'box line');
        assert.deepEqual(await cellColours(page, 14, 10), [black, kPalette[12]], 'label');
        // The cursor blinks: its lines in the cell's foreground, then nothing.
        await waitCellColours(page, 17, 10, [black, kPalette[12]]);
        await waitCellColours(page, 17, 10, [black]);
        const everyPixelInPalette = await page.evaluate((palette) => {
          const data =
              document.getElementById('screen').getContext('2d').getImageData(0, 0, 720, 400).data;
          for (let i = 0; i < data.length; i += 4) {
            if (!palette.includes((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]) ||
                data[i + 3] !== 255)
              return false;
          }
          return true;
        }, kPalette);
        assert.ok(everyPixelInPalette, 'every pixel is a palette colour');

        for (const row of [10, 13, 16, 21]) {
          const column = {10: 17, 13: 17, 16: 20, 21: 31}[row];
          await waitIdle(page, column, row);
          await page.keyboard.press('Enter');
        }
        await waitIdle(page, 46, 23);
        await waitCellColours(page, 34, 23, [black, kPalette[9]]);  // the M of MORE?
        await waitCellColours(page, 34, 23, [black]);
        await waitCellColours(page, 34, 23, [black, kPalette[9]]);
        await page.close();
      });
});

describe('the same in every engine', () => {
  // The canvas as palette indexes, one byte a pixel (255 for a colour outside the palette),
  // with the screen it shows, both taken in one animation frame.
  const canvasAndScreen = (page) => page.evaluate(
      (palette) => new Promise((resolve) => {
        requestAnimationFrame(() => {
          const data =
              document.getElementById('screen').getContext('2d').getImageData(0, 0, 720, 400).data;
          let indexes = '';
          for (let i = 0; i < data.length; i += 4) {
            const index = palette.indexOf((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
            indexes += String.fromCharCode(data[i + 3] === 255 && index >= 0 ? index : 255);
          }
          resolve({indexes: btoa(indexes), screen: window.percent.screen()});
        });
      }),
      kPalette);

  // Every pixel of every cell that neither blinks nor holds the cursor, against the glyph of
  // the build's font bitmap in the cell's colours.
  async function assertCanvasShows(page, where) {
    const font = await readFile(join(kSiteDir, siteName('font.bin')));
    const {indexes, screen} = await canvasAndScreen(page);
    const pixels = Buffer.from(indexes, 'base64');
    const lit = (code, x, y) => {
      const bit = (code * 16 + y) * 9 + x;
      return (font[bit >> 3] >> (7 - (bit & 7))) & 1;
    };
    let wrong = 0;
    let first = null;
    for (let cell = 0; cell < 80 * 25; ++cell) {
      const attribute = screen.attributes[cell];
      const cursor = screen.cursor.row * 80 + screen.cursor.column;
      if ((attribute & 0x80) !== 0 || cell === cursor) continue;
      const column = cell % 80;
      const row = (cell - column) / 80;
      for (let y = 0; y < 16; ++y) {
        for (let x = 0; x < 9; ++x) {
          const wanted = lit(screen.codes[cell], x, y) ? attribute & 15 : (attribute >> 4) & 7;
          if (pixels[(row * 16 + y) * 720 + column * 9 + x] !== wanted) {
            ++wrong;
            first ??= `cell ${column + 1},${row + 1} pixel ${x},${y}`;
          }
        }
      }
    }
    assert.equal(wrong, 0, `${where}: ${wrong} pixels wrong, the first at ${first}`);
  }

  const rowText = (page, row) =>
      page.$eval('#screen-text', (text, row) => text.children[row - 1].textContent, row);
  const tonesOf = async (page) =>
      (await page.evaluate(() => window.percent.tones())).map((t) => Math.round(t.frequency));

  // What each case types, and what it must show: the field's row, the tones, the status line.
  const cases = [
    {
      name: 'a refused key',
      keys: async (page) => {
        await page.keyboard.type('1a');
        await waitIdle(page, 18, 10);
      },
      row: [10, '             1: 1    %'],
      tones: [60],
      status: null,
    },
    {
      name: 'a refused entry',
      keys: async (page) => {
        await page.keyboard.type('1.2.3');
        await page.keyboard.press('Enter');
        await waitIdle(page, 17, 10);
      },
      row: [10, '             1:      %'],
      tones: [60],
      status: null,
    },
    {
      name: 'the worked example',
      keys: (page) => typePass(page, pass('worked-example')),
      tones: [350, 400, 550],
      end: 'n',
      status: 'Ended with status 0: N at the closing prompt ended the program.',
    },
  ];

  for (const {name, keys, row, tones, end, status} of cases) {
    test(`${name}: the screen, its pixels, the tones and the status line`, async () => {
      const page = await openCalculator(browser, site.url);
      await keys(page);
      if (row) assert.equal(await rowText(page, row[0]), row[1], name);
      if (name === 'the worked example')
        assertScreenIs(await screenOf(page), pass('worked-example'));
      await assertCanvasShows(page, name);
      assert.deepEqual(await tonesOf(page), tones, name);
      if (end) {
        await page.keyboard.press(end);
        await waitStatus(page);
      }
      const shown = await page.evaluate(
          () => ({
            end: document.getElementById('end').hidden ? null :
                                                         document.getElementById('end').textContent,
            notice: !document.getElementById('load-failure').hidden,
          }));
      assert.deepEqual(shown, {end: status, notice: false}, name);
      assert.deepEqual(page.problems, [], name);
      await page.close();
    });
  }
});

describe('the font', () => {
  test('every glyph sits in its 9x16 cell as the VGA draws it', async () => {
    const page = await openCalculator(browser, site.url);
    // The lit pixels of each code, as the page's screen took them from the font.
    const glyphs = await page.evaluate(() => window.percent.glyphs());
    const rows = [];
    for (let code = 0; code < 256; ++code) {
      const glyph = [];
      for (let y = 0; y < 16; ++y) {
        glyph.push(glyphs.slice((code * 16 + y) * 9, (code * 16 + y + 1) * 9).join(''));
      }
      rows.push(glyph);
    }
    const full = '111111111';
    const none = '000000000';
    assert.deepEqual(rows[219], Array(16).fill(full), 'full block');
    // The lower and upper half blocks share the cell between them, row by row (the VGA's
    // split is 9 and 7 rows).
    for (let y = 0; y < 16; ++y) {
      assert.ok(
          [rows[220][y], rows[223][y]].sort().join() === [none, full].join(),
          `half blocks, row ${y}`);
    }
    assert.deepEqual(rows[220].slice(8), Array(8).fill(full), 'lower half');
    assert.deepEqual(rows[223].slice(0, 7), Array(7).fill(full), 'upper half');
    for (let code = 0; code < 256; ++code) {
      const lit = rows[code].some((row) => row.includes('1'));
      assert.equal(lit, ![0, 32, 255].includes(code), `code ${code}`);
    }
    await page.close();
  });
});

describe('the page', () => {
  // WebKit runs the page's script before a style sheet still on its way: a front for the site
  // that holds page.css until the page, running, asks for its service worker. The other
  // engines wait for the sheet, and the front would wait for ever.
  test(
      'a style sheet that comes after the script still gives the screen its size',
      {skip: kEngine !== 'webkit' && 'only WebKit runs the script before the style sheet'},
      async () => {
        const sheet = `/${siteName('page.css')}`;
        let ran;
        const running = new Promise((resolve) => (ran = resolve));
        const front = createServer(async (request, response) => {
          if (request.url === '/sw.js') ran();
          if (request.url === sheet) await running;
          const answer = await fetch(new URL(request.url, site.url));
          const headers = [...answer.headers].filter(
              ([name]) =>
                  !['content-encoding', 'content-length', 'transfer-encoding'].includes(name));
          response.writeHead(answer.status, Object.fromEntries(headers));
          response.end(Buffer.from(await answer.arrayBuffer()));
        });
        await new Promise((resolve) => front.listen(0, '127.0.0.1', resolve));
        const widthAt = async (url) => {
          const page = await browser.newPage();
          await page.setViewport({width: 1500, height: 1000});
          await page.goto(url);
          await waitIdle(page);
          await page.waitForFunction(() => document.readyState === 'complete');
          const width = await page.$eval('#screen', (canvas) => canvas.style.width);
          await page.close();
          return width;
        };
        try {
          assert.equal(
              await widthAt(`http://127.0.0.1:${front.address().port}/`), await widthAt(site.url));
        } finally {
          front.closeAllConnections();
          await new Promise((resolve) => front.close(resolve));
        }
      });

  test('loads with no notice and no error, each file it asks for downloaded once', async () => {
    const page = await openCalculator(browser, site.url);
    // Loaded, and the program runs: it has fetched its code and its font.
    await page.waitForFunction(() => document.readyState === 'complete');
    const loaded = await page.evaluate(
        () => ({
          notice: !document.getElementById('load-failure').hidden,
          files:
              performance.getEntriesByType('resource').map((entry) => new URL(entry.name).pathname),
        }));
    assert.equal(loaded.notice, false, 'no failure notice');
    const twice = loaded.files.filter((file, i) => loaded.files.indexOf(file) !== i);
    assert.deepEqual(twice, [], loaded.files.join(' '));
    for (const name of ['page.css', 'page.js', 'percent.wasm', 'font.bin']) {
      assert.ok(loaded.files.includes(`/${siteName(name)}`), name);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test(
      'is safe to host: its own origin only, a strict policy, nothing inline, nothing stored',
      {skip: lacks('network')}, async () => {
        const html = await readFile(join(kSiteDir, 'index.html'), 'utf8');
        assert.match(
            html,
            /<meta http-equiv="Content-Security-Policy" content="default-src 'self'; script-src 'self' 'wasm-unsafe-eval'">/);
        assert.doesNotMatch(html, /<style|\sstyle=|\son[a-z]+=|<script(?![^>]*\ssrc=)/);

        const page = await browser.newPage();
        const requested = [];
        page.on('request', (request) => requested.push(request.url()));
        await page.goto(site.url);
        await typePass(page, pass('worked-example'));
        const origin = new URL(site.url).origin;
        assert.deepEqual(requested.filter((url) => !url.startsWith(origin + '/')), []);
        const stored = await page.evaluate(() => ({
                                             cookie: document.cookie,
                                             local: localStorage.length,
                                             session: sessionStorage.length,
                                           }));
        assert.deepEqual(stored, {cookie: '', local: 0, session: 0});
        await page.close();
      });

  test('the screen takes the largest whole scale that fits the window', async () => {
    const page = await browser.newPage();
    // The last window is narrower than the screen at one pixel per font pixel: the screen takes
    // the room inside the page's padding, and beside the scroll bar where the engine shows one.
    const cases = [[800, 600, 720], [1500, 1000, 1440], [2300, 1400, 2160], [500, 400, 484]];
    for (const [width, height, room] of cases) {
      await page.setViewport({width, height});
      if (page.url() === 'about:blank') await page.goto(site.url);
      const wanted =
          await (await page.waitForFunction((room) => {
            const scrollBar = innerWidth - document.documentElement.clientWidth;
            const wanted = room < 720 ? room - scrollBar : room;
            return document.getElementById('screen').style.width === `${wanted}px` && wanted;
          }, {}, room)).jsonValue();
      const [canvasWidth, canvasHeight] = await page.$eval(
          '#screen', (canvas) => [canvas.style.width, canvas.style.height].map(parseFloat));
      assert.equal(canvasWidth, wanted, `window ${width}x${height}`);
      assert.ok(
          Math.abs(canvasHeight - (wanted * 400) / 720) < 0.01,
          `window ${width}x${height}: height ${canvasHeight}`);
    }
    await page.close();
  });

  test('Mute toggles the sound and leaves the keys with the program', async () => {
    const page = await openCalculator(browser, site.url);
    await page.click('#mute');
    assert.deepEqual(
        await page.$eval('#mute', (b) => [b.getAttribute('aria-pressed'), b.textContent]),
        ['true', 'Unmute']);
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    await waitIdle(page, 27, 10);
    await page.click('#mute');
    assert.equal(await page.$eval('#mute', (b) => b.getAttribute('aria-pressed')), 'false');
    await page.keyboard.press('Enter');
    await waitIdle(page, 17, 13);
    await page.close();
  });
});
