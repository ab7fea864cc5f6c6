// What the browser tests share: the site's own server for the built site on a free port, a
// browser from the system in the engine PERCENT_ENGINE names (chromium, the default; firefox;
// webkit), and waits on window.percent.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {readFile} from 'node:fs/promises';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after} from 'node:test';
import puppeteer from 'puppeteer-core';

import {cp437Of} from '../cp437.js';
import {createSiteServer} from '../tools/serve.mjs';

import {launchWebKit} from './webdriver.js';

export const kEngine = process.env.PERCENT_ENGINE ?? 'chromium';
const kEngines = ['chromium', 'firefox', 'webkit'];
if (!kEngines.includes(kEngine)) {
  throw new Error(`PERCENT_ENGINE=${kEngine}: the engines are ${kEngines.join(', ')}`);
}

// What an engine's driver cannot do, and why.
const kLacks = {
  chromium: {},
  firefox: {
    cdp: 'Firefox speaks WebDriver BiDi, not the DevTools protocol',
    touch: 'puppeteer over WebDriver BiDi emulates no touch screen in Firefox',
    media: 'puppeteer over WebDriver BiDi emulates no media features in Firefox',
    scripting: 'Firefox over WebDriver BiDi cannot turn JavaScript off',
  },
  webkit: {
    cdp: 'WebKitGTK speaks classic WebDriver, not the DevTools protocol',
    touch: 'WebKitGTK over classic WebDriver emulates no touch screen',
    media: 'WebKitGTK over classic WebDriver emulates no media features',
    ratio: 'WebKitGTK over classic WebDriver sets no device pixel ratio',
    devices: 'WebKitGTK over classic WebDriver emulates no phone (its size, ratio and agent)',
    'first-script': 'classic WebDriver runs no script before the page\'s own',
    network: 'classic WebDriver sees no requests and intercepts none',
    profiles: 'WebKitWebDriver keeps one session, so one profile, at a time',
    scripting: 'classic WebDriver cannot turn JavaScript off',
  },
};

// For the skip option of a test that runs no browser: it runs once, in Chromium's file.
export const kBrowserFree =
    kEngine === 'chromium' ? false : 'runs no browser: Chromium\'s run has it';

// For a test's skip option: false when the engine can do every one of the features (cdp,
// touch, media, ratio, devices, first-script, network, profiles, scripting), else why it
// cannot.
export function lacks(...features) {
  const reasons = features.map((feature) => kLacks[kEngine][feature]).filter(Boolean);
  return reasons.length === 0 ? false : `${kEngine}: ${reasons.join('; ')}`;
}

export const kSiteDir =
    process.env.PERCENT_SITE_DIR ?? new URL('../../build-web/site', import.meta.url).pathname;

// The site's name of a file the build gave a content hash: page.js is page.0123456789.js.
export function siteName(name, dir = kSiteDir) {
  const dot = name.lastIndexOf('.');
  const pattern = new RegExp(
      `^${name.slice(0, dot).replace(/\./g, '\\.')}\\.[0-9a-f]{10}\\${name.slice(dot)}$`);
  const found = readdirSync(dir).filter((file) => pattern.test(file));
  if (found.length !== 1) throw new Error(`${name}: ${found.length} files in the site`);
  return found[0];
}

// Classic WebDriver reports no console: in WebKit the site's page runs a probe first, a script
// that gathers its errors and failed loads in window.percentProblems, from a copy of the site.
const kConsoleProbe = `window.percentProblems = [];
(() => {
  const record = (text) => window.percentProblems.push(text);
  const error = console.error;
  console.error = (...args) => (record(args.map(String).join(' ')), error.apply(console, args));
  addEventListener('error', (event) => record(event.message ||
      \`failed to load \${event.target?.src ?? event.target?.href ?? event.target}\`), true);
  addEventListener('unhandledrejection', (event) => record(String(event.reason)));
})();
`;

function probedCopy(dir) {
  const copy = mkdtempSync(join(tmpdir(), 'percent-site-'));
  cpSync(dir, copy, {recursive: true});
  const page = join(copy, 'index.html');
  rmSync(`${page}.br`, {force: true});
  rmSync(`${page}.gz`, {force: true});
  writeFileSync(
      page,
      readFileSync(page, 'utf8')
          .replace('<head>', '<head>\n<script src="console-probe.js"></script>'));
  writeFileSync(join(copy, 'console-probe.js'), kConsoleProbe);
  return copy;
}

