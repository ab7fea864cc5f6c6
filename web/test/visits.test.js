// What the page keeps from one visit to the next: its files, so that after one visit it
// starts without the network and takes a new version when one is served; an installable app
// manifest; and the Mute choice.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {appendFileSync, cpSync, mkdtempSync, readdirSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {after, describe, test} from 'node:test';

import {createSiteServer} from '../tools/serve.mjs';

import {kSiteDir, lacks, openCalculator, openSiteAndBrowser, siteName, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();
const scratch = mkdtempSync(join(tmpdir(), 'percent-visits-'));
after(() => rmSync(scratch, {recursive: true, force: true}));

// A server of its own on a free port whose site can be switched to another directory, or
// taken down: then every request is cut off, as when the network is gone.
async function switchableServer(dir) {
  let current = createSiteServer(dir);
  let down = false;
  const server = createServer((request, response) => {
    if (down) return request.socket.destroy();
    current.emit('request', request, response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    serve: (dir) => (current = createSiteServer(dir)),
    takeDown: () => (down = true),
    close: () => new Promise((resolve) => {
      server.close(resolve);
      server.closeAllConnections();
    }),
  };
}

// Waits until the page's service worker is active with its cache filled, and controls the
// page; gives the names of the caches.
async function waitKept(page) {
  await page.evaluate(() => navigator.serviceWorker.ready);
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  return page.evaluate(() => caches.keys());
}

// A new version of the site: the build's staged files with one rule added to the style,
// gathered by the build's own step into a directory of its own.
function newVersion() {
  const stage = join(scratch, 'stage');
  const out = join(scratch, 'site-2');
  cpSync(join(dirname(kSiteDir), 'stage'), stage, {recursive: true});
  appendFileSync(join(stage, 'page.css'), '\nhtml { --version: 2; }\n');
  const tool = new URL('../tools/fingerprint.mjs', import.meta.url).pathname;
  execFileSync(process.execPath, [tool, stage, out, ...readdirSync(stage)]);
  return out;
}

const versionShown = (page) => page.evaluate(
    () => getComputedStyle(document.documentElement).getPropertyValue('--version').trim());

describe('offline', () => {
  test('after one visit the page starts and runs with the network gone',
       {skip: lacks('profiles')}, async () => {
    const server = await switchableServer(kSiteDir);
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await waitIdle(page, 17, 10);
    await waitKept(page);
    server.takeDown();
    await page.reload();
    await waitIdle(page, 17, 10);
    await page.keyboard.type('15');
    await page.keyboard.press('Enter');
    await page.keyboard.type('200');
    await page.keyboard.press('Enter');
    await waitIdle(page, 17, 13);
    const row =
        await page.evaluate(() => document.getElementById('screen-text').children[9].textContent);
    assert.match(row, /1: 15 +% of 200 +is 30\.00 +The remainder = 170\.00/);
    assert.equal(await page.$eval('#load-failure', (e) => e.hidden), true);
    await context.close();
    await server.close();
  });

  test('a new version served is taken at the next visit, and kept in its place',
       {skip: lacks('profiles')}, async () => {
    const server = await switchableServer(kSiteDir);
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(server.url);
    await waitIdle(page, 17, 10);
    const [firstCache] = await waitKept(page);
    assert.equal(await versionShown(page), '');

    server.serve(newVersion());
    await page.reload();
    await waitIdle(page, 17, 10);
    assert.equal(await versionShown(page), '2', 'the new version at once');
    // The new service worker takes over and drops the old version's files.
    await page.waitForFunction(
        (old) => caches.keys().then((keys) => keys.length === 1 && keys[0] !== old),
        {polling: 100, timeout: 30000}, firstCache);

    server.takeDown();
    await page.reload();
    await waitIdle(page, 17, 10);
    assert.equal(await versionShown(page), '2', 'the new version offline');
    await context.close();
    await server.close();
  });
});

describe('installing', () => {
  test(
      'the manifest names the calculator, opens standalone in black, with 192 and 512 px icons',
      {skip: lacks('cdp')}, async () => {
        const page = await openCalculator(browser, site.url);
        await waitKept(page);
        const session = await page.createCDPSession();
        const {url, errors, data} = await session.send('Page.getAppManifest');
        assert.deepEqual(errors, []);
        assert.ok(url.endsWith(`/${siteName('manifest.webmanifest')}`), url);
        const manifest = JSON.parse(data);
        assert.equal(manifest.name, 'percent, a percent calculator');
        assert.equal(manifest.display, 'standalone');
        assert.equal(manifest.theme_color, '#000000');
        assert.equal(manifest.background_color, '#000000');
        assert.equal(await page.$eval('meta[name=theme-color]', (m) => m.content), '#000000');
        const sizes = await page.evaluate(async (icons) => {
          const sizes = [];
          for (const icon of icons) {
            const image = await createImageBitmap(await (await fetch(icon.src)).blob());
            sizes.push([icon.sizes, icon.type, `${image.width}x${image.height}`]);
          }
          return sizes;
        }, manifest.icons);
        assert.deepEqual(sizes, [
          ['192x192', 'image/png', '192x192'],
          ['512x512', 'image/png', '512x512'],
        ]);
        const {installabilityErrors} = await session.send('Page.getInstallabilityErrors');
        assert.deepEqual(installabilityErrors, []);
        await page.close();
      });
});

describe('Mute', () => {
  // Keeps every gain node the page makes, to read the speaker's volume.
  const watchGains = () => {
    window.gains = [];
    const createGain = AudioContext.prototype.createGain;
    AudioContext.prototype.createGain = function() {
      const gain = createGain.call(this);
      window.gains.push(gain);
      return gain;
    };
  };

  test('is remembered across visits, shown pressed, and silences the next visit',
       {skip: lacks('profiles')}, async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.evaluateOnNewDocument(watchGains);
    await page.goto(site.url);
    await waitIdle(page, 17, 10);
    const state = () =>
        page.evaluate(() => ({
                        pressed: document.getElementById('mute').getAttribute('aria-pressed'),
                        text: document.getElementById('mute').textContent,
                        stored: localStorage.length,
                      }));
    assert.deepEqual(await state(), {pressed: 'false', text: 'Mute', stored: 0});
    await page.click('#mute');
    assert.deepEqual(await state(), {pressed: 'true', text: 'Unmute', stored: 1});

    await page.reload();
    await waitIdle(page, 17, 10);
    assert.deepEqual(await state(), {pressed: 'true', text: 'Unmute', stored: 1});
    await page.keyboard.press('a');
    await waitIdle(page, 17, 10);
    assert.equal(await page.evaluate(() => window.gains.length), 0, 'no audio context');

    await page.click('#mute');
    await page.reload();
    await waitIdle(page, 17, 10);
    assert.deepEqual(
        await state(), {pressed: 'false', text: 'Mute', stored: 0}, 'nothing stored when unmuted');
    await context.close();
  });
});
