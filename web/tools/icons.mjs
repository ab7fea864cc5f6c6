// Build step: the page's icons, drawn from the screen's own glyphs: the "%" of the VGA font in
// light cyan on black, as big as fits, in PNG files of the sizes given. Drawn from the font's
// glyph, the icons are under the font's licence, CC BY-SA 4.0.
// Usage: node icons.mjs GLYPHS OUTDIR SIZE...  (writes OUTDIR/icon-SIZE.png for each size)
import {readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {deflateSync} from 'node:zlib';

import {kCellHeight, kCellWidth} from '../screen.js';

const kPercent = 37;
const kColours = [[0, 0, 0], [0x55, 0xff, 0xff]];

const kCrcTable = Array.from({length: 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = kCrcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

// A PNG of palette indexes, one byte a pixel, row by row.
export function encodePng(width, height, indexes, palette) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 3, 0, 0, 0], 8);  // 8 bits, palette colour, deflate, no filter, no interlace
  const rows = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; ++y) {
    rows.set(indexes.subarray(y * width, (y + 1) * width), y * (width + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('PLTE', Buffer.from(palette.flat())),
    chunk('IDAT', deflateSync(rows, {level: 9})),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// The square icon of the given size: the glyph's lit pixels scaled by a whole number, centred.
export function iconPixels(glyphs, size) {
  const lit = (x, y) => {
    const bit = kPercent * kCellWidth * kCellHeight + y * kCellWidth + x;
    return (glyphs[bit >> 3] & (0x80 >> (bit & 7))) !== 0;
  };
  let [left, top, right, bottom] = [kCellWidth, kCellHeight, -1, -1];
  for (let y = 0; y < kCellHeight; ++y) {
    for (let x = 0; x < kCellWidth; ++x) {
      if (!lit(x, y)) continue;
      [left, top] = [Math.min(left, x), Math.min(top, y)];
      [right, bottom] = [Math.max(right, x), Math.max(bottom, y)];
    }
  }
  const [width, height] = [right - left + 1, bottom - top + 1];
  const scale = Math.max(1, Math.floor((size * 0.75) / Math.max(width, height)));
  const x0 = Math.floor((size - width * scale) / 2);
  const y0 = Math.floor((size - height * scale) / 2);
  const pixels = new Uint8Array(size * size);
  for (let y = 0; y < size; ++y) {
    for (let x = 0; x < size; ++x) {
      const gx = left + Math.floor((x - x0) / scale);
      const gy = top + Math.floor((y - y0) / scale);
      const inside = x >= x0 && y >= y0 && gx <= right && gy <= bottom;
      pixels[y * size + x] = inside && lit(gx, gy) ? 1 : 0;
    }
  }
  return pixels;
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [glyphFile, outDir, ...sizes] = process.argv.slice(2);
  const glyphs = readFileSync(glyphFile);
  for (const size of sizes.map(Number)) {
    writeFileSync(
        join(outDir, `icon-${size}.png`),
        encodePng(size, size, iconPixels(glyphs, size), kColours));
  }
}
