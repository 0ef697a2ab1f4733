/**
 * The records the backend sends, in each state the views must handle, as
 * the backend writes them (keys and order as its golden records; a test keeps
 * them so). Each set must fit the pages' declared types.
 */
import type {
  AccountStatus,
  AddonStatus,
  AiModel,
  AiStatus,
  CharacterSheet,
  CharactersPayload,
  FolderInfo,
  Settings,
  SyncStatus,
} from "../src/shared/types";
import accountsJson from "./fixtures/accounts.json";
import addonsJson from "./fixtures/addons.json";
import aiJson from "./fixtures/ai.json";
import bnetJson from "./fixtures/bnet.json";
import charactersJson from "./fixtures/characters.json";
import detectJson from "./fixtures/detect.json";
import foldersJson from "./fixtures/folders.json";
import modelsJson from "./fixtures/models.json";
import settingsJson from "./fixtures/settings.json";
import sheetsJson from "./fixtures/sheets.json";
import syncJson from "./fixtures/sync.json";

export const settings = settingsJson satisfies Record<string, Settings>;
/** Signed out, signed in without a BattleTag, and ready. */
export const accounts = accountsJson satisfies Record<string, AccountStatus>;
/**
 * Nothing stored; credentials stored (with the shipped switch never ready);
 * ready with ChatGPT, and with Claude.
 */
export const ai = aiJson satisfies Record<string, AiStatus>;
/** What `ai_models` lists for each provider, with the switch on. */
export const models = modelsJson satisfies Record<string, AiModel[]>;
/** No game folder, tracker add-on missing, no data, connected, sample data; and odd input. */
export const characters = charactersJson satisfies Record<string, CharactersPayload>;
export const addons = addonsJson satisfies Record<string, AddonStatus[]>;
/** One status per word the sync line knows. */
export const sync = syncJson satisfies Record<string, SyncStatus>;
export const sheets = sheetsJson satisfies Record<string, CharacterSheet>;
export const bnet = bnetJson satisfies Record<string, CharacterSheet[]>;
export const folders = foldersJson satisfies Record<string, FolderInfo>;
export const detect = detectJson satisfies Record<string, string[]>;

/** A deep copy, so a test can change a record without touching the next test's. */
export const copy = <T>(value: T): T => structuredClone(value);
