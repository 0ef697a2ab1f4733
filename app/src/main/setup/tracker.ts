/** Where the tracker add-on stands, and what each add-on is for. */
import { CHARS_FALLBACK } from "../../shared/page-state";
import type { CharactersPayload } from "../../shared/types";

export type TrackerState = "nogame" | "gone" | "unreadable" | "missing" | "nodata" | "connected";

/**
 * From the chosen game folder (and whether it went away) and the characters
 * read from it. When the characters could not be read (a refusal, or an
 * answer of the wrong shape) nothing is known about the user's files:
 * "unreadable", never "missing".
 */
export function trackerState(
  folder: string | null | undefined,
  chars: CharactersPayload | undefined,
  folderGone = false,
): TrackerState {
  if (!folder) return "nogame";
  if (folderGone) return "gone";
  if (chars === CHARS_FALLBACK) return "unreadable";
  if (!chars?.addon?.installed) return "missing";
  return chars.characters.length === 0 ? "nodata" : "connected";
}

/** The line under each add-on's name. */
export const ADDON_DESCRIPTIONS: Readonly<Record<string, string>> = Object.freeze({
  quillory:
    "Your trophy cabinet for the Quillory Collector, with new trophy art every week. It also notes what your game sees, for the WoW Quillory database and map.",
  talvon: "Your characters' gold, bags, bank and quests, and Talvon's guides in game.",
  "quillory-search":
    "Find any NPC, quest, item or place in game and follow an arrow to it. It also notes what your game sees, for the WoW Quillory database and map.",
  brennick: "Shares your guild roster and raid sign-ups with your guild's website.",
});

export function addonDescription(id: string): string | undefined {
  return Object.hasOwn(ADDON_DESCRIPTIONS, id) ? ADDON_DESCRIPTIONS[id] : undefined;
}
