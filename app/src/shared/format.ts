/**
 * How the pages write the game's numbers, names and places, and which colour
 * and icon a class, race, quest or item quality gets. Every function takes
 * what the backend sent as it stands, missing and odd values included, and
 * never throws.
 */
import { iconAddress } from "./icons";
import type { CharacterSummary } from "./types";

/** A number the backend may leave out. */
type Maybe<T> = T | null | undefined;

const known = (value: Maybe<number>): value is number =>
  typeof value === "number" && Number.isFinite(value);

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

const grouping = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0, useGrouping: true });

/** A whole number with comma thousands grouping: 12345 reads 12,345. */
export function grouped(value: number): string {
  return grouping.format(value);
}

export interface MoneyParts {
  g: number;
  s: number;
  c: number;
}

/** Gold, silver and copper of an amount of copper; none without a finite amount. */
export function moneyParts(copper: Maybe<number>): MoneyParts | undefined {
  if (!known(copper)) return undefined;
  const total = Math.max(0, Math.round(copper));
  return {
    g: Math.floor(total / 10_000),
    s: Math.floor((total % 10_000) / 100),
    c: total % 100,
  };
}

/** "1g 23s 45c"; "–" without an amount. */
export function formatMoney(copper: Maybe<number>): string {
  const parts = moneyParts(copper);
  if (!parts) return "–";
  const { g, s, c } = parts;
  const out: string[] = [];
  if (g > 0) out.push(`${grouped(g)}g`);
  if (g > 0 || s > 0) out.push(`${s}s`);
  out.push(`${c}c`);
  return out.join(" ");
}

/** How long ago a Unix time was: "just now", "5 min ago", "1 hour ago", "3 days ago". */
export function timeAgo(seconds: Maybe<number>, now: number = Date.now() / 1000): string {
  if (!known(seconds) || seconds === 0) return "never";
  const d = Math.max(0, now - seconds);
  if (d < 60) return "just now";
  if (d < 3_600) return `${Math.floor(d / 60)} min ago`;
  if (d < 86_400) {
    const h = Math.floor(d / 3_600);
    return h === 1 ? "1 hour ago" : `${h} hours ago`;
  }
  const n = Math.floor(d / 86_400);
  return n === 1 ? "1 day ago" : `${n} days ago`;
}

/** Time played: "1d 1h", or "0h 59m" under a day; none without any. */
export function playedTime(seconds: Maybe<number>): string | undefined {
  if (!known(seconds) || seconds <= 0) return undefined;
  const days = Math.floor(seconds / 86_400);
  const hours = Math.floor((seconds % 86_400) / 3_600);
  if (days > 0) return `${days}d ${hours}h`;
  return `${hours}h ${Math.floor((seconds % 3_600) / 60)}m`;
}

/** "Booty Bay, Stranglethorn Vale", or whichever of the two is known. */
export function zoneText(zone: Maybe<string>, subzone: Maybe<string>): string {
  if (zone) return subzone && subzone !== zone ? `${subzone}, ${zone}` : zone;
  return subzone ?? "";
}

/** A game token as words: NightElf reads Night Elf, PALADIN reads Paladin. */
export function titleCase(token: Maybe<string>): string {
  if (!token) return "";
  const spaced = token.replace(/([a-z])(?=[A-Z])/g, "$1 ");
  const cased = spaced.charAt(0).toUpperCase() + spaced.slice(1).toLowerCase();
  return cased.replace(/ (\w)/g, (_, first: string) => ` ${first.toUpperCase()}`);
}

/** Up to two letters of a name: "Doran Ashvale" gives DA; an empty name "?". */
export function initials(name: Maybe<string>): string {
  const pieces = (name ?? "").split(/\s+/).filter((piece) => piece !== "");
  const first = (piece: string | undefined) => (piece ? [...piece][0].toUpperCase() : "");
  return (first(pieces[0]) || "?") + first(pieces[1]);
}

export interface XpShare {
  done: number;
  rested: number;
}

