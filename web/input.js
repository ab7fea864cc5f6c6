// The one source of keys: a text input over the screen takes hardware keys, soft keyboards, IMEs
// and pastes while it has focus, and hands the program PC keys in the order they came.
import {pageActionOf, pasteKeys, pcKeyOf} from './keys.js';

// A new key each time: the page tells one key from another by identity.
const enter = () => ({character: 13, scanCode: 0});
const backspace = () => ({character: 8, scanCode: 0});

// Whether the first of the user's languages writes decimals with a comma, as Intl formats
// them; false for a list it cannot read.
export function writesDecimalComma(languages) {
  try {
    const format = new Intl.NumberFormat(languages?.length ? [...languages] : undefined);
    return format.formatToParts(1.5).find((part) => part.type === 'decimal')?.value === ',';
  } catch {
    return false;
  }
}

// Takes the text input and what to do with what it gets: type(key) for a PC key,
// pressBreak() for the break key and copy() for the copy keys.
export class KeyInput {
  constructor(element, {type, pressBreak, copy}) {
    this.element = element;
    this.type = type;
    element.addEventListener('keydown', (event) => this.keyDown(event));
    element.addEventListener('input', (event) => this.input(event));
    element.addEventListener('compositionend', (event) => this.composed(event));
    element.ownerDocument.addEventListener('paste', (event) => this.paste(event));
    this.pressBreak = pressBreak;
    this.copy = copy;
    const window = element.ownerDocument.defaultView;
    const readLanguages = () =>
        (this.decimalComma = writesDecimalComma(window.navigator.languages));
    window.addEventListener('languagechange', readLanguages);
    readLanguages();
  }

  // The keys of text a soft keyboard or an input method inserted. Where the user's language
  // writes decimals with a comma, their decimal key gives one: it types the point. A physical
  // Comma key comes as a keydown and stays the program's to refuse.
  insertedKeys(text) { return pasteKeys(this.decimalComma ? text.replaceAll(',', '.') : text); }

  focused() { return this.element.ownerDocument.activeElement === this.element; }

  focus() { this.element.focus({preventScroll: true}); }

  // A key with a meaning of its own is the program's (or the copy's) and goes no further; a key
  // the browser keeps, and one that says nothing usable (key code 229, a dead key), is left
  // alone: its text, if any, comes as an input event.
  keyDown(event) {
    if (event.isComposing || event.keyCode === 229) return;
    this.clear();
    const action = pageActionOf(event);
    if (action === 'browser') return;
    if (action === 'copy') {
      event.preventDefault();
      this.copy();
      return;
    }
    const meaning = pcKeyOf(event);
    if (!meaning) return;
    event.preventDefault();
    if (meaning.break) {
      this.pressBreak();
    } else {
      this.type(meaning.key);
    }
  }

  // Text a soft keyboard committed, and its Enter and Backspace; a composition's text comes
  // once, at its end.
  input(event) {
    if (event.isComposing || event.inputType === 'insertCompositionText') return;
    if (event.inputType === 'insertLineBreak' || event.inputType === 'insertParagraph') {
      this.type(enter());
    } else if (event.inputType === 'deleteContentBackward') {
      this.type(backspace());
    } else if (event.data) {
      for (const key of this.insertedKeys(event.data)) this.type(key);
    }
    this.clear();
  }

  composed(event) {
    for (const key of this.insertedKeys(event.data ?? '')) this.type(key);
    this.clear();
  }

  paste(event) {
    if (!this.focused()) return;
    event.preventDefault();
    for (const key of pasteKeys(event.clipboardData.getData('text/plain'))) this.type(key);
    this.clear();
  }

  // Leaves the input empty between keys, so it never holds text of its own.
  clear() {
    if (this.element.value !== '') this.element.value = '';
  }
}
