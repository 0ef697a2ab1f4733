/**
 * Checks that what the backend sends is the record it should be: the
 * payloads of events and the answers of commands alike. A view draws what it
 * receives without looking twice, so a record of the wrong shape (a missing
 * list, a text where a number belongs) would throw while drawing and leave
 * the window blank; it is refused here instead, and the caller shows its
 * error state.
 */
import type {
  AccountStatus,
  AddonStatus,
  AiModel,
  AiStatus,
  AppInfo,
  CharacterSheet,
  CharacterSummary,
  CharactersPayload,
  FolderInfo,
  ItemHit,
  PendingQuestion,
  Screenshot,
  Settings,
  SyncStatus,
} from "./types";

/** Whether a value is a `T`. */
export type Guard<T> = (value: unknown) => value is T;

type Record_ = Record<string, unknown>;

const isRecord = (value: unknown): value is Record_ =>
  value !== null && typeof value === "object" && !Array.isArray(value);

export const anything = (_: unknown): _ is unknown => true;
const text = (value: unknown): value is string => typeof value === "string";
const num = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
export const bool = (value: unknown): value is boolean => typeof value === "boolean";
export const isNull = (value: unknown): value is null => value === null;

export function orNull<T>(fits: Guard<T>): Guard<T | null> {
  return (value): value is T | null => value === null || fits(value);
}

export function listOf<T>(fits: Guard<T>): Guard<T[]> {
  return (value): value is T[] => Array.isArray(value) && value.every((item) => fits(item));
}

/** A record holding at least these members, each of its shape; further members are allowed. */
function record<T>(members: { [K in keyof T]: Guard<T[K]> }): Guard<T> {
  const entries = Object.entries(members) as [string, Guard<unknown>][];
  return (value): value is T => isRecord(value) && entries.every(([key, fits]) => fits(value[key]));
}

const textOrNull = orNull(text);
const numOrNull = orNull(num);
export const textList = listOf(text);
const textMap = (value: unknown): value is Record<string, string> =>
  isRecord(value) && Object.values(value).every(text);

export const isSettings: Guard<Settings> = record<Settings>({
  hotkey: textOrNull,
  wowPath: textOrNull,
  onboarded: bool,
  selectedCharacter: textOrNull,
  aiProvider: textOrNull,
  models: textMap,
  planNoticeSeen: bool,
  addons: textList,
  shareSightings: bool,
  sightingsChoiceSeen: orNull(bool),
});

export const isAccountStatus: Guard<AccountStatus> = record<AccountStatus>({
  signedIn: bool,
  email: textOrNull,
  battletag: textOrNull,
});

export const isAiStatus: Guard<AiStatus> = record<AiStatus>({
  provider: textOrNull,
  ready: bool,
  chatgpt: record<AiStatus["chatgpt"]>({
    connected: bool,
    email: textOrNull,
    name: textOrNull,
    sharing: bool,
  }),
  keys: textMap,
});

const profession = record({ name: text, rank: num, max: num });

export const isCharacterSummary: Guard<CharacterSummary> = record<CharacterSummary>({
  key: text,
  name: text,
  level: numOrNull,
  class: textOrNull,
  race: textOrNull,
  sex: numOrNull,
  faction: textOrNull,
  guild: textOrNull,
  zone: textOrNull,
  subzone: textOrNull,
  money: numOrNull,
  xp: numOrNull,
  xpMax: numOrNull,
  rested: numOrNull,
  hardcore: bool,
  played: numOrNull,
  savedAt: num,
  sections: textList,
  itemLevel: numOrNull,
  professions: listOf(profession),
  quests: listOf(record({ title: text, complete: bool })),
  bagSlots: orNull(record({ used: num, total: num })),
});

const addonInfo = record({ installed: bool, version: textOrNull });

export const isCharactersPayload: Guard<CharactersPayload> = record<CharactersPayload>({
  folder: textOrNull,
  files: num,
  characters: listOf(isCharacterSummary),
  problem: textOrNull,
  sample: bool,
  addon: orNull(addonInfo),
});

const stack = record({ id: numOrNull, name: text, count: num, quality: numOrNull });
const stacks = listOf(stack);

export const isCharacterSheet: Guard<CharacterSheet> = record<CharacterSheet>({
  summary: isCharacterSummary,
  gear: listOf(record({ slot: text, id: numOrNull, name: text, quality: numOrNull })),
  itemLevel: numOrNull,
  bags: orNull(stacks),
  bank: orNull(stacks),
  mail: orNull(record({ letters: num, money: num, items: stacks })),
  quests: orNull(
    listOf(
      record({
        title: text,
        level: numOrNull,
        zone: textOrNull,
        complete: bool,
        objectives: listOf(record({ text, done: bool })),
      }),
    ),
  ),
  professions: listOf(profession),
  reputation: listOf(record({ name: text, standing: text, rank: num, value: num, max: num })),
});

export const isAddonStatus: Guard<AddonStatus> = record<AddonStatus>({
  updateFailed: bool,
  id: text,
  name: text,
  available: bool,
  installed: bool,
  version: textOrNull,
});

export const isFolderInfo: Guard<FolderInfo> = record<FolderInfo>({
  path: text,
  accounts: textList,
  savedFiles: num,
  characters: num,
  addon: addonInfo,
});

export const isSyncStatus: Guard<SyncStatus> = record<SyncStatus>({
  lastGameSave: numOrNull,
  lastAcceptedUpload: numOrNull,
  status: text,
});

export const isAppInfo: Guard<AppInfo> = record<AppInfo>({
  version: text,
  platform: text,
  usageUrl: text,
});

export const isPendingQuestion: Guard<PendingQuestion> = record<PendingQuestion>({
  question: textOrNull,
  character: textOrNull,
});

export const isAiModel: Guard<AiModel> = record<AiModel>({ slug: text, name: text });

export const isItemHit: Guard<ItemHit> = record<ItemHit>({
  character: text,
  item: text,
  place: text,
  count: num,
});

export const isScreenshot: Guard<Screenshot> = record<Screenshot>({
  name: text,
  takenAt: num,
  mime: (value): value is Screenshot["mime"] => value === "image/jpeg" || value === "image/png",
  data: text,
});
