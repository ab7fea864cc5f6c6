// Build step: turns the 256 glyphs of the VGA font (a TrueType font whose outlines are
// squares of whole pixels) into the packed bitmap the page draws from, so the page sends
// 4.5 KB instead of the font; the bitmap is under the font's licence, CC BY-SA 4.0.
// Usage: node glyphs.mjs FONT.ttf OUT
//
// The bitmap is 256 glyphs in code page 437 order, each 16 rows of 9 pixels, row by row, left
// to right, one bit a pixel, the first pixel in the top bit of a byte: 18 bytes a glyph. A
// pixel is lit when its centre lies inside the outline (non-zero winding), which is what the
// browser's drawing of the font at 16 px gives for outlines on the pixel grid.
import {readFileSync, writeFileSync} from 'node:fs';

import {kCp437} from '../cp437.js';
import {kCellHeight, kCellWidth} from '../screen.js';

export const kGlyphBytes = (kCellWidth * kCellHeight) / 8;

// The tables of a TrueType file by tag, as DataViews.
function tablesOf(bytes) {
  const file = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tables = {};
  for (let i = 0, count = file.getUint16(4); i < count; ++i) {
    const entry = 12 + 16 * i;
    const tag = String.fromCharCode(...bytes.subarray(entry, entry + 4));
    tables[tag] = new DataView(
        bytes.buffer, bytes.byteOffset + file.getUint32(entry + 8), file.getUint32(entry + 12));
  }
  for (const tag of ['head', 'hhea', 'cmap', 'loca', 'glyf']) {
    if (!tables[tag]) throw new Error(`the font has no ${tag} table`);
  }
  return tables;
}

// The glyph index of every BMP character, from the cmap's Unicode subtable of format 4.
function characterMap(cmap) {
  for (let i = 0, count = cmap.getUint16(2); i < count; ++i) {
    const platform = cmap.getUint16(4 + 8 * i);
    const encoding = cmap.getUint16(6 + 8 * i);
    const at = cmap.getUint32(8 + 8 * i);
    if (!((platform === 3 && encoding === 1) || platform === 0) || cmap.getUint16(at) !== 4) {
      continue;
    }
    const segments = cmap.getUint16(at + 6) / 2;
    const ends = at + 14;
    const starts = ends + 2 * segments + 2;
    const deltas = starts + 2 * segments;
    const offsets = deltas + 2 * segments;
    return (character) => {
      for (let s = 0; s < segments; ++s) {
        if (character > cmap.getUint16(ends + 2 * s)) continue;
        const start = cmap.getUint16(starts + 2 * s);
        if (character < start) return 0;
        const delta = cmap.getUint16(deltas + 2 * s);
        const offset = cmap.getUint16(offsets + 2 * s);
        if (offset === 0) return (character + delta) & 0xffff;
        const glyph = cmap.getUint16(offsets + 2 * s + offset + 2 * (character - start));
        return glyph === 0 ? 0 : (glyph + delta) & 0xffff;
      }
      return 0;
    };
  }
  throw new Error('the font has no Unicode character map of format 4');
}

