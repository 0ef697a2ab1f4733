import { describe, expect, it } from "vitest";
import {
  classColor,
  classIcon,
  formatMoney,
  identityLine,
  initials,
  moneyParts,
  playedTime,
  qualityClass,
  questColor,
  raceIcon,
  timeAgo,
  titleCase,
  xpShare,
  zoneText,
} from "./format";

const BASE = "https://icons.wow-forever.example/us/icons/56/";

describe("money", () => {
  it.each([
    [0, "0c"],
    [12_345, "1g 23s 45c"],
    [100, "1s 0c"],
    [-5, "0c"],
    [1_000_000, "100g 0s 0c"],
    [123_456_789, "12,345g 67s 89c"],
    [99.6, "1s 0c"],
    [null, "–"],
    [undefined, "–"],
    [Number.NaN, "–"],
    [Number.POSITIVE_INFINITY, "–"],
    [Number.NEGATIVE_INFINITY, "–"],
  ])("%s copper reads %s", (copper, text) => {
    expect(formatMoney(copper)).toBe(text);
  });

  it("splits copper into its coins", () => {
    expect(moneyParts(2_316_544)).toEqual({ g: 231, s: 65, c: 44 });
    expect(moneyParts(-1)).toEqual({ g: 0, s: 0, c: 0 });
    expect(moneyParts(Number.NaN)).toBeUndefined();
  });
});

describe("times", () => {
  const now = 1_700_000_000;
  it.each([
    [0, "never"],
    [null, "never"],
    [now - 59, "just now"],
    [now + 500, "just now"],
    [now - 60, "1 min ago"],
    [now - 3_599, "59 min ago"],
    [now - 3_600, "1 hour ago"],
    [now - 7_200, "2 hours ago"],
    [now - 86_400, "1 day ago"],
    [now - 3 * 86_400 - 5, "3 days ago"],
  ])("a save at %s was %s", (time, text) => {
    expect(timeAgo(time, now)).toBe(text);
  });

  it("counts from the clock when no time is given", () => {
    expect(timeAgo(Date.now() / 1000 - 120)).toBe("2 min ago");
  });

  it.each([
    [59, "0h 0m"],
    [90_061, "1d 1h"],
    [3_660, "1h 1m"],
    [0, undefined],
    [null, undefined],
    [-30, undefined],
  ])("%s seconds played read %s", (seconds, text) => {
    expect(playedTime(seconds)).toBe(text);
  });
});

