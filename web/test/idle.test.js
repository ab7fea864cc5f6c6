// A page that waits is idle: its audio contexts are suspended a second after the last tone
// and wake for the next one, which keeps its length; while it waits no timer runs but the
// blink's, and a blink puts only the blinking cells and the cursor on the canvas.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {countPageTimers, lacks, openCalculator, openSiteAndBrowser, readPassTable, typePass, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();
const passes = await readPassTable();

// Records every audio context the page makes, its changes of state, its resume() calls and
// the audio times each oscillator is told to start and stop at.
function watchAudio() {
  const audio = {contexts: [], events: [], oscillators: []};
  window.audioWatch = audio;
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(...options) {
      super(...options);
      audio.contexts.push(this);
      this.addEventListener(
          'statechange', () => audio.events.push({state: this.state, time: performance.now()}));
    }
    resume() {
      audio.events.push({state: 'resume asked', time: performance.now()});
      return super.resume();
    }
  };
  const {start, stop} = OscillatorNode.prototype;
  OscillatorNode.prototype.start = function(when = 0) {
    audio.oscillators.push({start: when, stop: null});
    this.record = audio.oscillators[audio.oscillators.length - 1];
    return start.call(this, when);
  };
  OscillatorNode.prototype.stop = function(when = 0) {
    this.record.stop = when;
    return stop.call(this, when);
  };
}

// Waits until every audio context is suspended, the last change of state since the event
// numbered from being that suspension.
const allSuspended = (page, from) => page.waitForFunction((from) => {
  const {contexts, events} = window.audioWatch;
  const since = events.slice(from).filter((e) => e.state !== 'resume asked');
  return contexts.length > 0 && contexts.every((context) => context.state === 'suspended') &&
      since.length > 0 && since[since.length - 1].state === 'suspended';
}, {polling: 100, timeout: 30000}, from);

test(
    'a second after a tone the audio is suspended, the next tone wakes it whole, and idle is idle',
    {skip: lacks('first-script')}, async (t) => {
      const page = await browser.newPage();
      await page.evaluateOnNewDocument(watchAudio);
      await page.evaluateOnNewDocument(countPageTimers);
      await page.goto(site.url);
      await waitIdle(page, 17, 10);

      for (const key of ['a', 'b']) {
        const eventsBefore = await page.evaluate(() => window.audioWatch.events.length);
        await page.keyboard.press(key);
        await waitIdle(page, 17, 10);
        await allSuspended(page, eventsBefore);
        const {tones, events, oscillators} =
            await page.evaluate(() => ({
                                  tones: window.percent.tones(),
                                  events: window.audioWatch.events,
                                  oscillators: window.audioWatch.oscillators,
                                }));
        const tone = tones[tones.length - 1];
        assert.equal(Math.round(tone.frequency), 60, `${key}: the refusal's tone`);
        const since = events.slice(eventsBefore);
        const suspended = since.findLast((e) => e.state === 'suspended');
        const toneEnd = tone.start + tone.duration;
        t.diagnostic(
            `${key}: suspended ${(suspended.time - toneEnd).toFixed(0)} ms after the tone`);
        assert.ok(suspended.time - toneEnd >= 995, `${key}: not before a second of silence`);
        // Each key's tone had its oscillator, which kept the tone's 100 ms on the audio clock:
        // the first key's too, though its key made the context.
        assert.equal(oscillators.length, key === 'a' ? 1 : 2, JSON.stringify(oscillators));
        const sound = oscillators[oscillators.length - 1];
        assert.ok(
            sound.stop - sound.start >= 0.1 - 1e-9,
            `the tone lasts 100 ms on the audio clock: ${JSON.stringify(sound)}`);
        if (key === 'b') {
          // The second tone found the context suspended: the key asked it to resume before the
          // tone began, and it ran again.
          const asked = since.findIndex((e) => e.state === 'resume asked');
          assert.ok(asked >= 0 && since[asked].time <= tone.start + 1, JSON.stringify(since));
          assert.ok(since.slice(asked).some((e) => e.state === 'running'), JSON.stringify(since));
        }
      }

      // Suspended and waiting: no timer but the blink's.
      const counted = await page.evaluate(() => ({...window.timerCounts}));
      await page.waitForFunction(
          (ticks) => window.timerCounts.ticks >= ticks + 4, {polling: 'raf'}, counted.ticks);
      const later = await page.evaluate(() => ({...window.timerCounts}));
      assert.equal(later.intervals, 1, 'one interval, the blink');
      assert.equal(later.timeouts, counted.timeouts, 'no timeout while idle');
      assert.equal(later.frames, counted.frames, 'no animation frame while idle');
      await page.close();
    });

test('a blink puts only the blinking cells and the cursor\'s cell on the canvas', async () => {
  const expected = passes.find((p) => p.name === 'worked-example');
  const page = await openCalculator(browser, site.url);
  await typePass(page, expected);
  await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const areas = await page.evaluate(
      () => new Promise((resolve) => {
        const areas = [];
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function(image, x, y, ...dirty) {
          const [dx, dy, width, height] = dirty.length ? dirty : [0, 0, image.width, image.height];
          areas.push({x: x + dx, y: y + dy, width, height});
          if (areas.length >= 12) resolve(areas);
          return put.call(this, image, x, y, ...dirty);
        };
      }));
  const {blink, cursor} = expected;
  for (const area of areas) {
    const where = JSON.stringify(area);
    assert.equal(area.height, 16, where);
    assert.equal(area.y, (area.y >> 4) << 4, where);
    assert.equal(area.x % 9, 0, where);
    assert.equal(area.width % 9, 0, where);
    const row = area.y / 16 + 1;
    for (let column = area.x / 9 + 1; column <= (area.x + area.width) / 9; ++column) {
      const blinks =
          row === blink.row && column >= blink.column && column < blink.column + blink.count;
      const isCursor = row === cursor.row && column === cursor.column;
      assert.ok(
          blinks || isCursor, `${where}: cell ${column},${row} neither blinks nor has the cursor`);
    }
  }
  await page.close();
});
