// The page's goals: the size of the site, the bytes and the first frame of a cold load on a
// slow phone link, the first frame after a warm start, a key's echo in the next animation
// frame, and no timer but the blink's while the program waits. Times are reported, not held
// to a limit: the machine is shared.
import assert from 'node:assert/strict';
import {readdir, stat} from 'node:fs/promises';
import {join} from 'node:path';
import {test} from 'node:test';
import {KnownDevices} from 'puppeteer-core';

import {countPageTimers, kBrowserFree, kSiteDir, lacks, openCalculator, openSiteAndBrowser, serveSite, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();

test('the site without its font is at most 150 KB', {skip: kBrowserFree}, async (t) => {
  let bytes = 0;
  for (const file of await readdir(kSiteDir)) {
    if (!/\.(ttf|br|gz)$/.test(file)) bytes += (await stat(join(kSiteDir, file))).size;
  }
  t.diagnostic(`site without the font: ${bytes} bytes`);
  assert.ok(bytes <= 150 * 1024, `${bytes} bytes`);
});

test('a cold load on a phone over a slow link sends at most 48 KB',
     {skip: lacks('cdp', 'profiles')}, async (t) => {
  // A server of its own, so it counts this load's bytes alone; a new browser context, so no
  // cache and no service worker.
  const server = await serveSite();
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.emulate(KnownDevices['Pixel 5']);
  const session = await page.createCDPSession();
  await session.send('Network.enable');
  await session.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 400,
    downloadThroughput: 50 * 1000,
    uploadThroughput: 50 * 1000,
  });
  await session.send('Emulation.setCPUThrottlingRate', {rate: 4});
  await page.goto(server.url);
  await waitIdle(page, 17, 10);
  const firstFrame =
      await (await page.waitForFunction(
                 () => performance.getEntriesByName('percent-first-frame')[0]?.startTime))
          .jsonValue();
  // The service worker then keeps the site, from the browser's cache where it can.
  await page.evaluate(() => navigator.serviceWorker.ready);
  const bytes = server.bytesSent();
  t.diagnostic(
      `cold load at 400 ms latency, 50 KB/s, CPU slowed 4x: first frame ${firstFrame.toFixed(0)}` +
      ` ms after navigation; ${bytes} bytes sent, the service worker's copy of the site included`);
  assert.ok(bytes <= 48 * 1024, `${bytes} bytes`);
  await context.close();
  await server.close();
});

test(
    'the first frame after a warm start, and a key drawn in the next animation frame',
    async (t) => {
      const page = await openCalculator(browser, site.url);
      await page.reload();
      await waitIdle(page, 17, 10);
      const mark = await page.waitForFunction(
          () => performance.getEntriesByName('percent-first-frame')[0]?.startTime);
      const firstFrame = await mark.jsonValue();
      t.diagnostic(`first frame after navigation, warm: ${firstFrame.toFixed(1)} ms`);

      // A first key starts the sound; the one after it is measured. The next frame after the
      // key runs this callback first, then the page's drawing, which draws what the model
      // holds by then.
      await page.keyboard.press('1');
      await waitIdle(page, 18, 10);
      await page.evaluate(() => {
        window.echo = new Promise((resolve) => {
          const row = document.getElementById('screen-text').children[9];
          let shown;
          new MutationObserver(() => shown ??= performance.now())
              .observe(row, {childList: true, characterData: true, subtree: true});
          document.addEventListener('keydown', (event) => {
            const handled = performance.now();
            requestAnimationFrame(() => resolve({
                                    drawn: window.percent.screen().codes[9 * 80 + 17] === 55,
                                    toModel: shown - handled,
                                    fromEvent: performance.now() - event.timeStamp,
                                    fromHandler: performance.now() - handled,
                                  }));
          }, {capture: true, once: true});
        });
      });
      await page.keyboard.press('7');
      const echo = await page.evaluate(() => window.echo);
      t.diagnostic(
          `key to its echo in the shown screen: ${echo.toModel.toFixed(1)} ms; to the ` +
          `next animation frame, which draws it: ${echo.fromHandler.toFixed(1)} ms ` +
          `(${echo.fromEvent.toFixed(1)} ms from the event's creation)`);
      assert.ok(echo.drawn, 'the echo is in the model by the next animation frame');
      await page.close();
    });

test('while the program waits for a key, only the blink timer runs',
     {skip: lacks('first-script')}, async () => {
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(countPageTimers);
  await page.goto(site.url);
  await waitIdle(page, 17, 10);
  const before = await page.evaluate(() => ({...window.timerCounts}));
  await page.waitForFunction(
      (ticks) => window.timerCounts.ticks >= ticks + 4, {polling: 'raf'}, before.ticks);
  const later = await page.evaluate(() => ({...window.timerCounts}));
  assert.equal(later.intervals, 1, 'one interval, the blink');
  assert.equal(later.timeouts, before.timeouts, 'no timeout while idle');
  assert.equal(later.frames, before.frames, 'no animation frame while idle');
  await page.close();
});
