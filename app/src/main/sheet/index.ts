/** The character sheet view. */
export { BagGrid, GearList, Meter, SkillList, StandingList } from "./parts";
export * from "./rules";
export { Sheet, placeLine } from "./sheet";
