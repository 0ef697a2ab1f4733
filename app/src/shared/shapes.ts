/**
 * Checks that an event's payload is the record it should carry. Events come
 * from the backend unasked; one of the wrong shape is logged and ignored
 * rather than shown.
 */
import type { AccountStatus, AiStatus, Settings } from "./types";

type Record_ = Record<string, unknown>;

const isRecord = (value: unknown): value is Record_ =>
  value !== null && typeof value === "object" && !Array.isArray(value);

const textOrNull = (value: unknown) => value === null || typeof value === "string";

const textList = (value: unknown) =>
  Array.isArray(value) && value.every((item) => typeof item === "string");

export function isSettings(value: unknown): value is Settings {
  return (
    isRecord(value) &&
    textOrNull(value.hotkey) &&
    textOrNull(value.wowPath) &&
    typeof value.onboarded === "boolean" &&
    textOrNull(value.selectedCharacter) &&
    textOrNull(value.aiProvider) &&
    isRecord(value.models) &&
    typeof value.planNoticeSeen === "boolean" &&
    textList(value.addons) &&
    typeof value.shareSightings === "boolean" &&
    (value.sightingsChoiceSeen === null || typeof value.sightingsChoiceSeen === "boolean")
  );
}

export function isAccountStatus(value: unknown): value is AccountStatus {
  return (
    isRecord(value) &&
    typeof value.signedIn === "boolean" &&
    textOrNull(value.email) &&
    textOrNull(value.battletag)
  );
}

export function isAiStatus(value: unknown): value is AiStatus {
  return (
    isRecord(value) &&
    textOrNull(value.provider) &&
    typeof value.ready === "boolean" &&
    isRecord(value.chatgpt) &&
    typeof value.chatgpt.connected === "boolean" &&
    isRecord(value.keys)
  );
}
