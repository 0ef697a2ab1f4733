// Draws the application's raster marks into src/assets/:
//   quillory-icon.png  128 x 128  the application mark: a "Q" on a warm tile
//   quillory-logo.png  480 x 128  the mark followed by the QUILLORY word mark
//
//   node scripts/draw-marks.mjs
//
// Shapes are strokes and discs measured by distance and sampled 4 x 4 per
// pixel, so the edges come out smooth without any drawing library.
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SAMPLES = 4;

function hex(colour) {
  const n = Number.parseInt(colour.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

function segmentDistance(px, py, [ax, ay, bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const length = dx * dx + dy * dy;
  const t = length === 0 ? 0 : Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / length));
  return Math.hypot(px - ax - t * dx, py - ay - t * dy);
}

function arc(cx, cy, rx, ry, from, to, steps = 48) {
  const points = [];
  for (let i = 0; i <= steps; i++) {
    const a = from + ((to - from) * i) / steps;
    points.push([cx + rx * Math.cos(a), cy + ry * Math.sin(a)]);
  }
  return points;
}

function polyline(points) {
  const segments = [];
  for (let i = 1; i < points.length; i++) segments.push([...points[i - 1], ...points[i]]);
  return segments;
}

// A layer: a coverage test per sample point and a colour per sample point.
class Canvas {
  constructor(width, height) {
    this.width = width;
    this.height = height;
    this.rgba = new Float64Array(width * height * 4);
  }

  // Paints `colourAt(x, y)` wherever `inside(x, y)` holds, blended over what is there.
  paint(inside, colourAt) {
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width; x++) {
        let hits = 0;
        for (let sy = 0; sy < SAMPLES; sy++) {
          for (let sx = 0; sx < SAMPLES; sx++) {
            if (inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)) hits++;
          }
        }
        if (hits === 0) continue;
        const alpha = hits / (SAMPLES * SAMPLES);
        const [r, g, b] = colourAt(x + 0.5, y + 0.5);
        const i = (y * this.width + x) * 4;
        const under = this.rgba[i + 3];
        const out = alpha + under * (1 - alpha);
        for (const [k, value] of [r, g, b].entries()) {
          this.rgba[i + k] = (value * alpha + this.rgba[i + k] * under * (1 - alpha)) / out;
        }
        this.rgba[i + 3] = out;
      }
    }
  }

  strokes(segments, width, colour) {
    const half = width / 2;
    const rgb = hex(colour);
    this.paint(
      (x, y) => segments.some((s) => segmentDistance(x, y, s) <= half),
      () => rgb,
    );
  }

  png() {
    const row = this.width * 4 + 1;
    const raw = Buffer.alloc(row * this.height);
    for (let y = 0; y < this.height; y++) {
      for (let x = 0; x < this.width * 4; x++) {
        const value = this.rgba[y * this.width * 4 + x];
        const scaled = x % 4 === 3 ? value * 255 : value;
        raw[y * row + 1 + x] = Math.round(Math.max(0, Math.min(255, scaled)));
      }
    }
    const header = Buffer.alloc(13);
    header.writeUInt32BE(this.width, 0);
    header.writeUInt32BE(this.height, 4);
    header.set([8, 6, 0, 0, 0], 8); // 8 bits, RGBA, deflate, no filter choice, no interlace
    return Buffer.concat([
      Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
      chunk("IHDR", header),
      chunk("IDAT", deflateSync(raw, { level: 9 })),
      chunk("IEND", Buffer.alloc(0)),
    ]);
  }
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// The mark inside a square of `size` at (left, top).
function drawMark(canvas, left, top, size) {
  const s = size / 128;
  const radius = 28 * s;
  const [topColour, bottomColour] = [hex("#f99c6b"), hex("#b9592b")];
  canvas.paint(
    (x, y) => {
      const dx = Math.max(left + radius - x, 0, x - (left + size - radius));
      const dy = Math.max(top + radius - y, 0, y - (top + size - radius));
      return (
        x >= left && x <= left + size && y >= top && y <= top + size && Math.hypot(dx, dy) <= radius
      );
    },
    (_, y) => {
      const t = Math.max(0, Math.min(1, (y - top) / size));
      return topColour.map((c, i) => c + (bottomColour[i] - c) * t);
    },
  );
  const ring = polyline(arc(left + 60 * s, top + 60 * s, 28 * s, 28 * s, 0, 2 * Math.PI, 96));
  canvas.strokes(ring, 13 * s, "#1a0d05");
  canvas.strokes([[left + 74 * s, top + 74 * s, left + 96 * s, top + 96 * s]], 13 * s, "#1a0d05");
}

// Letters on a 36 x 56 cell, as polylines.
const LETTERS = {
  Q: () => [...polyline(arc(18, 28, 18, 28, 0, 2 * Math.PI, 96)), [24, 42, 38, 58]],
  U: () => polyline([[0, 0], [0, 38], ...arc(18, 38, 18, 18, Math.PI, 0).slice(1), [36, 0]]),
  I: () => [[0, 0, 0, 56]],
  L: () =>
    polyline([
      [0, 0],
      [0, 56],
      [30, 56],
    ]),
  O: () => polyline(arc(18, 28, 18, 28, 0, 2 * Math.PI, 96)),
  R: () => [
    ...polyline([
      [0, 56],
      [0, 0],
      [20, 0],
      ...arc(20, 15, 15, 15, -Math.PI / 2, Math.PI / 2),
      [0, 30],
    ]),
    [16, 30, 34, 56],
  ],
  Y: () => [
    ...polyline([
      [0, 0],
      [18, 28],
      [36, 0],
    ]),
    [18, 28, 18, 56],
  ],
};
const ADVANCE = { Q: 52, U: 50, I: 18, L: 42, O: 52, R: 48, Y: 50 };

function drawWord(canvas, word, left, top, scale, colour) {
  const segments = [];
  let x = left;
  for (const letter of word) {
    for (const [ax, ay, bx, by] of LETTERS[letter]()) {
      segments.push([x + ax * scale, top + ay * scale, x + bx * scale, top + by * scale]);
    }
    x += ADVANCE[letter] * scale;
  }
  canvas.strokes(segments, 9 * scale, colour);
}

const out = new URL("../src/assets/", import.meta.url);

const icon = new Canvas(128, 128);
drawMark(icon, 0, 0, 128);
writeFileSync(new URL("quillory-icon.png", out), icon.png());

const logo = new Canvas(480, 128);
drawMark(logo, 8, 16, 96);
drawWord(logo, "QUILLORY", 132, 32, 1.0, "#f5f5f4");
writeFileSync(new URL("quillory-logo.png", out), logo.png());
