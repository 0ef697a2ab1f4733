import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { consoleLines, fakeWindow, removeFakeWindow } from "../../test/fake-window";
import {
  NO_SCREENSHOT,
  SCREENSHOT_FAILED,
  attachScreenshot,
  scaleScreenshot,
  splitDataUrl,
} from "./screenshot";

// The page engine here decodes and draws no pictures: both are stubbed, the
// size each address decodes to given by the test.
let size: { width: number; height: number } | "broken";
let drawn: { width: number; height: number; type?: string; quality?: unknown }[];

beforeEach(() => {
  size = { width: 1600, height: 900 };
  drawn = [];
  vi.spyOn(HTMLImageElement.prototype, "decode").mockImplementation(() =>
    size === "broken"
      ? Promise.reject(new DOMException("The source image cannot be decoded.", "EncodingError"))
      : Promise.resolve(),
  );
  vi.spyOn(HTMLImageElement.prototype, "naturalWidth", "get").mockImplementation(() =>
    size === "broken" ? 0 : size.width,
  );
  vi.spyOn(HTMLImageElement.prototype, "naturalHeight", "get").mockImplementation(() =>
    size === "broken" ? 0 : size.height,
  );
  const drawImage = vi.fn();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(
    () => ({ drawImage }) as unknown as CanvasRenderingContext2D,
  );
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(function (
    this: HTMLCanvasElement,
    type?: string,
    quality?: unknown,
  ) {
    drawn.push({ width: this.width, height: this.height, type, quality });
    return "data:image/jpeg;base64,SCALED";
  });
});

/** A PNG data address of exactly `length` characters. */
const pngOfLength = (length: number) => {
  const head = "data:image/png;base64,";
  return head + "A".repeat(length - head.length);
};

describe("scaleScreenshot", () => {
  it.each([
    ["a 1600 x 900 PNG just short of the limit is sent as it is", 1600, 900, 1_499_999, []],
    [
      "the same picture at the limit is encoded again at its own size",
      1600,
      900,
      1_500_000,
      [{ width: 1600, height: 900, type: "image/jpeg", quality: 0.82 }],
    ],
    [
      "a 3200 x 1800 picture is halved",
      3200,
      1800,
      5_000,
      [{ width: 1600, height: 900, type: "image/jpeg", quality: 0.82 }],
    ],
    [
      "a tall picture is scaled by its height, rounded",
      1000,
      3001,
      5_000,
      [{ width: 533, height: 1600, type: "image/jpeg", quality: 0.82 }],
    ],
    ["a small picture stays", 800, 450, 5_000, []],
  ])("%s", async (_, width, height, length, encoded) => {
    size = { width, height };
    const address = pngOfLength(length);
    const sent = await scaleScreenshot(address);
    expect(drawn).toEqual(encoded);
    expect(sent).toBe(encoded.length === 0 ? address : "data:image/jpeg;base64,SCALED");
  });

  it("rejects a picture that does not decode", async () => {
    size = "broken";
    await expect(scaleScreenshot("data:image/png;base64,broken")).rejects.toThrow(
      "The source image cannot be decoded.",
    );
  });
});

describe("splitDataUrl", () => {
  it.each([
    ["data:image/png;base64,iVBOR", { mime: "image/png", data: "iVBOR" }],
    ["data:image/jpeg;base64,", { mime: "image/jpeg", data: "" }],
    ["data:image/png;base64,a,b", { mime: "image/png", data: "a,b" }],
    ["data:image/png,iVBOR", undefined],
    ["data:;base64,iVBOR", undefined],
    ["data:image/png;charset=x;base64,iVBOR", undefined],
    ["https://example.com/a.png", undefined],
    ["", undefined],
    [undefined, undefined],
  ])("%s gives %o", (address, picture) => {
    expect(splitDataUrl(address)).toEqual(picture);
  });
});

describe("attachScreenshot", () => {
  afterEach(() => removeFakeWindow());

  it("gives the scaled picture of the latest screenshot", async () => {
    size = { width: 3200, height: 1800 };
    const fake = fakeWindow();
    fake.script("wow_latest_screenshot", {
      value: { name: "WoWScrnShot.png", takenAt: 1, mime: "image/png", data: "iVBOR" },
    });
    expect(await attachScreenshot()).toEqual({ image: "data:image/jpeg;base64,SCALED" });
    expect(fake.calls.at(-1)).toEqual({ cmd: "wow_latest_screenshot", args: { maxAgeSecs: 900 } });
  });

  it.each([
    ["no screenshot", { value: null }, "size", NO_SCREENSHOT, []],
    [
      "a screenshot that won't decode",
      { value: { name: "x.png", takenAt: 1, mime: "image/png", data: "AAAA" } },
      "broken",
      SCREENSHOT_FAILED,
      ["screenshot: The source image cannot be decoded."],
    ],
    [
      "a refusal",
      { refuse: "Choose your World of Warcraft folder in Quillory first." },
      "size",
      SCREENSHOT_FAILED,
      ["screenshot: Choose your World of Warcraft folder in Quillory first."],
    ],
  ] as const)("gives a note for %s", async (_, script, decoding, note, logged) => {
    if (decoding === "broken") size = "broken";
    const logs = consoleLines();
    fakeWindow().script("wow_latest_screenshot", script);
    expect(await attachScreenshot()).toEqual({ note });
    expect(logs).toEqual(logged);
  });
});
