// WebKitGTK for the browser tests: Debian's WebKitWebDriver (webkit2gtk-driver) driving
// WebKit's MiniBrowser in an Xvfb of its own, over classic WebDriver's HTTP protocol, behind
// the part of puppeteer's Browser and Page the tests use. What classic WebDriver cannot do
// (scripts before the page's own, touch, a device pixel ratio, the network, a second profile)
// throws an error that says so; support.js's lacks() lets a test skip it first.
import {execFileSync, spawn} from 'node:child_process';
import {createServer} from 'node:net';

// Puppeteer's key names and WebDriver's code points for the keys that are not a character.
const kKeys = {
  Backspace: '\uE003',
  Tab: '\uE004',
  Enter: '\uE007',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  Escape: '\uE00C',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  End: '\uE010',
  Home: '\uE011',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Insert: '\uE016',
  Delete: '\uE017',
  Meta: '\uE03D',
};
for (let n = 1; n <= 12; ++n) kKeys[`F${n}`] = String.fromCharCode(0xe031 + n - 1);

function keyValue(key) {
  if (kKeys[key]) return kKeys[key];
  if ([...key].length === 1) return key;
  throw new Error(`WebDriver has no key ${key}`);
}

// The MiniBrowser of the installed WebKitGTK: WebKitWebDriver starts it, it has no headless
// mode, hence the Xvfb.
function findMiniBrowser() {
  if (process.env.WEBKIT_BROWSER) return process.env.WEBKIT_BROWSER;
  for (const library of ['libwebkit2gtk-4.1-0', 'libwebkitgtk-6.0-4', 'libwebkit2gtk-4.0-37']) {
    let files;
    try {
      files = execFileSync('dpkg', ['-L', library], {encoding: 'utf8', stdio: 'pipe'});
    } catch {
      continue;
    }
    const found = files.split('\n').find((file) => file.endsWith('/MiniBrowser'));
    if (found) return found;
  }
  throw new Error('no MiniBrowser: WebKitGTK is not installed');
}

// Spawns a program and gives the child once it runs, or the error that kept it from running.
function spawnRunning(program, args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, options);
    child.once('error', (error) => reject(new Error(`${program}: ${error.message}`)));
    child.once('spawn', () => resolve(child));
  });
}