describe("names and places", () => {
  it.each([
    ["Stranglethorn Vale", "Booty Bay", "Booty Bay, Stranglethorn Vale"],
    ["Wetlands", "Wetlands", "Wetlands"],
    ["Wetlands", null, "Wetlands"],
    [null, "Booty Bay", "Booty Bay"],
    [null, null, ""],
  ])("zone %s and subzone %s read %s", (zone, subzone, text) => {
    expect(zoneText(zone, subzone)).toBe(text);
  });

  it.each([
    ["NightElf", "Night Elf"],
    ["PALADIN", "Paladin"],
    ["NIGHTELF", "Nightelf"],
    ["Night Elf", "Night Elf"],
    ["DEATHKNIGHT", "Deathknight"],
    ["scourge", "Scourge"],
    ["", ""],
    [null, ""],
  ])("%s reads %s", (token, text) => {
    expect(titleCase(token)).toBe(text);
  });

  it.each([
    ["Doran Ashvale", "DA"],
    ["  mira   thornbrook  of the grove", "MT"],
    ["Kesh", "K"],
    ["", "?"],
    ["   ", "?"],
    [null, "?"],
    ["Émile ñu", "ÉÑ"],
    ["😀 Smile", "😀S"],
  ])("%s gives the initials %s", (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it.each([
    [{ level: 34, race: "Dwarf", class: "PALADIN", hardcore: false }, true, "Level 34 Dwarf Paladin"],
    [{ level: 60, race: "Orc", class: "WARLOCK", hardcore: true }, true, "Level 60 Orc Warlock · Hardcore"],
    [{ level: 60, race: "Orc", class: "WARLOCK", hardcore: true }, false, "Level 60 Orc Warlock"],
    [{ level: null, race: "NightElf", class: null, hardcore: false }, true, "Night Elf"],
    [{ level: null, race: null, class: null, hardcore: true }, true, "· Hardcore"],
  ])("%o reads as its identity line", (character, withHardcore, text) => {
    expect(identityLine(character, withHardcore)).toBe(text);
  });
});

describe("experience", () => {
  it.each([
    [15_000, 42_000, 1_200, { done: 15_000 / 42_000, rested: 1_200 / 42_000 }],
    [500, 1_000, null, { done: 0.5, rested: 0 }],
    [900, 1_000, 500, { done: 0.9, rested: 0.1 }],
    [2_000, 1_000, 500, { done: 1, rested: 0 }],
    [-50, 1_000, -5, { done: 0, rested: 0 }],
    [100, 0, 5, undefined],
    [100, -10, 5, undefined],
    [100, null, 5, undefined],
    [null, 1_000, 5, undefined],
    [Number.NaN, 1_000, 5, undefined],
  ])("xp %s of %s with %s rested", (xp, max, rested, share) => {
    const got = xpShare(xp, max, rested);
    if (share === undefined) expect(got).toBeUndefined();
    else {
      expect(got?.done).toBeCloseTo(share.done, 12);
      expect(got?.rested).toBeCloseTo(share.rested, 12);
    }
  });
});

describe("colours", () => {
  it.each([
    [null, "q1"],
    [undefined, "q1"],
    [Number.NaN, "q1"],
    [0, "q0"],
    [4, "q4"],
    [9, "q7"],
    [-1, "q0"],
    [3.7, "q3"],
  ])("quality %s is drawn with %s", (quality, cls) => {
    expect(qualityClass(quality)).toBe(cls);
  });

  it.each([
    ["PALADIN", "#f48cba"],
    ["warlock", "#8788ee"],
    ["DeathKnight", "#c41e3a"],
    ["MONK", "#00b77a"],
    ["BARD", "#cfcfcc"],
    ["constructor", "#cfcfcc"],
    [null, "#cfcfcc"],
  ])("class %s is coloured %s", (cls, colour) => {
    expect(classColor(cls)).toBe(colour);
  });

  it.each([
    [39, 34, "#ff1a1a"],
    [37, 34, "#ff8040"],
    [32, 34, "#ffd200"],
    [27, 34, "#40c040"],
    [25, 34, "#808080"],
    [51, 60, "#40c040"],
    [50, 60, "#808080"],
    [1, 5, "#40c040"],
    [1, 7, "#808080"],
    [35, 45, "#40c040"],
    [34, 45, "#808080"],
    [30, null, undefined],
    [null, 30, undefined],
  ])("a level %s quest for a level %s character is %s", (quest, level, colour) => {
    expect(questColor(quest, level)).toBe(colour);
  });
});

describe("class and race icons", () => {
  it.each([
    ["WARRIOR", `${BASE}classicon_warrior.jpg`],
    ["druid", `${BASE}classicon_druid.jpg`],
    ["DEATHKNIGHT", undefined],
    ["MONK", undefined],
    ["BARD", undefined],
    [null, undefined],
  ])("class %s has the icon %s", (cls, address) => {
    expect(classIcon(cls)).toBe(address);
  });

  it.each([
    ["Night Elf", 3, `${BASE}race_night-elf_female.jpg`],
    ["night_elf", 2, `${BASE}race_night-elf_male.jpg`],
    ["Scourge", 2, `${BASE}race_undead_male.jpg`],
    ["UNDEAD", 3, `${BASE}race_undead_female.jpg`],
    ["Dwarf", 2, `${BASE}race_dwarf_male.jpg`],
    ["Dwarf", 1, undefined],
    ["Dwarf", null, undefined],
    ["Pandaren", 2, undefined],
    [null, 2, undefined],
  ])("race %s of sex %s has the icon %s", (race, sex, address) => {
    expect(raceIcon(race, sex)).toBe(address);
  });
});