// Serves the site's files (or another directory's) and nothing else; gives {url, close,
// bytesSent, answers, dir}, bytesSent() the bytes written to the browser so far, answers() each
// request answered so far as {path, status}, dir the directory served.
export async function serveSite(dir = kSiteDir) {
  const served = kEngine === 'webkit' ? probedCopy(dir) : dir;
  const server = createSiteServer(served);
  const answers = [];
  server.on('request', (request, response) => response.on('finish', () => answers.push({
    path: new URL(request.url, 'http://host').pathname,
    status: response.statusCode,
  })));
  // A port the system gives: many tests serve at once, in every engine, beside other users'.
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    bytesSent: () => server.bytesSent(),
    answers: () => answers.slice(),
    dir: served,
    close: () => new Promise((r) => {
      server.close(r);
      server.closeAllConnections();
      if (served !== dir) rmSync(served, {recursive: true, force: true});
    }),
  };
}

// The site served on a free port and a browser launched for one test file, both closed once
// its tests are done; for the file's top level: const {site, browser} = await
// openSiteAndBrowser(). A browser that cannot start skips the file at once, with the reason.
export async function openSiteAndBrowser() {
  const site = await serveSite();
  let browser;
  try {
    browser = await launchBrowser();
  } catch (error) {
    await site.close();
    skipFile(error);
  }
  after(async () => {
    await browser.close();
    await site.close();
  });
  return {site, browser};
}

// Ends the test file as skipped: CMake's tests take this line for a skip.
export function skipFile(error) {
  console.log(`The ${kEngine} tests are skipped: ${error.message.split('\n')[0]}`);
  process.exit(0);
}

const which = (program) => {
  try {
    return execFileSync('sh', ['-c', `command -v ${program}`], {encoding: 'utf8'}).trim();
  } catch {
    throw new Error(`no ${program} on PATH`);
  }
};

// The engine's browser from Debian: chromium (as root it cannot use its sandbox) and
// firefox-esr from PATH, or those CHROMIUM and FIREFOX name; WebKit's MiniBrowser through
// WebKitWebDriver (webdriver.js).
export function launchBrowser() {
  if (kEngine === 'firefox') {
    return puppeteer.launch({
      browser: 'firefox',
      executablePath: process.env.FIREFOX ?? which('firefox-esr'),
      headless: true,
      // Firefox's own stand-in for an audio device: its contexts run, silent, on a machine
      // with none.
      extraPrefsFirefox: {'media.volume_scale': '0.0', 'media.cubeb.force_mock_context': true},
    });
  }
  if (kEngine === 'webkit') return launchWebKit();
  const executablePath = process.env.CHROMIUM ?? which('chromium');
  const args = ['--headless=new', '--mute-audio', '--disable-dev-shm-usage'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath, headless: true, args});
}

// A page of the site, once the program waits at its first field.
export async function openCalculator(browser, url) {
  const page = await browser.newPage();
  if (!page.problems) {
    const problems = [];
    page.on('pageerror', (error) => problems.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') {
        problems.push(message.text());
      }
    });
    page.problems = problems;
  }
  await page.goto(url);
  await waitIdle(page);
  return page;
}

// Waits until the program waits for a key with none queued and nothing sounding, and the
// cursor stands at (column, row) counted from 1 when given.
export async function waitIdle(page, column, row) {
  await page.waitForFunction((column, row) => {
    if (!window.percent?.idle()) return false;
    const cursor = window.percent.screen().cursor;
    return column === undefined || (cursor.column === column - 1 && cursor.row === row - 1);
  }, {polling: 'raf', timeout: 10000}, column, row);
}

export async function waitStatus(page) {
  const handle = await page.waitForFunction(() => {
    const status = window.percent?.status() ?? null;
    return status === null ? null : {status};
  }, {polling: 'raf', timeout: 10000});
  return (await handle.jsonValue()).status;
}

export const screenOf = (page) => page.evaluate(() => window.percent.screen());

// ---- The table of passes both front ends must show ----

export const kPassTable = new URL('../../testing/passes.txt', import.meta.url).pathname;

