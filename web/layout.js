// The screen's size in the window. With a mouse: a whole number of device pixels per font
// pixel, the largest at which what the page must keep in view fits, else the largest at which
// the screen does; narrower than one, the width there is. On a touch screen: the width there
// is (in landscape, as much of it as keeps every row in view), a whole number only where that
// fills the room as well; the canvas is scaled by nearest neighbour where a font pixel gets at
// least 1.5 device pixels, smoothly where it gets fewer.
import {kCellHeight, kCellWidth, kColumns, kRows} from './screen.js';

const kWidth = kColumns * kCellWidth;
const kHeight = kRows * kCellHeight;
// The least scale, in device pixels per font pixel, at which nearest-neighbour scaling keeps
// the glyphs even; below it, smoothing reads better.
const kCrispScale = 1.5;
// The share of the window's width the screen takes on a touch screen where it can.
const kPhoneShare = 0.9;

// The screen's CSS width for a window: the screen box's width (room, which the screen never
// widens), the window's height, the page's other content in pageFits(width), the device pixel
// ratio. Apart from the measuring, a pure choice.
export function chooseScreenWidth(room, windowHeight, ratio, pageFits, margin) {
  let screenFits = null;
  for (let scale = Math.floor((room * ratio) / kWidth); scale >= 1; --scale) {
    const width = (scale * kWidth) / ratio;
    if (pageFits(width)) return width;
    if (screenFits === null && (width * kHeight) / kWidth <= windowHeight - margin) {
      screenFits = width;
    }
  }
  if (screenFits !== null) return screenFits;
  const smallest = kWidth / ratio;
  return smallest <= room ? smallest : room;
}

// The screen's CSS width on a touch screen: the room, or the height given (every row in
// view) where that is less; a whole number of device pixels per font pixel below that when it
// still takes kPhoneShare of the window's width.
export function choosePhoneScreenWidth(room, height, windowWidth, ratio) {
  const most = Math.min(room, (height * kWidth) / kHeight);
  const whole = (Math.floor((most * ratio) / kWidth) * kWidth) / ratio;
  return whole > 0 && whole >= kPhoneShare * windowWidth ? whole : most;
}

// How the canvas is scaled to a CSS width: by nearest neighbour at a whole number of device
// pixels per font pixel or from kCrispScale up, smoothly otherwise.
export function renderingFor(width, ratio) {
  const scale = (width * ratio) / kWidth;
  const whole = Math.abs(scale - Math.round(scale)) < 1e-6;
  return whole || scale >= kCrispScale ? 'pixelated' : 'auto';
}

// Sizes the canvas to the window now and whenever the window, its zoom, its device pixel
// ratio or its pointer changes; with a mouse, the elements of inView should fit the window
// with it.
export function fitScreen(canvas, box, inView) {
  const root = document.documentElement;
  const margin = 16;  // the page's padding above and below the screen
  const touch = matchMedia('(pointer: coarse)');
  const setWidth = (width) => {
    canvas.style.width = `${width}px`;
    canvas.style.height = `${(width * kHeight) / kWidth}px`;
    canvas.style.imageRendering = renderingFor(width, devicePixelRatio || 1);
  };
  const pageFits = (width) => {
    setWidth(width);
    return root.scrollWidth <= root.clientWidth &&
        inView.every((element) => element.getBoundingClientRect().bottom <= innerHeight);
  };
  const choose = (room) => {
    const ratio = devicePixelRatio || 1;
    if (!touch.matches) return chooseScreenWidth(room, innerHeight, ratio, pageFits, margin);
    // Upright, the soft keyboard may take the window's lower part: the screen keeps the width.
    const height = innerWidth > innerHeight ? innerHeight - margin : Infinity;
    return choosePhoneScreenWidth(room, height, root.clientWidth, ratio);
  };
    const fit = () => {
    // A scroll bar that comes or goes with the chosen size changes the room: choose again, and
    // where it keeps coming and going, for the narrower room.
    const rooms = [];
    for (let pass = 0; pass < 3; ++pass) {
      const room = box.clientWidth;
      rooms.push(room);
      setWidth(choose(room));
      if (box.clientWidth === room) return;
    }
    setWidth(choose(Math.min(...rooms, box.clientWidth)));
  };
  let ratioQuery = null;
  const watchRatio = () => {
    ratioQuery?.removeEventListener('change', onRatio);
    ratioQuery = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    ratioQuery.addEventListener('change', onRatio);
  };
  const onRatio = () => {
    watchRatio();
    fit();
  };
  addEventListener('resize', fit);
  touch.addEventListener('change', fit);
  // WebKit may run the page's script before its style sheet has come: fitted again once the
  // page has loaded, with the sheet.
  if (document.readyState !== 'complete') addEventListener('load', fit, {once: true});
  watchRatio();
  fit();
}

// Keeps the cursor's row in the visual viewport while the text input has focus: when a soft
// keyboard shrinks the viewport, and through follow() when the cursor moves to another row. The
// page gets room below it the size of what the keyboard covers, so it can always scroll that far.
// Takes the canvas, the cursor's row (from 0) and whether the input has focus; gives follow.
export function keepCursorInView(canvas, cursorRow, focused) {
  const viewport = window.visualViewport;
  if (!viewport) return () => {};
  const follow = () => {
    // What the keyboard covers; a pinch zoom shrinks the viewport's height by its scale alone.
    const covered = Math.max(0, Math.round(innerHeight - viewport.height * viewport.scale));
    document.body.style.paddingBottom = covered > 0 ? `${covered}px` : '';
    if (!focused() || covered === 0) return;
    const rect = canvas.getBoundingClientRect();
    const cell = rect.height / kRows;
    // The row in the visual viewport, and the row below it for a margin.
    const top = rect.top + cursorRow() * cell - viewport.offsetTop;
    const bottom = top + 2 * cell;
    if (bottom > viewport.height) {
      scrollBy(0, bottom - viewport.height);
    } else if (top < 0) {
      scrollBy(0, top);
    }
  };
  viewport.addEventListener('resize', follow);
  return follow;
}