// The closed contours of a glyph as lists of [x, y] points in font units, composites
// resolved and curves cut into short lines.
function contoursOf(tables, glyph, dx = 0, dy = 0) {
  const {head, loca, glyf} = tables;
  const long = head.getInt16(50) === 1;
  const offset = (g) => (long ? loca.getUint32(4 * g) : 2 * loca.getUint16(2 * g));
  const start = offset(glyph);
  if (offset(glyph + 1) === start) return [];
  const count = glyf.getInt16(start);
  let at = start + 10;
  if (count < 0) {
    const contours = [];
    for (let more = true; more;) {
      const flags = glyf.getUint16(at);
      const part = glyf.getUint16(at + 2);
      at += 4;
      let x;
      let y;
      if (flags & 1) {
        x = glyf.getInt16(at);
        y = glyf.getInt16(at + 2);
        at += 4;
      } else {
        x = glyf.getInt8(at);
        y = glyf.getInt8(at + 1);
        at += 2;
      }
      if (!(flags & 2)) throw new Error(`glyph ${glyph}: a composite placed by points`);
      if (flags & (8 | 0x40 | 0x80)) throw new Error(`glyph ${glyph}: a scaled composite`);
      contours.push(...contoursOf(tables, part, dx + x, dy + y));
      more = (flags & 0x20) !== 0;
    }
    return contours;
  }
  const ends = [];
  for (let i = 0; i < count; ++i, at += 2) ends.push(glyf.getUint16(at));
  const points = count === 0 ? 0 : ends[count - 1] + 1;
  at += 2 + glyf.getUint16(at);
  const flags = [];
  while (flags.length < points) {
    const flag = glyf.getUint8(at++);
    let repeat = flag & 8 ? glyf.getUint8(at++) : 0;
    for (flags.push(flag); repeat > 0; --repeat) flags.push(flag);
  }
  const coordinates = (short, same) => {
    const values = [];
    let value = 0;
    for (const flag of flags) {
      if (flag & short) {
        const step = glyf.getUint8(at++);
        value += flag & same ? step : -step;
      } else if (!(flag & same)) {
        value += glyf.getInt16(at);
        at += 2;
      }
      values.push(value);
    }
    return values;
  };
  const xs = coordinates(2, 16);
  const ys = coordinates(4, 32);
  const contours = [];
  let first = 0;
  for (const end of ends) {
    const outline = [];
    for (let i = first; i <= end; ++i) {
      outline.push({x: xs[i] + dx, y: ys[i] + dy, on: (flags[i] & 1) !== 0});
    }
    contours.push(flatten(outline));
    first = end + 1;
  }
  return contours;
}

// A contour of on- and off-curve points as a polygon: each quadratic curve in 16 lines.
function flatten(outline) {
  if (outline.every((point) => point.on)) return outline.map((p) => [p.x, p.y]);
  const n = outline.length;
  const mid = (a, b) => ({x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, on: true});
  let begin = outline.findIndex((point) => point.on);
  const points = [];
  if (begin < 0) {
    outline = outline.flatMap((p, i) => [mid(p, outline[(i + n - 1) % n]), p]);
    begin = 0;
  }
  const m = outline.length;
  let from = outline[begin];
  points.push([from.x, from.y]);
  for (let k = 1; k <= m; ++k) {
    const point = outline[(begin + k) % m];
    if (point.on) {
      points.push([point.x, point.y]);
      from = point;
      continue;
    }
    const next = outline[(begin + k + 1) % m];
    const to = next.on ? next : mid(point, next);
    for (let t = 1; t <= 16; ++t) {
      const s = t / 16;
      points.push([
        (1 - s) * (1 - s) * from.x + 2 * s * (1 - s) * point.x + s * s * to.x,
        (1 - s) * (1 - s) * from.y + 2 * s * (1 - s) * point.y + s * s * to.y,
      ]);
    }
    from = to;
    if (next.on) ++k;
  }
  return points;
}

// The winding number of the contours around the point (x, y).
function winding(contours, x, y) {
  let turns = 0;
  for (const contour of contours) {
    for (let i = 0; i < contour.length; ++i) {
      const [x0, y0] = contour[i];
      const [x1, y1] = contour[(i + 1) % contour.length];
      if ((y0 <= y) === (y1 <= y)) continue;
      const crossing = x0 + ((y - y0) * (x1 - x0)) / (y1 - y0);
      if (crossing > x) turns += y1 > y0 ? 1 : -1;
    }
  }
  return turns;
}

// The packed bitmap of the font's glyphs for the 256 codes.
export function glyphBitmap(fontBytes) {
  const tables = tablesOf(fontBytes);
  const unitsPerPixel = tables.head.getUint16(18) / kCellHeight;
  const ascent = tables.hhea.getInt16(4);
  const glyphOf = characterMap(tables.cmap);
  const bitmap = new Uint8Array(256 * kGlyphBytes);
  for (let code = 0; code < 256; ++code) {
    const contours = contoursOf(tables, glyphOf(kCp437[code]));
    for (let y = 0; y < kCellHeight; ++y) {
      for (let x = 0; x < kCellWidth; ++x) {
        const lit =
            winding(contours, (x + 0.5) * unitsPerPixel, ascent - (y + 0.5) * unitsPerPixel);
        if (lit === 0) continue;
        const bit = code * kCellWidth * kCellHeight + y * kCellWidth + x;
        bitmap[bit >> 3] |= 0x80 >> (bit & 7);
      }
    }
  }
  return bitmap;
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [font, out] = process.argv.slice(2);
  writeFileSync(out, glyphBitmap(readFileSync(font)));
}
