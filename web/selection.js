// Selecting and copying the screen's cells as a terminal does: a mouse drag selects from cell to
// cell in reading order, a double-click a number; on a touch screen a tap selects a number, and
// a long press selects the number or cell there and a drag from it the cells it crosses. The
// selection is shown on a layer of its own over the screen; the copy keys, the Copy button and
// the context menu's Copy give its text as Unicode.
import {cellsLine, kCellHeight, kCellWidth, kColumns, kRows} from './screen.js';

// The text of the cells from first to last (screen indexes, either order), one line per row
// without its trailing blanks; the whole screen when no range is given.
export function cellsText(codes, range = {
  first: 0,
  last: kColumns * kRows - 1
}) {
  const first = Math.min(range.first, range.last);
  const last = Math.max(range.first, range.last);
  const lines = [];
  for (let row = Math.floor(first / kColumns); row <= Math.floor(last / kColumns); ++row) {
    const from = Math.max(first, row * kColumns);
    const to = Math.min(last, row * kColumns + kColumns - 1);
    lines.push(cellsLine(codes, from, to));
  }
  return lines.join('\n');
}

const isNumberCode = (code) => (code >= 48 && code <= 57) || code === 46;
const isBlankCode = (code) => code === 32 || code === 0 || code === 255;

// The cells a double-click at cell i selects: the number there (digits and points, with a
// minus before them), else the run of other characters without blanks; null on a blank.
export function wordAround(codes, i) {
  if (isBlankCode(codes[i])) return null;
  const rowStart = i - (i % kColumns);
  const rowEnd = rowStart + kColumns - 1;
  const number = isNumberCode(codes[i]) || (codes[i] === 45 && isNumberCode(codes[i + 1]));
  const belongs = number ? isNumberCode : (code) => !isBlankCode(code) && !isNumberCode(code);
  let first = codes[i] === 45 && number ? i + 1 : i;
  let last = first;
  while (first > rowStart && belongs(codes[first - 1])) --first;
  while (last < rowEnd && belongs(codes[last + 1])) ++last;
  if (number && first > rowStart && codes[first - 1] === 45) --first;
  return {first, last};
}

// The number at cell i as wordAround gives it, or null where there is none.
export function numberAround(codes, i) {
  const word = wordAround(codes, i);
  return word && (isNumberCode(codes[word.first]) || codes[word.first] === 45) ? word : null;
}

// The range from an anchor (a range) to cell: the anchor and every cell up to the cell, in
// reading order either way.
export function rangeTo(anchor, cell) {
  return cell >= anchor.first ? {first: anchor.first, last: Math.max(cell, anchor.last)} :
                                {first: anchor.last, last: cell};
}

const kLongPressMs = 500;  // a touch held this long without moving selects
const kTouchSlop = 10;     // CSS px a held touch may wander before it is a scroll

// Takes the screen view (its codes), the highlight layer (a canvas of the screen's pixel
// size over it), the element that takes the mouse, and the text input that takes the keys.
export class Selection {
  constructor(view, layer, surface, keyInput) {
    this.view = view;
    this.layer = layer;
    this.context = layer.getContext('2d');
    this.keyInput = keyInput;
    this.range = null;  // {first, last} screen indexes, in the order the drag made them
    this.dragging = false;
    this.copying = false;
    const document = surface.ownerDocument;
    this.pointerType = 'mouse';  // of the last press: a touch's mouse events select nothing
    surface.addEventListener('pointerdown', (event) => (this.pointerType = event.pointerType));
    surface.addEventListener('mousedown', (event) => this.mouseDown(event));
    document.addEventListener('mousemove', (event) => this.mouseMove(event));
    document.addEventListener('mouseup', () => (this.dragging = false));
    surface.addEventListener(
        'dblclick', (event) => this.select(wordAround(this.view.codes, this.cellAt(event))));
    surface.addEventListener('contextmenu', (event) => this.contextMenu(event));
    this.touch = null;  // the touch in progress: {x, y, cell, timer, held, dragged, anchor}
    surface.addEventListener('touchstart', (event) => this.touchStart(event), {passive: true});
    // Not passive: once a long press holds, a drag selects instead of scrolling the page.
    surface.addEventListener('touchmove', (event) => this.touchMove(event), {passive: false});
    surface.addEventListener('touchend', (event) => this.touchEnd(event));
    surface.addEventListener('touchcancel', () => this.endTouch());
    document.addEventListener('copy', (event) => this.copied(event));
  }

  // The text to copy: the selection's, or with none the whole screen's.
  text() { return cellsText(this.view.codes, this.range ?? undefined); }

  // Copies the text to the clipboard, from a key or a button.
  copy() {
    this.copying = true;
    const done = document.execCommand('copy');
    this.copying = false;
    if (!done) navigator.clipboard?.writeText(this.text()).catch(() => {});
  }