// The passes of testing/passes.txt: {name, fields: [{column, row, keys}], cursor: {column,
// row}, blink: {column, row, count}, screen: [{text, colours}] * 25}, all counted from 1.
export async function readPassTable() {
  const passes = [];
  let pass = null;
  for (const line of (await readFile(kPassTable, 'utf8')).split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    if (line.startsWith('|')) {
      pass.screen.push({text: line.slice(1), colours: ''});
      continue;
    }
    if (line.startsWith(':')) {
      pass.screen[pass.screen.length - 1].colours = line.slice(1);
      continue;
    }
    const [word, ...rest] = line.split(' ');
    const numbers = rest.map(Number);
    if (word === 'pass') {
      pass = {
        name: rest[0],
        fields: [],
        cursor: null,
        blink: {column: 0, row: 0, count: 0},
        screen: []
      };
      passes.push(pass);
    } else if (word === 'field') {
      pass.fields.push({column: numbers[0], row: numbers[1], keys: rest[2] ?? ''});
    } else if (word === 'cursor') {
      pass.cursor = {column: numbers[0], row: numbers[1]};
    } else if (word === 'blink') {
      pass.blink = {column: numbers[0], row: numbers[1], count: numbers[2]};
    } else if (word === 'end') {
      if (pass.screen.length !== 25) throw new Error(`pass ${pass.name} has no 25 rows`);
      pass = null;
    } else if (word !== 'screen') {
      throw new Error(`unknown word ${word} in ${kPassTable}`);
    }
  }
  return passes;
}

// Types every field of the pass with real key events, each once the cursor stands in it,
// then waits for the program to rest where the pass leaves the cursor.
export async function typePass(page, pass) {
  for (const field of pass.fields) {
    await waitIdle(page, field.column, field.row);
    await page.keyboard.type(field.keys);
    await page.keyboard.press('Enter');
  }
  await waitIdle(page, pass.cursor.column, pass.cursor.row);
}

// Every cell against the table: the code, the foreground where the table gives one, a black
// background, and blink exactly where the table says.
export function assertScreenIs(screen, expected) {
  for (let row = 1; row <= 25; ++row) {
    const {text, colours} = expected.screen[row - 1];
    const characters = [...text];
    for (let column = 1; column <= 80; ++column) {
      const where = `${expected.name} at ${column},${row}`;
      const i = (row - 1) * 80 + column - 1;
      const wanted = column <= characters.length ? cp437Of(characters[column - 1]) : 32;
      const code = screen.codes[i] === 0 ? 32 : screen.codes[i];
      assert.equal(code, wanted, `${where}: code`);
      const attribute = screen.attributes[i];
      assert.equal((attribute >> 4) & 7, 0, `${where}: background`);
      const {blink} = expected;
      const blinks =
          row === blink.row && column >= blink.column && column < blink.column + blink.count;
      assert.equal((attribute & 0x80) !== 0, blinks, `${where}: blink`);
      const colour = colours[column - 1];
      if (colour !== undefined && colour !== '.') {
        assert.equal(attribute & 15, parseInt(colour, 16), `${where}: foreground`);
      }
    }
  }
  assert.deepEqual(
      screen.cursor,
      {column: expected.cursor.column - 1, row: expected.cursor.row - 1, visible: true});
}

// Counts the timers and animation frames the page's own scripts ask for, and the ticks of its
// intervals, in window.timerCounts; for page.evaluateOnNewDocument, which runs it in the page.
export function countPageTimers() {
  const counts = {timeouts: 0, frames: 0, intervals: 0, ticks: 0};
  window.timerCounts = counts;
  // A call from one of the site's scripts; the page's address alone is no sign, Firefox gives
  // it to scripts a test puts in the page.
  const script = new RegExp(`${location.origin.replace(/\./g, '\\.')}/[^/\\s:]+\\.js:`);
  const own = () => script.test(new Error().stack);
  const {setTimeout: timeout, setInterval: interval, requestAnimationFrame: frame} = window;
  window.setTimeout = (f, ...rest) => (own() && ++counts.timeouts, timeout(f, ...rest));
  window.requestAnimationFrame = (f) => (own() && ++counts.frames, frame(f));
  window.setInterval = (f, ...rest) => {
    if (!own()) return interval(f, ...rest);
    ++counts.intervals;
    return interval(() => (++counts.ticks, f()), ...rest);
  };
}
