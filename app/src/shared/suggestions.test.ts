import { describe, expect, it } from "vitest";
import * as fixtures from "../../test/fixtures";
import { STANDING_QUESTIONS, suggestQuestions } from "./suggestions";
import type { CharacterSummary } from "./types";

const [doran, kesh, mira] = fixtures.characters.connected.characters as CharacterSummary[];
const UPGRADE = STANDING_QUESTIONS[0];
const GOLD = STANDING_QUESTIONS[1];

const character = (change: Partial<CharacterSummary>): CharacterSummary => ({
  ...kesh,
  level: 60,
  quests: [],
  bagSlots: null,
  professions: [],
  ...change,
});

describe("suggestQuestions", () => {
  it.each<[string, CharacterSummary | undefined, number, string[]]>([
    ["no character: the two standing questions", undefined, 4, [UPGRADE, GOLD]],
    [
      "a quest to hand in, full bags, a profession and a level to reach",
      doran,
      4,
      [
        "Where do I hand in The Third Fleet?",
        "What in my bags should I sell?",
        "How do I get Blacksmithing to 225?",
        "Where should I quest at level 34?",
      ],
    ],
    [
      "the rest after the character's own, up to the count",
      doran,
      6,
      [
        "Where do I hand in The Third Fleet?",
        "What in my bags should I sell?",
        "How do I get Blacksmithing to 225?",
        "Where should I quest at level 34?",
        UPGRADE,
        GOLD,
      ],
    ],
    ["a level-60 character with nothing going on", character({}), 4, [UPGRADE, GOLD]],
    [
      "the first quest when none is complete",
      character({
        quests: [
          { title: "A Grim Task", complete: false },
          { title: "Later", complete: false },
        ],
      }),
      4,
      ["How do I finish A Grim Task?", UPGRADE, GOLD],
    ],
    [
      "empty bags and maxed or unknown professions",
      character({
        bagSlots: { used: 0, total: 64 },
        professions: [
          { name: "Mining", rank: 300, max: 300 },
          { name: "Skinning", rank: 0, max: 0 },
          { name: "Cooking", rank: 10, max: 75 },
        ],
      }),
      4,
      ["How do I get Cooking to 75?", UPGRADE, GOLD],
    ],
    [
      "an unknown level",
      character({ level: null, bagSlots: { used: 3, total: 16 } }),
      4,
      ["What in my bags should I sell?", UPGRADE, GOLD],
    ],
    ["a count of one", mira, 1, ["Where should I quest at level 19?"]],
    ["a count of zero", doran, 0, []],
  ])("%s", (_, who, count, questions) => {
    expect(suggestQuestions(who, count)).toEqual(questions);
  });
});
