// The page: starts the calculator on the web console, wires the text input's keys to it,
// shows how it ended and starts it again, and gives tests window.percent to read.
import {WebConsole} from './device.js';
import {KeyInput} from './input.js';
import {wireKeypad} from './keypad.js';
import {fitScreen, keepCursorInView} from './layout.js';
import {wireMute} from './mute.js';
import {keepOffline} from './offline.js';
import createPercent from './percent.js';
import {kRows, ScreenView} from './screen.js';
import {Selection} from './selection.js';
import {Speaker} from './speaker.js';
import {Announcer} from './spoken.js';

const kMeanings = {
  0: 'N at the closing prompt ended the program',
  200: 'a division by zero ended the program',
  205: 'a number grew too large and ended the program',
  255: 'the break key (Ctrl+C) ended the program',
};

const canvas = document.getElementById('screen');
const screenText = document.getElementById('screen-text');
const endLine = document.getElementById('end');
const againButton = document.getElementById('again');
const copyButton = document.getElementById('copy');
const muteButton = document.getElementById('mute');

const rowElements = [];
for (let row = 0; row < kRows; ++row) {
  rowElements.push(screenText.appendChild(document.createElement('div')));
}
const announcer = new Announcer(screenText.appendChild(document.createElement('div')));
const view = new ScreenView(canvas, rowElements);
// Blinking text stays shown for users who ask for less motion.
const lessMotion = matchMedia('(prefers-reduced-motion: reduce)');
view.setSteadyText(lessMotion.matches);
lessMotion.addEventListener('change', () => view.setSteadyText(lessMotion.matches));
const speaker = new Speaker();
let current = null;  // the console of the run in progress or just ended

// Tells the page's loading script that a file did not load; it says so and offers Reload.
function loadFailed(file) {
  dispatchEvent(new CustomEvent('percent-load-failure', {detail: file}));
}

// The page's preloads of the program and the font (index.html) are taken only by a fetch of
// the same mode and credentials; WebKit's fetch takes no preload made with crossorigin. A
// same-origin no-cors fetch gets a response the page may read.
// A preload that failed may be kept past a reload (WebKit keeps it, even a 404, in its memory
// cache, and Reload would fail again): a file that fails as preloaded is asked for once more,
// from the network.
function fetchPreloaded(url) {
  const init = {mode: 'no-cors', credentials: 'include'};
  const again = () => fetch(url, {...init, cache: 'reload'});
  return fetch(url, init).then((response) => response.ok ? response : again(), again);
}

// The program is compiled once; every run instantiates it afresh. A server that sends the
// wrong type for it is forgiven.
const compiled = fetchPreloaded('percent.wasm').then((response) => {
  if (!response.ok) throw new Error(`percent.wasm: ${response.status}`);
  return WebAssembly.compileStreaming(response.clone())
      .catch(() => response.arrayBuffer().then(WebAssembly.compile));
});
compiled.catch(() => loadFailed('percent.wasm'));

function instantiateWasm(imports, receive) {
  compiled.then(
      (module) =>
          WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module)));
  return {};
}

function start() {
  selection.clear();
  endLine.hidden = true;
  againButton.hidden = true;
  current = new WebConsole(view, speaker, ended, (hz, key) => announcer.tone(hz, key));
  createPercent({
    device: current,
    instantiateWasm,
    print: () => {},
    printErr: (text) => console.error(text),
  });
}

function ended(status) {
  endLine.textContent = `Ended with status ${status}: ${kMeanings[status] ?? 'the program ended'}.`;
  endLine.hidden = false;
  againButton.hidden = false;
}

// ---- Keys ----
// Keys go to the program while the screen's text input has focus; the first key also starts
// the sound.

// A key typed ends the selection, as in a terminal. The sound is unlocked first, in the key's
// own handler, so that a tone the key brings finds the audio context made.
const typeKey = (key) => {
  speaker.unlock();
  selection.clear();
  current?.type(key);
};

const keyInput = new KeyInput(document.getElementById('keys'), {
  type: typeKey,
  pressBreak: () => current?.pressBreak(),
  copy: () => selection.copy(),
});
const selection = new Selection(
    view, document.getElementById('selection'), document.getElementById('terminal'), keyInput);

wireKeypad(document.getElementById('keypad'), {type: typeKey});

// A button clicked with the mouse gives the keys back to the screen; one pressed from the
// keyboard or by touch keeps the focus, as anywhere else.
const backToScreen = (event) => {
  if (event.pointerType === 'mouse') keyInput.focus();
};

againButton.addEventListener('click', () => {
  start();
  keyInput.focus();
});

copyButton.addEventListener('click', (event) => {
  selection.copy();
  backToScreen(event);
});

wireMute(muteButton, speaker, backToScreen);

// ---- What tests read ----

window.percent = {
  screen: () => ({
    codes: Array.from(view.codes),
    attributes: Array.from(view.attributes),
    cursor: {...view.cursor},
  }),
  status: () => current?.status ?? null,
  idle: () => current !== null && current.idle(),
  tones: () => speaker.log.map((tone) => ({...tone})),
  glyphs: () => Array.from(view.glyphs),
  blinkTicks: () => view.tick,
};

// Above a soft keyboard, the cursor's row stays in view.
view.onCursorRow = keepCursorInView(canvas, () => view.cursor.row, () => keyInput.focused());
fitScreen(
    canvas, document.querySelector('.screen-box'),
    [...document.querySelectorAll('.hint, #terminal, #keypad, .controls')]);
const glyphsLoaded =
    await view.loadGlyphs('font.bin', fetchPreloaded).then(() => true, () => false);
if (glyphsLoaded) {
  view.startBlinking();
  start();
  keyInput.focus();
  keepOffline();
} else {
  loadFailed('font.bin');
}
