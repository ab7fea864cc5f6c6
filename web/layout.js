// The screen's size in the window: a whole number of device pixels per font pixel, the largest
// at which what the page must keep in view fits, else the largest at which the screen does;
// narrower than one, the width there is.
import {kCellHeight, kCellWidth, kColumns, kRows} from './screen.js';

const kWidth = kColumns * kCellWidth;
const kHeight = kRows * kCellHeight;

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

// Sizes the canvas to the window now and whenever the window, its zoom or its device pixel
// ratio changes; the elements of inView should fit the window with it.
export function fitScreen(canvas, box, inView) {
  const root = document.documentElement;
  const margin = 16;  // the page's padding above and below the screen
  const setWidth = (width) => {
    canvas.style.width = `${width}px`;
    canvas.style.height = `${(width * kHeight) / kWidth}px`;
  };
  const pageFits = (width) => {
    setWidth(width);
    return root.scrollWidth <= root.clientWidth &&
        inView.every((element) => element.getBoundingClientRect().bottom <= innerHeight);
  };
  const fit = () => {
    // A scroll bar that comes with the chosen size narrows the room: choose once more.
    for (let pass = 0; pass < 2; ++pass) {
      const room = box.clientWidth;
      const width = chooseScreenWidth(room, innerHeight, devicePixelRatio || 1, pageFits, margin);
      setWidth(width);
      if (box.clientWidth >= room) break;
    }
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
  watchRatio();
  fit();
}
