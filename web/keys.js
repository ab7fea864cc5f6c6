// Keyboard events as the PC keyboard gives them: a character, or 0 and a scan code for a key
// without one, exactly as the terminal's key decoder turns a terminal's bytes into keys.
import {cp437Of} from './cp437.js';

// The keys without a character: their scan codes plain, with Shift, with Ctrl and with Alt.
const kNamedKeys = {
  ArrowUp: [72, 72, 141, 152],
  ArrowDown: [80, 80, 145, 160],
  ArrowRight: [77, 77, 116, 157],
  ArrowLeft: [75, 75, 115, 155],
  Home: [71, 71, 119, 151],
  End: [79, 79, 117, 159],
  PageUp: [73, 73, 132, 153],
  PageDown: [81, 81, 118, 161],
  Insert: [82, 82, 146, 162],
  Delete: [83, 83, 147, 163],
  F1: [59, 84, 94, 104],
  F2: [60, 85, 95, 105],
  F3: [61, 86, 96, 106],
  F4: [62, 87, 97, 107],
  F5: [63, 88, 98, 108],
  F6: [64, 89, 99, 109],
  F7: [65, 90, 100, 110],
  F8: [66, 91, 101, 111],
  F9: [67, 92, 102, 112],
  F10: [68, 93, 103, 113],
  F11: [133, 135, 137, 139],
  F12: [134, 136, 138, 140],
};

// Alt with a key gives 0 and the scan code of the key's place on the PC keyboard, so the
// place (event.code) counts, not the character the layout puts there.
const kLetterScanCodes = [
  30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
  49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44
];
const kAltScanCodes = {
  Digit0: 129,
  Minus: 130,
  Equal: 131,
  BracketLeft: 26,
  BracketRight: 27,
  Semicolon: 39,
  Quote: 40,
  Backquote: 41,
  Backslash: 43,
  Comma: 51,
  Period: 52,
  Slash: 53,
  Enter: 28,
  NumpadEnter: 28,
  Backspace: 14,
  Tab: 165,
  Escape: 1,
};

function altScanCode(code) {
  if (/^Key[A-Z]$/.test(code)) return kLetterScanCodes[code.charCodeAt(3) - 65];
  if (/^Digit[1-9]$/.test(code)) return 120 + code.charCodeAt(5) - 49;
  return kAltScanCodes[code];
}

// Ctrl with a character gives its control code; Ctrl with the blank or @ gives 0 and scan
// code 3, as on the PC.
function ctrlKey(key) {
  const lower = key.toLowerCase();
  if (lower >= 'a' && lower <= 'z' && lower.length === 1) {
    return {character: lower.charCodeAt(0) - 96, scanCode: 0};
  }
  const codes = {'[': 27, '\\': 28, ']': 29, '^': 30, '6': 30, '_': 31, '-': 31};
  if (key in codes) return {character: codes[key], scanCode: 0};
  if (key === ' ' || key === '@' || key === '2') return {character: 0, scanCode: 3};
  return undefined;
}

// What a keydown event means to the program: {key: {character, scanCode}}, {break: true} for
// Ctrl+C and Ctrl+Break, or null for an event the page leaves to the browser (a lone
// modifier, a dead key, Ctrl+V and every shortcut with the Meta key).
export function pcKeyOf(event) {
  const {key, code} = event;
  const altGraph = event.getModifierState?.('AltGraph') ?? false;
  const alt = event.altKey && !altGraph;
  const ctrl = event.ctrlKey && !altGraph;
  if (event.metaKey || event.isComposing) return null;
  if (key === 'Cancel' || (ctrl && code === 'Pause')) return {break: true};
  if (ctrl && !alt && (key === 'c' || key === 'C')) return {break: true};
  if (ctrl && !alt && (key === 'v' || key === 'V')) return null;

  const named = kNamedKeys[key];
  if (named) {
    const scanCode = alt ? named[3] : ctrl ? named[2] : event.shiftKey ? named[1] : named[0];
    return {key: {character: 0, scanCode}};
  }
  if (alt) {
    if (key === ' ') return {key: {character: 32, scanCode: 0}};
    const scanCode = altScanCode(code);
    return scanCode ? {key: {character: 0, scanCode}} : null;
  }
  switch (key) {
    case 'Enter':
      return {key: {character: 13, scanCode: 0}};
    case 'Backspace':
      return {key: {character: 8, scanCode: 0}};
    case 'Tab':
      return {key: event.shiftKey ? {character: 0, scanCode: 15} : {character: 9, scanCode: 0}};
    case 'Escape':
      return {key: {character: 27, scanCode: 0}};
  }
  if (ctrl) {
    const control = ctrlKey(key);
    return control ? {key: control} : null;
  }
  if ([...key].length !== 1) return null;
  const character = cp437Of(key);
  return character === undefined ? null : {key: {character, scanCode: 0}};
}

// The keys of a pasted text, in order: a line end (CR, LF or both) is Enter, a tab is Tab,
// any other character its code page 437 code; characters the PC does not have are dropped.
export function pasteKeys(text) {
  const keys = [];
  for (const character of text.replace(/\r\n/g, '\r')) {
    if (character === '\r' || character === '\n') {
      keys.push({character: 13, scanCode: 0});
    } else if (character === '\t') {
      keys.push({character: 9, scanCode: 0});
    } else if (character >= ' ') {
      const code = cp437Of(character);
      if (code !== undefined) keys.push({character: code, scanCode: 0});
    }
  }
  return keys;
}
