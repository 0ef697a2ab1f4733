/**
 * The module both pages share: the page bridge, the command layer, event
 * names, icons and images, and the shared style sheet. It is built as one
 * script of its own with its whole surface kept, so every page finds the same
 * pieces whichever of them its views use.
 */
import "./theme.css";

export { Channel, invoke, listen, openFolderDialog } from "./ipc";
export type { Args, Json, UnlistenFn } from "./ipc";
export { commands, errorText } from "./commands";
export { EVENTS, onEvent } from "./events";
export type { EventName, EventPayloads } from "./events";
export { ICON_HOST } from "./hosts";
export { iconAddress, iconBase, itemIconAddress, itemIconLookup, loadItemIcons } from "./icons";
export type { ItemIconTable } from "./icons";
export { images } from "./images";
export type * from "./types";