// An X server of its own on the first free display, which it names on a pipe once it serves.
async function startXvfb() {
  const child = await spawnRunning(
      'Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '2600x1600x24'],
      {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
  let errors = '';
  child.stderr.on('data', (data) => (errors += data));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (data) => {
      text += data;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended with ${code}: ${errors.trim()}`)));
  });
  child.stderr.removeAllListeners('data');
  child.stderr.resume();
  return {display, child};
}

// A port no one listens on now, from the system.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

class WebDriverError extends Error {}

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: {'Content-Type': 'application/json; charset=utf-8'},
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const {value} = await response.json();
  if (!response.ok) {
    throw new WebDriverError(`WebDriver ${method} ${path}: ${value?.error}: ${value?.message}`);
  }
  return value;
}

// WebKitWebDriver on a free port, once it answers. The port is free when asked for but may be
// taken before the driver binds it: a driver that ends before it answers is tried again on
// another port.
async function startDriver(display) {
  for (let attempt = 0;; ++attempt) {
    const port = await freePort();
    const child = await spawnRunning('WebKitWebDriver', [`--port=${port}`], {
      env: {...process.env, DISPLAY: display},
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let errors = '';
    child.stderr.on('data', (data) => (errors += data));
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const base = `http://127.0.0.1:${port}`;
    let ended = false;
    exited.then(() => (ended = true));
    while (!ended) {
      try {
        const status = await request(base, 'GET', '/status');
        if (status.ready !== false) {
          // The driver's and the browser's last words, for an error that says nothing more.
          const said = {text: ''};
          child.stderr.removeAllListeners('data');
          child.stderr.on('data', (data) => (said.text = (said.text + data).slice(-2000)));
          return {base, child, said};
        }
      } catch {
        // Not listening yet: the next try waits for the driver's next turn or its end.
      }
      await Promise.race([exited, new Promise((resolve) => setImmediate(resolve))]);
    }
    if (attempt === 2) throw new Error(`WebKitWebDriver ended: ${errors.trim()}`);
  }
}

// A value as the source of a script, undefined kept (JSON, and WebDriver's arguments, make it
// null).
function sourceOf(value) {
  if (value === undefined) return 'undefined';
  if (Array.isArray(value)) return `[${value.map(sourceOf).join(', ')}]`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}: ${sourceOf(v)}`);
    return `{${entries.join(', ')}}`;
  }
  return JSON.stringify(value);
}

// A page's script run in the page: the function's source called with the arguments, awaited;
// the result goes back as JSON (as puppeteer's evaluate gives it), with the problems the
// page's console probe has seen.
const runner = (source, args) => `
  const done = arguments[arguments.length - 1];
  const problems = () => (window.percentProblems ?? []).slice();
  const run = (${source});
  Promise.resolve()
      .then(() => run(...${sourceOf(args)}))
      .then((value) => done({value: value === undefined ? undefined : JSON.stringify(value),
                             problems: problems()}),
            (error) => done({error: String(error) + '\\n' + (error?.stack ?? ''),
                             problems: problems()}));`;

// Polls a predicate in the page each animation frame (or every interval ms) until it gives
// a truthy value, or fails after timeout ms.
const waiter = (source, polling, timeout, waited = JSON.stringify(`waited ${timeout} ms`)) =>
    `(...args) => new Promise((resolve, reject) => {
  const predicate = (${source});
  const polling = ${JSON.stringify(polling)};
  const started = performance.now();
  const next = () => polling === 'raf' ? requestAnimationFrame(poll) : setTimeout(poll, polling);
  async function poll() {
    try {
      const value = await predicate(...args);
      if (value) return resolve(value);
      if (performance.now() - started > ${timeout}) return reject(new Error(${waited}));
      next();
    } catch (error) {
      reject(error);
    }
  }
  poll();
})`;

const unsupported = (what) => () => {
  throw new Error(`WebKitGTK over classic WebDriver cannot ${what}`);
};

class WebDriverPage {
  constructor(browser, handle) {
    this.browser = browser;
    this.handle = handle;
    this.problems = [];  // what the page's console probe saw: errors and failed loads
    this.keyboard = {
      down: (key) => this.actions('key', [{type: 'keyDown', value: keyValue(key)}]),
      up: (key) => this.actions('key', [{type: 'keyUp', value: keyValue(key)}]),
      press: (key) => this.actions(
          'key',
          [
            {type: 'keyDown', value: keyValue(key)},
            {type: 'keyUp', value: keyValue(key)},
          ]),
      type: (text) => this.actions(
          'key',
          [...text].flatMap(
              (c) =>
                  [{type: 'keyDown', value: keyValue(c)},
                   {type: 'keyUp', value: keyValue(c)},
    ])),
    };
    const move = (x, y) =>
        ({type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport'});
    this.mouse = {
      move: (x, y) => this.actions('pointer', [move(x, y)]),
      down: () => this.actions('pointer', [{type: 'pointerDown', button: 0}]),
      up: () => this.actions('pointer', [{type: 'pointerUp', button: 0}]),
      click: (x, y, {count = 1} = {}) => this.actions(
          'pointer',
          [
            move(x, y),
            ...Array.from({length: count})
                .flatMap(
                    () =>
                        [{type: 'pointerDown', button: 0},
                         {type: 'pointerUp', button: 0},
    ]),
          ]),
    };
    this.evaluateOnNewDocument = unsupported('run a script before the page\'s own');
    this.emulate = unsupported('emulate a device');
    this.emulateMediaFeatures = unsupported('emulate media features');
    this.createCDPSession = unsupported('speak the DevTools protocol');
    this.setRequestInterception = unsupported('intercept requests');
    this.setJavaScriptEnabled = unsupported('turn JavaScript off');
    this.tap = unsupported('emulate touch');
  }

  // Commands act on the session's current window: this page's.
  async command(method, path, body) {
    await this.browser.select(this.handle);
    return this.browser.command(method, path, body);
  }

  async actions(type, actions) {
    const id = type === 'key' ? 'keyboard' : 'mouse';
    const parameters = type === 'pointer' ? {pointerType: 'mouse'} : undefined;
    await this.command('POST', '/actions', {actions: [{type, id, parameters, actions}]});
  }

  async run(source, args) {
    const result =
        await this.command('POST', '/execute/async', {script: runner(source, args), args: []});
    this.problems.splice(0, this.problems.length, ...(result?.problems ?? []));
    if (result?.error !== undefined) throw new Error(result.error);
    return result?.value === undefined ? undefined : JSON.parse(result.value);
  }

  evaluate(fn, ...args) {
    // A string is a script to run, as axe's source is; its value is not kept.
    return this.run(typeof fn === 'function' ? fn.toString() : `() => {\n${fn}\n}`, args);
  }

  $eval(selector, fn, ...args) {
    return this.run(
        `(selector, ...args) => {
          const element = document.querySelector(selector);
          if (!element) throw new Error('no element ' + selector);
          return (${fn.toString()})(element, ...args);
        }`,
        [selector, ...args]);
  }

  // Waits in the page; a page that navigates meanwhile (a click on Reload returns before the
  // page goes) ends the wait there, which goes on in the new page, as puppeteer's does.
  async waitForFunction(fn, options = {}, ...args) {
    const {polling = 'raf', timeout = 30000} = options;
    const deadline = performance.now() + timeout;
    for (;;) {
      const left = Math.max(0, Math.round(deadline - performance.now()));
      try {
        const value = await this.run(waiter(fn.toString(), polling, left), args);
        return {jsonValue: async () => value, dispose: async () => {}};
      } catch (error) {
        if (!(error instanceof WebDriverError && /unload/.test(error.message)) || left === 0) {
          throw error;
        }
      }
    }
  }

  waitForSelector(selector, options) {
    return this.waitForFunction(
        (selector) => document.querySelector(selector) !== null, options, selector);
  }

  async goto(url) {
    await this.command('POST', '/url', {url});
    await this.evaluate(() => undefined);
    return null;
  }

  async reload() {
    await this.command('POST', '/refresh', {});
    await this.evaluate(() => undefined);
    return null;
  }

  url() { return this.browser.urls.get(this.handle) ?? 'about:blank'; }

  async click(selector) {
    const element =
        await this.command('POST', '/element', {using: 'css selector', value: selector});
    const id = Object.values(element)[0];
    await this.command('POST', `/element/${id}/click`, {});
  }

  focus(selector) { return this.$eval(selector, (element) => element.focus()); }

  // The window sized so that its page has width x height CSS px; the window's frame is what
  // lies around the page.
  async setViewport({width, height, deviceScaleFactor = 1}) {
    if (deviceScaleFactor !== 1) unsupported('set a device pixel ratio')();
    const [innerWidth, innerHeight] = await this.evaluate(() => [innerWidth, innerHeight]);
    const rect = await this.command('GET', '/window/rect');
    await this.command('POST', '/window/rect', {
      width: width + rect.width - innerWidth,
      height: height + rect.height - innerHeight,
    });
    await this.waitForFunction(
        (width, height) => innerWidth === width && innerHeight === height, {timeout: 5000}, width,
        height);
  }

  async screenshot() { return Buffer.from(await this.command('GET', '/screenshot'), 'base64'); }

  on(event) {
    if (event === 'console' || event === 'pageerror') return this;  // the probe gathers them
    unsupported(`report ${event} events`)();
  }

  async close() {
    await this.command('DELETE', '/window');
    this.browser.closed(this.handle);
  }
}

class WebDriverBrowser {
  constructor(xvfb, driver, session, base) {
    this.xvfb = xvfb;
    this.driver = driver;
    this.session = session;
    this.base = base;  // the window the session opened with, kept so the session lives on
    this.current = base;
    this.urls = new Map();
    this.createBrowserContext = unsupported('open a second profile');
  }

  async command(method, path, body) {
    try {
      return await request(this.driver.base, method, `/session/${this.session}${path}`, body);
    } catch (error) {
      if (/unknown error: $/.test(error.message) && this.driver.said.text) {
        error.message += `(the driver said: ${this.driver.said.text.trim()})`;
      }
      throw error;
    }
  }

  async select(handle) {
    if (this.current === handle) return;
    await this.command('POST', '/window', {handle});
    this.current = handle;
  }

  closed(handle) {
    this.urls.delete(handle);
    if (this.current === handle) this.current = null;
  }

  async version() {
    const {capabilities} = this.capabilities;
    return `${capabilities.browserName}/${capabilities.browserVersion}`;
  }

  // A page in a new window, its page 800x600 CSS px as puppeteer's default.
  async newPage() {
    if (this.current === null) await this.select(this.base);
    const {handle} = await this.command('POST', '/window/new', {type: 'window'});
    const page = new WebDriverPage(this, handle);
    const goto = page.goto.bind(page);
    page.goto = async (url) => {
      await goto(url);
      this.urls.set(handle, url);
      return null;
    };
    await page.setViewport({width: 800, height: 600});
    return page;
  }

  async close() {
    try {
      await request(this.driver.base, 'DELETE', `/session/${this.session}`);
    } finally {
      this.driver.child.kill();
      this.xvfb.child.kill();
    }
  }
}

// Starts Xvfb, WebKitWebDriver and a MiniBrowser session; a step that fails stops the ones
// before it.
export async function launchWebKit() {
  const browser = findMiniBrowser();
  const xvfb = await startXvfb();
  let driver;
  try {
    driver = await startDriver(xvfb.display);
    const capabilities = {
      alwaysMatch: {
        'webkitgtk:browserOptions': {binary: browser, args: ['--automation']},
        timeouts: {script: 120000, pageLoad: 60000},
      },
    };
    const created = await request(driver.base, 'POST', '/session', {capabilities});
    const session = created.sessionId;
    const base = await request(driver.base, 'GET', `/session/${session}/window`);
    const launched = new WebDriverBrowser(xvfb, driver, session, base);
    launched.capabilities = created;
    return launched;
  } catch (error) {
    driver?.child.kill();
    xvfb.child.kill();
    throw error;
  }
}