  clear() { this.select(null); }

  select(range) {
    this.range = range;
    this.draw();
  }

  // The selected cells in white on the layer, which the page's style lays over the screen in
  // the difference blend: each cell's colours inverted, as a terminal shows a selection.
  draw() {
    this.context.clearRect(0, 0, this.layer.width, this.layer.height);
    if (!this.range) return;
    const first = Math.min(this.range.first, this.range.last);
    const last = Math.max(this.range.first, this.range.last);
    this.context.fillStyle = '#fff';
    for (let row = Math.floor(first / kColumns); row <= Math.floor(last / kColumns); ++row) {
      const from = Math.max(first, row * kColumns) % kColumns;
      const to = Math.min(last, row * kColumns + kColumns - 1) % kColumns;
      this.context.fillRect(
          from * kCellWidth, row * kCellHeight, (to - from + 1) * kCellWidth, kCellHeight);
    }
  }

  cellAt(event) {
    const rect = this.layer.getBoundingClientRect();
    const column = Math.floor(((event.clientX - rect.left) / rect.width) * kColumns);
    const row = Math.floor(((event.clientY - rect.top) / rect.height) * kRows);
    const clamp = (value, top) => Math.min(Math.max(value, 0), top - 1);
    return clamp(row, kRows) * kColumns + clamp(column, kColumns);
  }

  // The left button starts a selection at its cell, and gives the keys to the screen without
  // letting the text input select text of its own. A tap is left to focus the input itself, as
  // a phone brings up its keyboard only for that.
  mouseDown(event) {
    if (event.button !== 0 || this.pointerType === 'touch') return;
    event.preventDefault();
    this.keyInput.focus();
    this.anchor = this.cellAt(event);
    this.dragging = true;
    this.clear();
  }

  mouseMove(event) {
    if (!this.dragging) return;
    if ((event.buttons & 1) === 0) {
      this.dragging = false;
      return;
    }
    const cell = this.cellAt(event);
    if (this.range || cell !== this.anchor) this.select({first: this.anchor, last: cell});
  }

  // ---- Touch ----

  // One finger starts what may become a tap or a long press; a second finger (a pinch) ends it.
  touchStart(event) {
    this.endTouch();
    if (event.touches.length !== 1) return;
    const {clientX: x, clientY: y} = event.touches[0];
    const cell = this.cellAt({clientX: x, clientY: y});
    this.touch = {
      x,
      y,
      cell,
      held: false,
      dragged: false,
      timer: setTimeout(() => this.longPress(), kLongPressMs),
    };
  }

  // A touch held still: the number under it is selected at once, and a drag from here selects
  // from it (or from the cell, off a number).
  longPress() {
    const touch = this.touch;
    const number = numberAround(this.view.codes, touch.cell);
    touch.held = true;
    touch.anchor = number ?? {first: touch.cell, last: touch.cell};
    if (number) this.select(number);
  }

  // A held touch drags the selection; one that wanders first is the page's scroll.
  touchMove(event) {
    const touch = this.touch;
    if (!touch) return;
    const {clientX, clientY} = event.touches[0];
    if (touch.held) {
      event.preventDefault();
      const cell = this.cellAt({clientX, clientY});
      touch.dragged ||= cell !== touch.cell;
      if (touch.dragged) this.select(rangeTo(touch.anchor, cell));
    } else if (Math.hypot(clientX - touch.x, clientY - touch.y) > kTouchSlop) {
      this.endTouch();
    }
  }

  // A drag keeps what it selected. Without one, held or not, the touch is a tap: on a number it
  // selects the number and keeps the keyboard as it was; elsewhere it ends the selection and
  // goes on to the text input, which brings up the keyboard.
  touchEnd(event) {
    const touch = this.touch;
    if (!touch) return;
    this.endTouch();
    const number = touch.dragged ? null : numberAround(this.view.codes, touch.cell);
    if (number) this.select(number);
    if (touch.dragged || number) {
      event.preventDefault();  // no click: the focus stays where it was
    } else {
      this.clear();
    }
  }

  endTouch() {
    if (this.touch) clearTimeout(this.touch.timer);
    this.touch = null;
  }

  // A touch's long press is the selection's, not the menu's.
  contextMenu(event) {
    if (this.pointerType === 'touch') {
      event.preventDefault();
    } else {
      this.offerToMenu();
    }
  }

  // Before the context menu opens, the text input holds the text to copy, all selected, so the
  // menu offers Copy and the copy event below gives the text.
  offerToMenu() {
    this.keyInput.focus();
    this.keyInput.element.value = this.text();
    this.keyInput.element.select();
  }

  copied(event) {
    if (!this.copying && !this.keyInput.focused()) return;
    event.clipboardData.setData('text/plain', this.text());
    event.preventDefault();
    this.keyInput.clear();
  }
}
