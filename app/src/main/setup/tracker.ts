/** Where the tracker add-on stands, and what each add-on is for. */
import type { CharactersPayload } from "../../shared/types";

export type TrackerState = "nogame" | "gone" | "missing" | "nodata" | "connected";

/** From the chosen game folder (and whether it went away) and the characters read from it. */
export function trackerState(
  folder: string | null | undefined,
  chars: CharactersPayload | undefined,
  folderGone = false,
): TrackerState {
  if (!folder) return "nogame";
  if (folderGone) return "gone";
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
