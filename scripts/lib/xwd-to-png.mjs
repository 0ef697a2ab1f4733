// node xwd-to-png.mjs <in.xwd> <out.png>
// Turns an X window dump of a true-colour screen into a PNG and prints how
// many different colours it holds (counting stops at 1000), so that a script
// can tell a drawn window from a blank one.
import { readFileSync, writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const [input, output] = process.argv.slice(2);
if (!input || !output) {
  console.error("usage: node xwd-to-png.mjs <in.xwd> <out.png>");
  process.exit(2);
}

const dump = readFileSync(input);
// The header's 25 fields are 32-bit and most significant byte first.
const field = (i) => dump.readUInt32BE(i * 4);
const headerSize = field(0);
const [width, height] = [field(4), field(5)];
const pixelsLsbFirst = field(7) === 0;
const [bitsPerPixel, bytesPerLine] = [field(11), field(12)];
const masks = [field(14), field(15), field(16)];
const colourEntries = field(19);
if (field(1) !== 7 || field(3) < 24 || (bitsPerPixel !== 32 && bitsPerPixel !== 24)) {
  console.error(`xwd-to-png: ${input} is not a true-colour X window dump`);
  process.exit(2);
}
const start = headerSize + colourEntries * 12;
if (dump.length < start + height * bytesPerLine) {
  console.error(`xwd-to-png: ${input} is cut short`);
  process.exit(2);
}

const shiftOf = (mask) => {
  let shift = 0;
  while (mask && !((mask >>> shift) & 1)) shift++;
  return shift;
};
const shifts = masks.map(shiftOf);
const bytes = bitsPerPixel / 8;
const rows = Buffer.alloc(height * (1 + width * 3));
const colours = new Set();
for (let y = 0; y < height; y++) {
  const row = y * (1 + width * 3); // each row starts with filter type 0
  for (let x = 0; x < width; x++) {
    const at = start + y * bytesPerLine + x * bytes;
    let value = 0;
    for (let b = 0; b < bytes; b++) {
      const byte = dump[at + (pixelsLsbFirst ? b : bytes - 1 - b)];
      value += byte * 2 ** (8 * b);
    }
    const rgb = masks.map((mask, i) => ((value & mask) >>> shifts[i]) & 0xff);
    rows.set(rgb, row + 1 + x * 3);
    if (colours.size < 1000) colours.add((rgb[0] << 16) | (rgb[1] << 8) | rgb[2]);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buffer) => {
  let c = 0xffffffff;
  for (const byte of buffer) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
};
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(width, 0);
ihdr.writeUInt32BE(height, 4);
ihdr.set([8, 2, 0, 0, 0], 8); // 8 bits a channel, RGB, no interlace
writeFileSync(
  output,
  Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]),
);
console.log(colours.size);
