/** The building blocks the setup pages, home and settings share for the game folder and add-ons. */
export { AddonRows, AddonRowText, SharingSwitch, nextSelection } from "./addon-rows";
export { DIALOG_TITLE, GameFolderFinder, useGameFolderFinder, type Finder } from "./finder";
export { GameFolder } from "./game-folder";
export {
  ConnectedLine,
  InstallLine,
  connectedText,
  installLineState,
  installTrouble,
  type FoundVersion,
} from "./install";
export { ADDON_DESCRIPTIONS, addonDescription, trackerState, type TrackerState } from "./tracker";
