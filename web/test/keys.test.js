// Keyboard events and pastes to PC keys, as the terminal's key decoder gives them.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {cp437Of, kCp437} from '../cp437.js';
import {pageActionOf, pasteKeys, pcKeyOf} from '../keys.js';
import {speakerFrequency} from '../speaker.js';

// A keydown event as a browser makes it; code defaults to none, modifiers to up.
const event = (key, modifiers = {}) => ({
  key,
  code: '',
  altKey: false,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  isComposing: false,
  getModifierState: () => false,
  ...modifiers,
});
const key = (character, scanCode = 0) => ({key: {character, scanCode}});

test('keydown events give the PC keys', () => {
  const cases = [
    [event('7'), key(55)],
    [event('.'), key(46)],
    [event('a'), key(97)],
    [event('N', {shiftKey: true}), key(78)],
    [event('%', {shiftKey: true}), key(37)],
    [event('é'), key(130)],
    [event(' '), key(32)],
    [event('Enter'), key(13)],
    [event('Enter', {ctrlKey: true}), key(13)],
    [event('Backspace'), key(8)],
    [event('Tab'), key(9)],
    [event('Tab', {shiftKey: true}), key(0, 15)],
    [event('Escape'), key(27)],
    [event('F1'), key(0, 59)],
    [event('F10'), key(0, 68)],
    [event('F1', {shiftKey: true}), key(0, 84)],
    [event('F12', {ctrlKey: true}), key(0, 138)],
    [event('ArrowUp'), key(0, 72)],
    [event('ArrowDown'), key(0, 80)],
    [event('ArrowLeft', {ctrlKey: true}), key(0, 115)],
    [event('ArrowRight'), key(0, 77)],
    [event('Home'), key(0, 71)],
    [event('End', {altKey: true}), key(0, 159)],
    [event('PageUp'), key(0, 73)],
    [event('PageDown'), key(0, 81)],
    [event('Insert'), key(0, 82)],
    [event('Delete'), key(0, 83)],
    [event('x', {altKey: true, code: 'KeyX'}), key(0, 45)],
    [event('å', {altKey: true, code: 'KeyA'}), key(0, 30)],  // a layout's Alt character
    [event('1', {altKey: true, code: 'Digit1'}), key(0, 120)],
    [event(' ', {altKey: true, code: 'Space'}), key(32)],
    [event('j', {ctrlKey: true, code: 'KeyJ'}), key(10)],
    [event('a', {ctrlKey: true, code: 'KeyA'}), key(1)],
    [event('[', {ctrlKey: true}), key(27)],
    [event(' ', {ctrlKey: true}), key(0, 3)],
    [event('c', {ctrlKey: true, code: 'KeyC'}), {break: true}],
    [event('C', {ctrlKey: true, shiftKey: true, code: 'KeyC'}), {break: true}],
    [event('Cancel', {ctrlKey: true, code: 'Pause'}), {break: true}],
    // Left to the browser: paste, lone modifiers, dead keys, Meta shortcuts, characters the
    // PC does not have.
    [event('v', {ctrlKey: true, code: 'KeyV'}), null],
    [event('Shift', {shiftKey: true}), null],
    [event('Dead'), null],
    [event('r', {metaKey: true}), null],
    [event('€'), null],
    [event('a', {isComposing: true}), null],
    // The keypad's decimal key is the point whatever the layout prints on it; with Num Lock
    // off it is Delete.
    [event(',', {code: 'NumpadDecimal'}), key(46)],
    [event('.', {code: 'NumpadDecimal'}), key(46)],
    [event('Delete', {code: 'NumpadDecimal'}), key(0, 83)],
    [event(',', {code: 'Comma'}), key(44)],
  ];
  for (const [given, wanted] of cases) {
    assert.deepEqual(pcKeyOf(given), wanted, JSON.stringify(given));
  }
});

