// The page for screen readers and for users who ask for less motion, in headless Chromium: the
// screen an application region named for its keys, refusals said in words, blinking text held
// still, and no axe-core violation at load, at a field, at the closing prompt and at the end.
import assert from 'node:assert/strict';
import {readFile} from 'node:fs/promises';
import {createRequire} from 'node:module';
import {describe, test} from 'node:test';
import {KnownDevices} from 'puppeteer-core';

import {lacks, openCalculator, openSiteAndBrowser, readPassTable, typePass, waitIdle, waitStatus} from './support.js';

const {site, browser} = await openSiteAndBrowser();
const passes = await readPassTable();
const axeSource =
    await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const workedExample = () => passes.find((p) => p.name === 'worked-example');

// The words the live region holds beside the 25 rows, and each time they change.
async function watchWords(page) {
  await page.evaluate(() => {
    const words = document.getElementById('screen-text').children[25];
    window.said = [];
    new MutationObserver(() => window.said.push(words.textContent))
        .observe(words, {childList: true, subtree: true, characterData: true});
  });
}

describe('the screen for a screen reader', () => {
  test(
      'is an application region whose label names the keys, with the keys\' input in it',
      async () => {
        const page = await openCalculator(browser, site.url);
        const region =
            await page.$eval('#terminal', (element) => ({
                                            role: element.getAttribute('role'),
                                            label: element.getAttribute('aria-label'),
                                            holdsFocus: element.contains(document.activeElement),
                                          }));
        assert.equal(region.role, 'application');
        for (const key
                 of ['digits', 'point', 'Enter', 'Backspace', 'N', 'Ctrl+C', 'Ctrl+Shift+C']) {
          assert.ok(region.label.includes(key), `the label names ${key}: ${region.label}`);
        }
        assert.ok(region.holdsFocus);
        await page.close();
      });

  test(
      'a refused key and a refused entry are said in words, once each, as the rows go on',
      {skip: lacks('cdp')}, async () => {
        const page = await openCalculator(browser, site.url);
        await watchWords(page);
        await page.keyboard.type('1a');
        await waitIdle(page, 18, 10);
        // A key without a character is refused twice (its 0, then its scan code): said once.
        await page.keyboard.press('ArrowUp');
        await waitIdle(page, 18, 10);
        await page.keyboard.type('a');
        await waitIdle(page, 18, 10);
        assert.deepEqual(await page.evaluate(() => window.said), [
          '"a" is refused: a field takes digits and a point.',
          'That key is refused: a field takes digits and a point.',
          '"a" is refused: a field takes digits and a point.',
        ]);
        const row10 = await page.$eval('#screen-text', (text) => text.children[9].textContent);
        assert.equal(row10, '             1: 1    %', 'the rows are spoken as before');
        await page.keyboard.type('.2.3');
        await page.keyboard.press('Enter');
        await waitIdle(page, 17, 10);
        const notANumber = 'Not a number: the entry is refused and the pass starts again.';
        assert.equal((await page.evaluate(() => window.said)).at(-1), notANumber);
        // Refused twice more, from a soft keyboard this time: said each time.
        const count = (await page.evaluate(() => window.said)).length;
        const cdp = await page.createCDPSession();
        for (let time = 1; time <= 2; ++time) {
          await cdp.send('Input.insertText', {text: '..'});
          await cdp.send('Input.insertText', {text: '\n'});
          await page.waitForFunction(
              (wanted) => window.said.length >= wanted, {timeout: 10000}, count + time);
          await waitIdle(page, 17, 10);
        }
        assert.deepEqual(
            (await page.evaluate(() => window.said)).slice(count), [notANumber, notANumber]);
        await page.close();
      });

  test('accepted keys and the closing chirp say nothing beside the rows', async () => {
    const page = await openCalculator(browser, site.url);
    await watchWords(page);
    await typePass(page, workedExample());
    assert.deepEqual(await page.evaluate(() => window.said), []);
    await page.close();
  });
});

describe('less motion', () => {
  // What the blinking prompt's M at (34, 23) does over three blink cycles of the text: whether
  // it is shown at all, and whether it loses its glyph again once shown.
  async function watchPrompt(page) {
    return page.evaluate(() => new Promise((resolve) => {
                           const context = document.getElementById('screen').getContext('2d');
                           const lit = () =>
                               context.getImageData(33 * 9, 22 * 16, 9, 16)
                                   .data.some((value, i) => i % 4 !== 3 && value !== 0);
                           const end = window.percent.blinkTicks() + 12;
                           let shown = false;
                           let blinks = false;
                           const look = () => {
                             const now = lit();
                             blinks ||= shown && !now;
                             shown ||= now;
                             if (window.percent.blinkTicks() >= end)
                               return resolve({shown, blinks});
                             requestAnimationFrame(look);
                           };
                           look();
                         }));
  }

  test('with reduced motion asked for, blinking text stays shown; without, it blinks',
       {skip: lacks('media')}, async () => {
    for (const [motion, blinks] of [['reduce', false], ['no-preference', true]]) {
      const page = await browser.newPage();
      await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: motion}]);
      await page.goto(site.url);
      await typePass(page, workedExample());
      assert.deepEqual(await watchPrompt(page), {shown: true, blinks}, motion);
      await page.close();
    }
  });

  test('asked for while the text is in its dark phase, the text comes back and stays',
       {skip: lacks('media')}, async () => {
    const page = await browser.newPage();
    await page.goto(site.url);
    await typePass(page, workedExample());
    await page.waitForFunction(() => {
      const data = document.getElementById('screen')
                       .getContext('2d')
                       .getImageData(33 * 9, 22 * 16, 9, 16)
                       .data;
      return data.every((value, i) => i % 4 === 3 || value === 0);
    }, {polling: 'raf', timeout: 10000});
    await page.emulateMediaFeatures([{name: 'prefers-reduced-motion', value: 'reduce'}]);
    assert.deepEqual(await watchPrompt(page), {shown: true, blinks: false});
    await page.close();
  });
});

describe('axe-core', () => {
  // The violations axe-core finds in the page as it stands. The script goes in through the
  // DevTools protocol's evaluation, which the page's script policy does not govern.
  async function violations(page) {
    await page.evaluate(axeSource);
    const results = await page.evaluate(() => window.axe.run(document));
    return results.violations.map((v) => ({id: v.id, nodes: v.nodes.map((n) => n.target)}));
  }

  test('finds nothing at load, at a field, at the closing prompt and after the end', async (t) => {
    for (const device of [null, 'Pixel 5', 'iPhone 13 landscape']) {
      if (device && lacks('devices')) {
        t.diagnostic(`${device} left out: ${lacks('devices')}`);
        continue;
      }
      const page = await browser.newPage();
      if (device) await page.emulate(KnownDevices[device]);
      await page.goto(site.url);
      await waitIdle(page, 17, 10);
      assert.deepEqual(await violations(page), [], `${device ?? 'desktop'}: at load`);
      await page.keyboard.type('15');
      await page.keyboard.press('Enter');
      await waitIdle(page, 27, 10);
      assert.deepEqual(await violations(page), [], `${device ?? 'desktop'}: at a field`);
      await page.reload();
      await typePass(page, workedExample());
      assert.deepEqual(await violations(page), [], `${device ?? 'desktop'}: at the prompt`);
      await page.keyboard.press('n');
      assert.equal(await waitStatus(page), 0);
      assert.deepEqual(await violations(page), [], `${device ?? 'desktop'}: after the end`);
      await page.close();
    }
  });
});