/** The done and rested shares of a level; none without experience or a positive maximum. */
export function xpShare(
  xp: Maybe<number>,
  xpMax: Maybe<number>,
  rested: Maybe<number>,
): XpShare | undefined {
  if (!known(xp) || !known(xpMax) || xpMax <= 0) return undefined;
  const done = clamp(xp / xpMax, 0, 1);
  const extra = known(rested) ? rested / xpMax : 0;
  return { done, rested: clamp(extra, 0, 1 - done) };
}

type Identity = Pick<CharacterSummary, "level" | "race" | "class" | "hardcore">;

/** "Level 34 Dwarf Paladin", with " · Hardcore" for a hardcore character unless left out. */
export function identityLine(character: Identity, withHardcore = true): string {
  return [
    known(character.level) ? `Level ${character.level}` : "",
    titleCase(character.race),
    titleCase(character.class),
    withHardcore && character.hardcore ? "· Hardcore" : "",
  ]
    .filter((piece) => piece !== "")
    .join(" ");
}

/** The class that colours an item of this quality: q0 to q7, q1 when unknown. */
export function qualityClass(quality: Maybe<number>): string {
  const q = known(quality) ? clamp(Math.trunc(quality), 0, 7) : 1;
  return `q${q}`;
}

const CLASS_COLORS = new Map([
  ["DRUID", "#ff7c0a"],
  ["HUNTER", "#aad372"],
  ["MAGE", "#3fc7eb"],
  ["PALADIN", "#f48cba"],
  ["PRIEST", "#e8e8e8"],
  ["ROGUE", "#fff468"],
  ["SHAMAN", "#0070dd"],
  ["WARLOCK", "#8788ee"],
  ["WARRIOR", "#c69b6d"],
  ["DEATHKNIGHT", "#c41e3a"],
  ["MONK", "#00b77a"],
]);

/** The game's colour of a class; a neutral grey for an unknown one. */
export function classColor(cls: Maybe<string>): string {
  return CLASS_COLORS.get((cls ?? "").toUpperCase()) ?? "#cfcfcc";
}

/** How hard a quest is for a character, as the game colours it; none without both levels. */
export function questColor(questLevel: Maybe<number>, level: Maybe<number>): string | undefined {
  if (!known(questLevel) || !known(level)) return undefined;
  const d = questLevel - level;
  if (d >= 5) return "#ff1a1a";
  if (d >= 3) return "#ff8040";
  if (d >= -2) return "#ffd200";
  const grey =
    level <= 5
      ? 5
      : level <= 39
        ? Math.floor(level / 10) + 5
        : level <= 59
          ? Math.floor(level / 5) + 1
          : 9;
  return -d <= grey ? "#40c040" : "#808080";
}

const CLASSES_WITH_ICONS = new Set([
  "WARRIOR",
  "PALADIN",
  "HUNTER",
  "ROGUE",
  "PRIEST",
  "SHAMAN",
  "MAGE",
  "WARLOCK",
  "DRUID",
]);

/** The icon of a class; none for the classes without one. */
export function classIcon(cls: Maybe<string>): string | undefined {
  const token = (cls ?? "").toUpperCase();
  return CLASSES_WITH_ICONS.has(token) ? iconAddress(`classicon_${token.toLowerCase()}`) : undefined;
}

const RACE_WORDS = new Map([
  ["HUMAN", "human"],
  ["DWARF", "dwarf"],
  ["NIGHTELF", "night-elf"],
  ["GNOME", "gnome"],
  ["ORC", "orc"],
  ["SCOURGE", "undead"],
  ["UNDEAD", "undead"],
  ["TAUREN", "tauren"],
  ["TROLL", "troll"],
]);

const SEX_WORDS = new Map([
  [2, "male"],
  [3, "female"],
]);

/** The portrait of a race and sex (race_night-elf_female); none unless both are known. */
export function raceIcon(race: Maybe<string>, sex: Maybe<number>): string | undefined {
  const word = RACE_WORDS.get((race ?? "").replace(/[ _-]/g, "").toUpperCase());
  const sexWord = known(sex) ? SEX_WORDS.get(sex) : undefined;
  return word && sexWord ? iconAddress(`race_${word}_${sexWord}`) : undefined;
}
