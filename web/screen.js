// The PC text screen on a canvas: 80x25 cells of 9x16 pixels in the VGA font and the 16 VGA
// colours, blinking text and the underline cursor at the VGA rates, and a text copy of every
// row for screen readers. The canvas holds the screen's own 720x400 pixels; CSS scales it by
// a whole number.
import {kCp437} from './cp437.js';

export const kColumns = 80;
export const kRows = 25;
export const kCellWidth = 9;
export const kCellHeight = 16;

// The VGA palette, by PC colour number.
export const kPalette = [
  0x000000,
  0x0000aa,
  0x00aa00,
  0x00aaaa,
  0xaa0000,
  0xaa00aa,
  0xaa5500,
  0xaaaaaa,
  0x555555,
  0x5555ff,
  0x55ff55,
  0x55ffff,
  0xff5555,
  0xff55ff,
  0xffff55,
  0xffffff,
];

// VGA text mode draws 70.086 frames a second; the cursor changes every 8 frames and blinking
// text every 16, so one timer at the cursor's rate serves both.
const kBlinkTickMs = (8 * 1000) / 70.086;
const kCursorLines = [13, 14];  // the scan lines of the underline cursor in a 16-line cell

// Canvas pixels are RGBA bytes; as 32-bit words on a little-endian machine they read ABGR.
const kPixels =
    kPalette.map((rgb) => (0xff000000 | ((rgb & 0xff) << 16) | (rgb & 0xff00) | (rgb >> 16)) >>> 0);

// The text of the cells from..to (screen indexes) of one row as Unicode, without its
// trailing blanks.
export function cellsLine(codes, from, to) {
  let line = '';
  for (let i = from; i <= to; ++i) line += String.fromCodePoint(kCp437[codes[i]]);
  return line.trimEnd();
}

export class ScreenView {
  constructor(canvas, rowElements) {
    this.canvas = canvas;
    this.rowElements = rowElements;  // 25 elements, each the text of one row
    this.context = canvas.getContext('2d');
    this.image = this.context.createImageData(kColumns * kCellWidth, kRows * kCellHeight);
    this.pixels = new Uint32Array(this.image.data.buffer);
    this.glyphs = new Uint8Array(256 * kCellWidth * kCellHeight);  // 1 where a glyph is lit
    this.codes = new Uint8Array(kColumns * kRows).fill(32);
    this.attributes = new Uint8Array(kColumns * kRows).fill(7);
    this.cursor = {column: 0, row: 0, visible: true};
    this.rowTexts = new Array(kRows).fill('');
    this.tick = 0;            // blink ticks so far: bit 0 the cursor's phase, bit 1 the text's
    this.steadyText = false;  // blinking text stays shown (for users who ask for less motion)
    this.framePending = false;
    this.drawn = false;
    this.onCursorRow = null;  // called when the cursor moves to another row
  }

  // Takes the glyphs from the build's packed bitmap of the VGA font: 256 glyphs in code order,
  // each 16 rows of 9 pixels, one bit a pixel from the top bit of each byte. Rejects when the
  // file cannot be fetched (by fetchFile(url)) or is not that size.
  async loadGlyphs(url, fetchFile = fetch) {
    const response = await fetchFile(url);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    const bits = new Uint8Array(await response.arrayBuffer());
    if (bits.length * 8 !== this.glyphs.length) throw new Error(`${url}: ${bits.length} bytes`);
    for (let i = 0; i < this.glyphs.length; ++i)
      this.glyphs[i] = (bits[i >> 3] >> (7 - (i & 7))) & 1;
  }

