// What a screen reader hears beside the rows: in words, each key or entry the program refuses,
// which it answers with its low beep alone.
import {kCp437} from './cp437.js';

const kRefusalHz = 60;  // the program's refusal beep

// The name of a refused PC key, as a listener would call it.
function nameOf(key) {
  const {character} = key;
  if (character === 32) return 'The space';
  if (character > 32 && character !== 127 && character !== 255) {
    return `"${String.fromCodePoint(kCp437[character])}"`;
  }
  return 'That key';
}

// The words for a tone the program started with the key it read last, or null when the tone
// refuses nothing.
export function wordsForTone(hz, key) {
  if (hz !== kRefusalHz || !key) return null;
  if (key.character === 13) return 'Not a number: the entry is refused and the pass starts again.';
  return `${nameOf(key)} is refused: a field takes digits and a point.`;
}

// Says the words in the live region's element, each in a new line of its own, so a refusal
// said twice is heard twice; a key without a character (two refusals) is said once.
export class Announcer {
  constructor(element) {
    this.element = element;
    this.lastKey = null;
  }

  tone(hz, key) {
    const words = wordsForTone(hz, key);
    if (!words || key === this.lastKey) return;
    this.lastKey = key;
    const line = this.element.ownerDocument.createElement('div');
    line.textContent = words;
    this.element.replaceChildren(line);
  }
}
