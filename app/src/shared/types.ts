/** The records the backend's commands answer and its events carry. */

export interface Settings {
  hotkey: string | null;
  wowPath: string | null;
  onboarded: boolean;
  selectedCharacter: string | null;
  aiProvider: string | null;
  models: Record<string, string>;
  planNoticeSeen: boolean;
  addons: string[];
  shareSightings: boolean;
  sightingsChoiceSeen: boolean | null;
}

/** The settings `update_settings` can change; a key left out keeps its value. */
export interface SettingsPatch {
  wowPath?: string | null;
  onboarded?: boolean;
  selectedCharacter?: string | null;
  planNoticeSeen?: boolean;
  shareSightings?: boolean;
}

export interface AccountStatus {
  signedIn: boolean;
  email: string | null;
  battletag: string | null;
}

export interface AiStatus {
  provider: string | null;
  ready: boolean;
  chatgpt: { connected: boolean; email: string | null; name: string | null; sharing: boolean };
  keys: Record<string, string>;
}

export interface AddonInfo {
  installed: boolean;
  version: string | null;
}

export interface AddonStatus {
  updateFailed: boolean;
  id: string;
  name: string;
  available: boolean;
  installed: boolean;
  version: string | null;
}

export interface FolderInfo {
  path: string;
  accounts: string[];
  savedFiles: number;
  characters: number;
  addon: AddonInfo;
}

export interface CharacterSummary {
  key: string;
  name: string;
  level: number | null;
  class: string | null;
  race: string | null;
  sex: number | null;
  faction: string | null;
  guild: string | null;
  zone: string | null;
  subzone: string | null;
  money: number | null;
  xp: number | null;
  xpMax: number | null;
  rested: number | null;
  hardcore: boolean;
  played: number | null;
  savedAt: number;
  sections: string[];
  itemLevel: number | null;
  professions: Profession[];
  quests: { title: string; complete: boolean }[];
  bagSlots: { used: number; total: number } | null;
}

export interface CharactersPayload {
  folder: string | null;
  files: number;
  characters: CharacterSummary[];
  problem: string | null;
  sample: boolean;
  addon: AddonInfo | null;
}

export interface Profession {
  name: string;
  rank: number;
  max: number;
}

export interface Stack {
  id: number | null;
  name: string;
  count: number;
  quality: number | null;
}

export interface Quest {
  title: string;
  level: number | null;
  zone: string | null;
  complete: boolean;
  objectives: { text: string; done: boolean }[];
}

export interface Standing {
  name: string;
  standing: string;
  rank: number;
  value: number;
  max: number;
}

export interface CharacterSheet {
  summary: CharacterSummary;
  gear: { slot: string; id: number | null; name: string; quality: number | null }[];
  itemLevel: number | null;
  bags: Stack[] | null;
  bank: Stack[] | null;
  mail: { letters: number; money: number; items: Stack[] } | null;
  quests: Quest[] | null;
  professions: Profession[];
  reputation: Standing[];
}

export interface ItemHit {
  character: string;
  item: string;
  place: string;
  count: number;
}

export interface Screenshot {
  name: string;
  takenAt: number;
  mime: "image/jpeg" | "image/png";
  data: string;
}

/** The sync line's record; a time is null until there is one (shown as "—", like 0). */
export interface SyncStatus {
  lastGameSave: number | null;
  lastAcceptedUpload: number | null;
  status: string;
}

export interface AppInfo {
  version: string;
  platform: string;
  usageUrl: string;
}

/** The question the overlay opens with; the overlay may be opened without one. */
export interface PendingQuestion {
  question: string | null;
  character: string | null;
}

/** One model a provider offers, as `ai_models` lists it. */
export interface AiModel {
  /** The model id sent to the provider. */
  slug: string;
  /** Its display name. */
  name: string;
}

/** The kinds of the backend's assistant errors (a test holds them to its list). */
export const BACKEND_AI_ERROR_KINDS = [
  "signin",
  "billing",
  "noteligible",
  "limit",
  "invalid",
  "unavailable",
  "network",
  "cancelled",
  "other",
] as const;

/**
 * What went wrong with a question: the backend's kinds, and `refused`, which
 * only the page makes (the AI declined to answer).
 */
export type AiErrorKind = (typeof BACKEND_AI_ERROR_KINDS)[number] | "refused";

/**
 * How the assistant's commands fail: a record instead of a sentence. The
 * kind is kept as any text: a kind the page does not know is shown as a
 * general failure.
 */
export interface AiError {
  kind: AiErrorKind | (string & {});
  status: number | null;
  code: string | null;
  param: string | null;
  message: string;
  requestId: string | null;
}