  // Takes the program's screen: cells as code and attribute byte pairs, the cursor from 1.
  // The canvas follows at the next animation frame, the text copy at once.
  update(cells, column, row) {
    for (let i = 0; i < kColumns * kRows; ++i) {
      this.codes[i] = cells[2 * i];
      this.attributes[i] = cells[2 * i + 1];
    }
    const rowChanged = row - 1 !== this.cursor.row;
    this.cursor = {column: column - 1, row: row - 1, visible: true};
    this.updateText();
    if (rowChanged) this.onCursorRow?.();
    if (!this.framePending) {
      this.framePending = true;
      requestAnimationFrame(() => this.draw());
    }
  }

  // Holds blinking text shown, or lets it blink again; the canvas follows at once.
  setSteadyText(steady) {
    this.steadyText = steady;
    if (this.drawn) this.draw();
  }

  startBlinking() { this.blinkTimer = setInterval(() => this.blink(), kBlinkTickMs); }

  // The text copy of the rows that changed, kept at once so a screen reader (and a test)
  // sees every state the program shows, even one that lasts less than a frame.
  updateText() {
    for (let row = 0; row < kRows; ++row) {
      const text = cellsLine(this.codes, row * kColumns, row * kColumns + kColumns - 1);
      if (text !== this.rowTexts[row]) {
        this.rowTexts[row] = text;
        this.rowElements[row].textContent = text;
      }
    }
  }

  // The screen whole, every cell.
  draw() {
    this.framePending = false;
    for (let i = 0; i < kColumns * kRows; ++i) this.drawCell(i);
    this.context.putImageData(this.image, 0, 0);
    if (!this.drawn) {
      this.drawn = true;
      performance.mark('percent-first-frame');
    }
  }

  // One blink tick: the cursor's cell always, the blinking cells every second tick; only
  // those cells go to the canvas.
  blink() {
    ++this.tick;
    const textChanged = (this.tick & 1) === 0 && !this.steadyText;
    const cursorCell = this.cursor.row * kColumns + this.cursor.column;
    let run = -1;  // the first cell of the run of changed cells in progress
    for (let i = 0; i <= kColumns * kRows; ++i) {
      const changed = i < kColumns * kRows &&
          (i === cursorCell || (textChanged && (this.attributes[i] & 0x80) !== 0));
      if (changed) this.drawCell(i);
      if (run >= 0 && (!changed || i % kColumns === 0)) {
        this.showCells(run, i - run);
        run = -1;
      }
      if (changed && run < 0) run = i;
    }
  }

  // Puts count cells of one row of the image, from cell first on, on the canvas.
  showCells(first, count) {
    const column = first % kColumns;
    const row = (first - column) / kColumns;
    this.context.putImageData(
        this.image, 0, 0, column * kCellWidth, row * kCellHeight, count * kCellWidth, kCellHeight);
  }

  // A cell into the image: the glyph's lit pixels in the foreground (the background while
  // blinking text is in its dark phase), the rest in the background, then the cursor.
  drawCell(i) {
    const attribute = this.attributes[i];
    const background = kPixels[(attribute >> 4) & 7];
    const hidden = (attribute & 0x80) !== 0 && (this.tick & 2) !== 0 && !this.steadyText;
    const foreground = hidden ? background : kPixels[attribute & 15];
    const column = i % kColumns;
    const row = (i - column) / kColumns;
    const glyph = this.codes[i] * kCellWidth * kCellHeight;
    const stride = kColumns * kCellWidth;
    let at = row * kCellHeight * stride + column * kCellWidth;
    for (let y = 0; y < kCellHeight; ++y, at += stride) {
      for (let x = 0; x < kCellWidth; ++x) {
        this.pixels[at + x] = this.glyphs[glyph + y * kCellWidth + x] ? foreground : background;
      }
    }
    const cursor = this.cursor;
    if (cursor.visible && (this.tick & 1) === 0 && i === cursor.row * kColumns + cursor.column) {
      for (const y of kCursorLines) {
        this.pixels.fill(
            kPixels[attribute & 15], (row * kCellHeight + y) * stride + column * kCellWidth,
            (row * kCellHeight + y) * stride + (column + 1) * kCellWidth);
      }
    }
  }
}
