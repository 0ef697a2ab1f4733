/**
 * What home shows, derived from the shared page data on every change: which
 * characters (the tracker add-on's when it is chosen and connected, else the
 * Battle.net ones), their gold, the add-ons that need attention, and the
 * words of the sync line.
 */
import { identityLine, zoneText } from "../../shared/format";
import { phaseOf, type PageData } from "../../shared/page-state";
import type { AddonStatus, CharacterSummary } from "../../shared/types";
import { trackerState } from "../setup";

export interface HomeData {
  local: boolean;
  /** The tracker add-on's characters, in local mode; else none. */
  localCharacters: CharacterSummary[];
  goldTotal: number;
  /** Outside local mode, the Battle.net characters' summaries. */
  bnetCharacters: CharacterSummary[];
  setupShown: boolean;
  attention: AddonStatus[];
  /** A game folder is chosen and still there: the game can save discoveries in it. */
  gameFolder: boolean;
}

type Source = Pick<PageData, "settings" | "chars" | "addons" | "installs" | "bnet" | "folderGone">;

export function homeData(data: Source): HomeData {
  const chosen = data.settings?.addons ?? [];
  const tracker = trackerState(data.settings?.wowPath, data.chars, data.folderGone);
  const local = chosen.includes("talvon") && tracker === "connected";
  const localCharacters = local ? (data.chars?.characters ?? []) : [];
  const goldTotal = localCharacters.reduce(
    (sum, c) => sum + (typeof c.money === "number" && Number.isFinite(c.money) ? c.money : 0),
    0,
  );
  const bnetCharacters = local ? [] : (data.bnet ?? []).map((sheet) => sheet.summary);
  const attention = (data.addons ?? []).filter((row) => {
    if (!row.installed || !chosen.includes(row.id)) return false;
    const phase = phaseOf(data.installs, row.id);
    return row.updateFailed || phase === "update-failed" || phase === "updating";
  });
  return {
    local,
    localCharacters,
    goldTotal,
    bnetCharacters,
    setupShown: chosen.includes("talvon") || tracker === "nogame" || tracker === "gone",
    attention,
    gameFolder: tracker !== "nogame" && tracker !== "gone",
  };
}

const SYNC_TEXTS: Readonly<Record<string, string>> = Object.freeze({
  off: "Sharing is off.",
  signedOut: "Sign in to share discoveries.",
  waiting: "Log out or type /reload to save your discoveries.",
  idle: "No new discoveries to share.",
  pending: "Discoveries are waiting to sync.",
  discoveries: "Sharing creatures that need trophy art.",
  paused: "Sharing is paused. Quillory will try again later.",
  retry: "Couldn’t sync your discoveries.",
  update: "Update Quillory to resume sharing.",
  ready: "",
  rejected: "Some discoveries couldn’t be accepted.",
});

/**
 * The sync line's sentence for a status word; empty for "ready" and for words
 * it does not know. Without a game folder there is nowhere to save
 * discoveries: the waiting sentence is left to the folder block.
 */
export function syncText(word: string, gameFolder = true): string {
  if (word === "waiting" && !gameFolder) return "";
  return Object.hasOwn(SYNC_TEXTS, word) ? SYNC_TEXTS[word] : "";
}

/** A sync time as the line writes it: the month abbreviated, the day, the hour and minute; none for no time (null or 0). */
export function syncTime(
  seconds: number | null,
  locale?: string,
): { iso: string; full: string; short: string } | undefined {
  if (seconds === null || !Number.isFinite(seconds) || seconds === 0) return undefined;
  const date = new Date(seconds * 1000);
  return {
    iso: date.toISOString(),
    full: date.toLocaleString(locale),
    short: date.toLocaleString(locale, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" }),
  };
}

/** "Level 34 Dwarf Paladin in Menethil Harbor, Wetlands · Hardcore". */
export function placeText(c: CharacterSummary): string {
  const zone = zoneText(c.zone, c.subzone);
  return `${identityLine(c, false)}${zone === "" ? "" : ` in ${zone}`}${c.hardcore ? " · Hardcore" : ""}`;
}

/** The facts under a character: its professions with a rank, then its quests. */
export function facts(c: CharacterSummary): string[] {
  const out = c.professions.filter((p) => p.rank > 0).map((p) => `${p.name} ${p.rank}`);
  const n = c.quests.length;
  if (n > 0) out.push(n === 1 ? "1 quest" : `${n} quests`);
  return out;
}
