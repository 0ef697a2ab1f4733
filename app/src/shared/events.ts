/**
 * The backend's event names, one constant each. The list mirrors the
 * backend's own event table; a test keeps the two equal.
 */
import type { AccountStatus, AiStatus, Settings } from "./types";
import { listen, type UnlistenFn } from "./ipc";

export const EVENTS = {
  settingsChanged: "settings-changed",
  accountChanged: "account-changed",
  signinChanged: "signin-changed",
  overlayShown: "overlay-shown",
  addonsChanged: "addons-changed",
  wowDataChanged: "wow-data-changed",
  syncStatusChanged: "sync-status-changed",
  battlenetCharactersChanged: "battlenet-characters-changed",
  battlenetRelinkDue: "battlenet-relink-due",
  updateReady: "update-ready",
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

/** What each event carries; null for events without a payload. */
export interface EventPayloads {
  "settings-changed": Settings;
  "account-changed": AiStatus;
  "signin-changed": AccountStatus;
  "overlay-shown": null;
  "addons-changed": null;
  "wow-data-changed": null;
  "sync-status-changed": null;
  "battlenet-characters-changed": null;
  "battlenet-relink-due": boolean;
  "update-ready": null;
}

/** Subscribes to one of the backend's events with its payload type. */
export function onEvent<E extends EventName>(
  event: E,
  handler: (payload: EventPayloads[E]) => void,
): Promise<UnlistenFn> {
  return listen<EventPayloads[E]>(event, handler);
}