test('the browser keeps its shortcuts, and the copy keys are the page\'s', () => {
  const ctrl = {ctrlKey: true};
  const ctrlShift = {ctrlKey: true, shiftKey: true};
  const alt = {altKey: true};
  const cases = [
    // Reload, the address bar, find, print, save.
    [event('F5'), 'browser'],
    [event('r', {...ctrl, code: 'KeyR'}), 'browser'],
    [event('R', {...ctrlShift, code: 'KeyR'}), 'browser'],
    [event('l', {...ctrl, code: 'KeyL'}), 'browser'],
    [event('d', {...alt, code: 'KeyD'}), 'browser'],
    [event('F6'), 'browser'],
    [event('f', {...ctrl, code: 'KeyF'}), 'browser'],
    [event('F3'), 'browser'],
    [event('p', {...ctrl, code: 'KeyP'}), 'browser'],
    [event('s', {...ctrl, code: 'KeyS'}), 'browser'],
    // Zoom on the main keys, on the keypad, and on a layout with + on a key of its own.
    [event('=', {...ctrl, code: 'Equal'}), 'browser'],
    [event('+', {...ctrlShift, code: 'Equal'}), 'browser'],
    [event('-', {...ctrl, code: 'Minus'}), 'browser'],
    [event('0', {...ctrl, code: 'Digit0'}), 'browser'],
    [event('+', {...ctrl, code: 'NumpadAdd'}), 'browser'],
    [event('-', {...ctrl, code: 'NumpadSubtract'}), 'browser'],
    [event('+', {...ctrl, code: 'BracketRight'}), 'browser'],
    // History, full screen, developer tools.
    [event('ArrowLeft', alt), 'browser'],
    [event('ArrowRight', alt), 'browser'],
    [event('F11'), 'browser'],
    [event('F12'), 'browser'],
    [event('I', {...ctrlShift, code: 'KeyI'}), 'browser'],
    [event('J', {...ctrlShift, code: 'KeyJ'}), 'browser'],
    // Tabs and windows, by Latin letter or, on another script's layout, by the key's place.
    [event('t', {...ctrl, code: 'KeyT'}), 'browser'],
    [event('е', {...ctrl, code: 'KeyT'}), 'browser'],
    [event('w', {...ctrl, code: 'KeyW'}), 'browser'],
    [event('N', {...ctrlShift, code: 'KeyN'}), 'browser'],
    [event('Tab', ctrl), 'browser'],
    [event('PageDown', ctrl), 'browser'],
    [event('3', {...ctrl, code: 'Digit3'}), 'browser'],
    [event('3', {...alt, code: 'Digit3'}), 'browser'],
    [event('F4', alt), 'browser'],
    // Focus moves and paste.
    [event('Tab'), 'browser'],
    [event('Tab', {shiftKey: true}), 'browser'],
    [event('Insert', {shiftKey: true}), 'browser'],
    // Copy.
    [event('C', {...ctrlShift, code: 'KeyC'}), 'copy'],
    [event('Insert', ctrl), 'copy'],
    // The program's: the break, its keys, Escape, the other function keys, Ctrl+J, AltGr.
    [event('c', {...ctrl, code: 'KeyC'}), null],
    [event('5', {code: 'Digit5'}), null],
    [event('.', {code: 'Period'}), null],
    [event('n', {code: 'KeyN'}), null],
    [event('Enter'), null],
    [event('Backspace'), null],
    [event('Escape'), null],
    [event('F1'), null],
    [event('F10'), null],
    [event('ArrowLeft'), null],
    [event('j', {...ctrl, code: 'KeyJ'}), null],
    [event('x', {...alt, code: 'KeyX'}), null],
    [event('0', {...alt, code: 'Digit0'}), null],
    [
      event('+', {
        ctrlKey: true,
        altKey: true,
        code: 'BracketRight',
        getModifierState: (name) => name === 'AltGraph'
      }),
      null
    ],
  ];
  for (const [given, wanted] of cases) {
    assert.equal(pageActionOf(given), wanted, JSON.stringify(given));
  }
});

test('AltGr characters are characters, not Alt keys', () => {
  const altGr = event('\\', {
    altKey: true,
    ctrlKey: true,
    code: 'Minus',
    getModifierState: (name) => name === 'AltGraph'
  });
  assert.deepEqual(pcKeyOf(altGr), key(92));
});

test('a paste gives its characters in order, a line end of any kind as one Enter', () => {
  const characters = (text) => pasteKeys(text).map((k) => k.character);
  assert.deepEqual(characters('1.5\r\n20\n'), [49, 46, 53, 13, 50, 48, 13]);
  assert.deepEqual(characters('\r\r'), [13, 13]);
  assert.deepEqual(characters('\tx€\u0007ü'), [9, 120, 129]);
  // An IME's full-width digits and point are the digits and the point; a character the PC has
  // keeps its own code rather than its compatibility form.
  assert.deepEqual(characters('１２．５\n'), [49, 50, 46, 53, 13]);
  assert.deepEqual(characters('²ﬁ'), [253]);
  assert.ok(pasteKeys('9').every((k) => k.scanCode === 0));
});

test('every code page 437 code has a glyph of its own, and typing it gives the code back', () => {
  assert.equal(new Set(kCp437.slice(1)).size, 255);
  for (let code = 1; code < 256; ++code) {
    assert.equal(cp437Of(String.fromCodePoint(kCp437[code])), code, `code ${code}`);
  }
  assert.equal(kCp437[0], 0x20);
  assert.deepEqual(
      [201, 205, 187, 186, 200, 188].map((c) => kCp437[c]),
      [0x2554, 0x2550, 0x2557, 0x2551, 0x255a, 0x255d]);
});

test('a tone sounds at the frequency the PC timer makes of it', () => {
  const cases =
      [[60, 1193181 / 19886], [350, 1193181 / 3409], [400, 1193181 / 2982], [550, 1193181 / 2169]];
  for (const [hz, wanted] of cases) assert.equal(speakerFrequency(hz), wanted, `${hz} Hz`);
});
