/** The onboarding tour's pictures. */
export {
  CharactersPicture,
  FlowPicture,
  RosterPicture,
  SearchPicture,
  TourPicture,
  TrophyCabinet,
  type TourPage,
} from "./pictures";
export * from "./sample";
export { CANVAS_HEIGHT, CANVAS_WIDTH, NightScene, Stage, stageScale } from "./stage";
