// Keyboard events as the PC keyboard gives them: a character, or 0 and a scan code for a key
// without one, exactly as the terminal's key decoder turns a terminal's bytes into keys.
// Before them, the keys the page keeps from the program: the browser's shortcuts and copy.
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
  // The keypad's decimal key is the point, whatever the layout prints on it (a comma on most
  // European layouts); with Num Lock off it is Delete.
  if (code === 'NumpadDecimal' && !ctrl && !alt && [...key].length === 1) {
    return {key: {character: 46, scanCode: 0}};
  }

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

// The keys of a pasted or committed text, in order: a line end (CR, LF or both) is Enter, a
// tab is Tab, any other character its code page 437 code, or that of its compatibility form
// (an IME's full-width digits and point are the digits and the point); characters the PC does
// not have are dropped.
export function pasteKeys(text) {
  const keys = [];
  for (const character of text.replace(/\r\n/g, '\r')) {
    if (character === '\r' || character === '\n') {
      keys.push({character: 13, scanCode: 0});
    } else if (character === '\t') {
      keys.push({character: 9, scanCode: 0});
    } else if (character >= ' ') {
      const plain = character.normalize('NFKC');
      const code = cp437Of(character) ?? ([...plain].length === 1 ? cp437Of(plain) : undefined);
      if (code !== undefined) keys.push({character: code, scanCode: 0});
    }
  }
  return keys;
}

// ---- Keys the page keeps from the program ----

// The browser's own shortcuts, left to it: reload, the address bar, find, print, save,
// history, full screen, developer tools, tabs and windows, focus moves and paste.
const kBrowserKeys = {
  reload: 'F5 Shift+F5 Ctrl+F5 Ctrl+R Ctrl+Shift+R',
  addressBar: 'Ctrl+L Alt+D F6 Shift+F6',
  find: 'Ctrl+F F3 Shift+F3 Ctrl+G Ctrl+Shift+G',
  printAndSave: 'Ctrl+P Ctrl+S',
  history: 'Alt+ArrowLeft Alt+ArrowRight Alt+Home',
  fullScreen: 'F11',
  developerTools: 'F12 Ctrl+Shift+I Ctrl+Shift+J',
  tabsAndWindows: 'Ctrl+T Ctrl+N Ctrl+W Ctrl+Q Ctrl+F4 Alt+F4 Ctrl+Shift+N Ctrl+Shift+T ' +
      'Ctrl+Shift+W Ctrl+Shift+Q Ctrl+Tab Ctrl+Shift+Tab Ctrl+PageUp Ctrl+PageDown ' +
      'Ctrl+Shift+PageUp Ctrl+Shift+PageDown Alt+F Alt+E',
  focus: 'Tab Shift+Tab',
  paste: 'Shift+Insert Ctrl+Shift+V',
};
const kBrowserChords = new Set(Object.values(kBrowserKeys).join(' ').split(' '));
const kCopyChords = new Set(['Ctrl+Shift+C', 'Ctrl+Insert']);
// Zoom in, out and back: Ctrl with + = - _ 0, on the main keys or the keypad.
const kZoomKeys = new Set(['+', '=', '-', '_', '0']);
const kZoomCodes = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);

// A key as a chord name: Ctrl, Alt and Shift in that order, then the key, a letter or digit
// by its place when the layout gives none of the Latin ones there.
function chordOf(event) {
  const {key, code} = event;
  const altGraph = event.getModifierState?.('AltGraph') ?? false;
  let name = key;
  if (/^[a-z]$/i.test(key)) {
    name = key.toUpperCase();
  } else if (/^Key[A-Z]$/.test(code)) {
    name = code[3];
  } else if (/^Digit[0-9]$/.test(code)) {
    name = code[5];
  }
  const parts = [];
  if (event.ctrlKey && !altGraph) parts.push('Ctrl');
  if (event.altKey && !altGraph) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  parts.push(name);
  return parts.join('+');
}

// What the page does with a keydown before the program sees it: 'browser' for a shortcut it
// leaves to the browser, 'copy' for the copy keys, or null when the key is the program's.
export function pageActionOf(event) {
  const chord = chordOf(event);
  if (kCopyChords.has(chord)) return 'copy';
  if (kBrowserChords.has(chord)) return 'browser';
  if (/^(Ctrl|Alt)\+[1-9]$/.test(chord)) return 'browser';  // a tab by its number
  const altGraph = event.getModifierState?.('AltGraph') ?? false;
  if (event.ctrlKey && !event.altKey && !altGraph &&
      (kZoomKeys.has(event.key) || kZoomCodes.has(event.code))) {
    return 'browser';
  }
  return null;
}
