/**
 * The module both pages share: the page bridge, the command layer, event
 * names, the shared page data, formatting, display elements, icons and
 * images, the provider table and question suggestions, and the shared
 * style sheet. It is built as one script of its own with its whole surface
 * kept, so every page finds the same pieces whichever of them its views use.
 */
import "./theme.css";

export { Channel, invoke, listen, openFolderDialog } from "./ipc";
export type { Args, Json, UnlistenFn } from "./ipc";
export { commands, errorText } from "./commands";
export type { CommandName, CommandResults } from "./commands";
export { EVENTS, onEvent } from "./events";
export type { EventName, EventPayloads } from "./events";
export { ICON_HOST, SITES, SITE_LINKS, hostName, shortHostName } from "./hosts";
export * from "./format";
export * from "./elements";
export { logFailure } from "./log";
export { Subscriptions } from "./subscriptions";
export { BNET_REFRESH_MS, CHARS_FALLBACK, PageState, phaseOf, usePageState } from "./page-state";
export type { InstallPhase, PageActions, PageData, PageView } from "./page-state";
export { iconAddress, iconBase, itemIconAddress, itemIconLookup, loadItemIcons } from "./icons";
export type { ItemIconTable } from "./icons";
export { images } from "./images";
export {
  activeProvider,
  aiProviders,
  chooseModel,
  footerModelName,
  preferredModels,
  providerName,
  providerOf,
} from "./providers";
export type { AiProvider, ModelList, ProviderId } from "./providers";
export { ModelCache, modelCache } from "./model-cache";
export { STANDING_QUESTIONS, suggestQuestions } from "./suggestions";
export type * from "./types";
