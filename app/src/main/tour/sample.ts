/** The made-up characters, items, quests, trophies and guild of the tour pictures. */
import type { Quest, Stack } from "../../shared/types";

export interface SampleCharacter {
  key: string;
  name: string;
  class: string;
  level: number;
  race: string;
  sex: number;
  zone: string;
  money: number;
}

export const SAMPLE_CHARACTERS: Readonly<Record<"d" | "m" | "k", SampleCharacter>> = {
  d: {
    key: "d",
    name: "Doran Ashvale",
    class: "PALADIN",
    level: 34,
    race: "Dwarf",
    sex: 2,
    zone: "Wetlands",
    money: 410_790,
  },
  m: {
    key: "m",
    name: "Mira Thornbrook",
    class: "DRUID",
    level: 19,
    race: "Night Elf",
    sex: 3,
    zone: "Darnassus",
    money: 58_212,
  },
  k: {
    key: "k",
    name: "Kesh Emberhide",
    class: "WARLOCK",
    level: 52,
    race: "Orc",
    sex: 2,
    zone: "Felwood",
    money: 2_316_544,
  },
};

export const SAMPLE_STACKS: readonly Stack[] = [
  { id: 7230, name: "Smite's Mighty Hammer", count: 1, quality: 3 },
  { id: 818, name: "Tigerseye", count: 2, quality: 2 },
  { id: 2589, name: "Linen Cloth", count: 20, quality: 1 },
  { id: 929, name: "Healing Potion", count: 5, quality: 1 },
];

export const SAMPLE_QUESTS: readonly Quest[] = [
  {
    title: "A Grim Task",
    level: 35,
    zone: "Wetlands",
    complete: false,
    objectives: [
      { text: "Bonewarders killed: 3/5", done: false },
      { text: "Grimbooze killed: 0/1", done: false },
    ],
  },
  { title: "The Third Fleet", level: 30, zone: "Wetlands", complete: true, objectives: [] },
];

export const SAMPLE_TROPHIES: readonly { name: string; icon: string; quality: number }[] = [
  { name: "Kobold Vermin", icon: "inv_misc_head_kobold_01", quality: 2 },
  { name: "Murloc Forager", icon: "inv_misc_head_murloc_01", quality: 1 },
  { name: "Forest Spider", icon: "ability_hunter_pet_spider", quality: 1 },
  { name: "Morgaine the Sly", icon: "inv_misc_head_human_01", quality: 3 },
  { name: "Timber Wolf", icon: "ability_hunter_pet_wolf", quality: 1 },
  { name: "Riverpaw Runt", icon: "inv_misc_head_gnoll_01", quality: 1 },
  { name: "Stonetusk Boar", icon: "ability_hunter_pet_boar", quality: 1 },
  { name: "Skeletal Warrior", icon: "spell_shadow_raisedead", quality: 1 },
  { name: "Rock Elemental", icon: "spell_nature_earthquake", quality: 1 },
];

export const SAMPLE_GUILD = {
  name: "Lanterns of Khaz",
  members: "42 members",
  roster: [
    { name: "Doran Ashvale", class: "PALADIN", level: 60, rank: "Guild Master" },
    { name: "Kesh Emberhide", class: "WARLOCK", level: 60, rank: "Officer" },
    { name: "Mira Thornbrook", class: "DRUID", level: 58, rank: "Raider" },
    { name: "Tamsin Vale", class: "MAGE", level: 60, rank: "Raider" },
    { name: "Borin Quickaxe", class: "WARRIOR", level: 57, rank: "Member" },
  ],
} as const;
