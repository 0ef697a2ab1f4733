// Checks a screenshot for the signs of a page that drew nothing: one colour
// over nearly all of it, hardly any colours, or the wrong size. Shared by the
// browser tests under app/e2e and the real application's suite under
// tests/e2e.
import { PNG } from "pngjs";

const hex = (value) => `#${value.toString(16).padStart(8, "0").slice(0, 6)}`;

/** Size, number of distinct colours, and the most common colour with its share of the pixels. */
export function describeScreen(bytes) {
  const png = PNG.sync.read(bytes);
  const { width, height, data } = png;
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    const rgba = ((data[i] << 24) | (data[i + 1] << 16) | (data[i + 2] << 8) | data[i + 3]) >>> 0;
    counts.set(rgba, (counts.get(rgba) ?? 0) + 1);
  }
  let top = 0;
  let topCount = 0;
  for (const [colour, count] of counts) {
    if (count > topCount) [top, topCount] = [colour, count];
  }
  const pixels = width * height;
  return {
    width,
    height,
    colours: counts.size,
    topColour: hex(top),
    topShare: pixels === 0 ? 1 : topCount / pixels,
  };
}

/**
 * What is wrong with a screenshot of a drawn page; empty when nothing is.
 * `sparse` is for a view that shows only a few lines on the page's
 * background: it may cover up to 99.5% of it, but no more.
 */
export function screenProblems(bytes, { width, height, sparse = false }) {
  const screen = describeScreen(bytes);
  const problems = [];
  if (screen.width !== width || screen.height !== height) {
    problems.push(`it is ${screen.width} x ${screen.height}, not ${width} x ${height}`);
  }
  if (screen.topShare > (sparse ? 0.995 : 0.98)) {
    problems.push(
      `${(screen.topShare * 100).toFixed(1)}% of it is ${screen.topColour}: nothing was drawn`,
    );
  }
  if (screen.colours < 16) problems.push(`it has only ${screen.colours} colours`);
  return problems;
}
