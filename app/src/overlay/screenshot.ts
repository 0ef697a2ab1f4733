/**
 * The player's latest game screenshot as the picture of a question: fetched
 * from the backend, made small enough to send (the longest side at most
 * 1600 px), and split into the MIME type and data the request forms carry.
 */
import { commands, logFailure } from "../shared";
import type { Picture } from "./assistant";

const LONGEST_SIDE = 1600;
/** A picture within size whose address is at least this long is encoded again. */
const LONG_ADDRESS = 1_500_000;
const JPEG_QUALITY = 0.82;
/** How old a screenshot may be to be offered. */
export const SCREENSHOT_MAX_AGE_SECS = 900;

export const NO_SCREENSHOT = "No screenshot from the last 15 minutes. Take one in game first.";
export const SCREENSHOT_FAILED = "Couldn't add your screenshot.";

/**
 * The picture at `dataUrl` as it is sent: unchanged when it is within size
 * and its address is short, else drawn at most 1600 px on its longest side
 * and encoded as JPEG. Rejects when the picture does not decode.
 */
export async function scaleScreenshot(dataUrl: string): Promise<string> {
  const image = new Image();
  image.src = dataUrl;
  await image.decode();
  const { naturalWidth: width, naturalHeight: height } = image;
  if (!(width > 0 && height > 0)) throw new Error("the picture has no size");
  const factor = Math.min(1, LONGEST_SIDE / Math.max(width, height));
  if (factor === 1 && dataUrl.length < LONG_ADDRESS) return dataUrl;
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(width * factor);
  canvas.height = Math.round(height * factor);
  const drawing = canvas.getContext("2d");
  if (!drawing) throw new Error("no canvas to draw the picture on");
  drawing.drawImage(image, 0, 0, canvas.width, canvas.height);
  return canvas.toDataURL("image/jpeg", JPEG_QUALITY);
}

const DATA_URL = /^data:([^;,]+);base64,(.*)$/s;

/** The MIME type and Base64 data of a data address; none for anything else. */
export function splitDataUrl(dataUrl: string | null | undefined): Picture | undefined {
  const found = typeof dataUrl === "string" ? DATA_URL.exec(dataUrl) : null;
  return found ? { mime: found[1], data: found[2] } : undefined;
}

/** What asking with the screenshot switch on gives: a picture, or the note to show instead. */
export type Attached = { image: string } | { note: string };

/** Fetches and scales the latest screenshot; never fails, as the question goes on without one. */
export async function attachScreenshot(): Promise<Attached> {
  try {
    const shot = await commands.latestScreenshot(SCREENSHOT_MAX_AGE_SECS);
    if (!shot) return { note: NO_SCREENSHOT };
    return { image: await scaleScreenshot(`data:${shot.mime};base64,${shot.data}`) };
  } catch (error) {
    logFailure("screenshot", error);
    return { note: SCREENSHOT_FAILED };
  }
}
