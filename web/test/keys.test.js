// Keyboard events and pastes to PC keys, as the terminal's key decoder gives them.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {cp437Of, kCp437} from '../cp437.js';
import {pasteKeys, pcKeyOf} from '../keys.js';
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
  ];
  for (const [given, wanted] of cases) {
    assert.deepEqual(pcKeyOf(given), wanted, JSON.stringify(given));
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
