// The page's sound in every engine: the very first key of a visit sounds its beep, and a
// muted page makes no audio context, resumes none and starts no oscillator. The audio is
// watched from inside the page, put in place after the load and before the first key.
import assert from 'node:assert/strict';
import {describe, test} from 'node:test';

import {openCalculator, openSiteAndBrowser, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();

// Records, in window.audioWatch, the audio contexts made, their resume() calls, and each
// oscillator started: the state of its context then, the frequency it was set to, and the
// audio times it was told to start and stop at.
function watchAudio() {
  const audio = {contexts: 0, resumes: 0, oscillators: []};
  window.audioWatch = audio;
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(...options) {
      super(...options);
      ++audio.contexts;
    }
    resume() {
      ++audio.resumes;
      return super.resume();
    }
  };
  const {setValueAtTime} = AudioParam.prototype;
  AudioParam.prototype.setValueAtTime = function(value, time) {
    this.lastSet = value;
    return setValueAtTime.call(this, value, time);
  };
  const {start, stop} = OscillatorNode.prototype;
  OscillatorNode.prototype.start = function(when = 0) {
    this.record = {state: this.context.state, frequency: this.frequency.lastSet, start: when};
    audio.oscillators.push(this.record);
    return start.call(this, when);
  };
  OscillatorNode.prototype.stop = function(when = 0) {
    this.record.stop = when;
    return stop.call(this, when);
  };
}

const watched = (page) => page.evaluate(() => window.audioWatch);

describe('the first key', () => {
  test(
      'of a visit sounds its beep: 60 Hz for 100 ms on the audio clock, once the audio runs',
      async () => {
        const page = await openCalculator(browser, site.url);
        await page.evaluate(watchAudio);
        await page.keyboard.press('a');
        await waitIdle(page, 17, 10);
        await page.waitForFunction(
            () => window.audioWatch.oscillators.some((o) => o.stop !== undefined), {});
        const {contexts, oscillators} = await watched(page);
        assert.equal(contexts, 1);
        assert.equal(oscillators.length, 1, JSON.stringify(oscillators));
        const [beep] = oscillators;
        assert.equal(beep.state, 'running', JSON.stringify(beep));
        assert.equal(Math.round(beep.frequency), 60, JSON.stringify(beep));
        assert.ok(beep.stop - beep.start >= 0.1 - 1e-9, JSON.stringify(beep));
        assert.deepEqual(page.problems, []);
        await page.close();
      });
});

describe('muted', () => {
  test(
      'the page makes no audio context and starts nothing, on this visit and the next',
      async () => {
        const page = await openCalculator(browser, site.url);
        for (const visit of ['muted by the button', 'muted when it came']) {
          await page.evaluate(watchAudio);
          if (visit === 'muted by the button') {
            await page.click('#mute');
            await page.focus('#keys');
          }
          await page.keyboard.type('1a');
          await page.keyboard.press('Enter');
          await page.keyboard.press('Enter');
          await waitIdle(page, 17, 13);
          const tones = await page.evaluate(() => window.percent.tones().length);
          assert.equal(tones, 1, `${visit}: the refusal's tone is the program's all the same`);
          assert.deepEqual(await watched(page), {contexts: 0, resumes: 0, oscillators: []}, visit);
          await page.reload();
          await waitIdle(page, 17, 10);
        }
        assert.equal(
            await page.$eval('#mute', (button) => button.getAttribute('aria-pressed')), 'true');
        await page.click('#mute');  // leaves the next test's visits unmuted
        await page.close();
      });
});
