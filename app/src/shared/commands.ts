/**
 * The only way a page reaches the backend: one member per backend command.
 * Each member invokes its command with an object of named arguments and
 * yields the command's result or its error value, adding nothing: no retry,
 * no time-out, no caching. An answer of the wrong shape is logged and
 * refused, like an event's payload, so no view ever draws it. A test keeps
 * the commands invoked here and the backend's command table equal.
 */
import { invoke, type Args, type Channel, type Json } from "./ipc";
import {
  anything,
  bool,
  isAccountStatus,
  isAddonStatus,
  isAiModel,
  isAiStatus,
  isAppInfo,
  isCharacterSheet,
  isCharactersPayload,
  isFolderInfo,
  isItemHit,
  isNull,
  isPendingQuestion,
  isScreenshot,
  isSettings,
  isSyncStatus,
  listOf,
  orNull,
  textList,
  type Guard,
} from "./shapes";
import type {
  AccountStatus,
  AddonStatus,
  AiModel,
  AiStatus,
  AppInfo,
  CharacterSheet,
  CharactersPayload,
  FolderInfo,
  ItemHit,
  PendingQuestion,
  Screenshot,
  Settings,
  SettingsPatch,
  SyncStatus,
} from "./types";

/**
 * What each backend command answers, by the name the backend registers it
 * under: the one list of names on the page's side. `commands` calls them and
 * the tests' fake backend answers them.
 */
export interface CommandResults {
  get_settings: Settings;
  update_settings: Settings;
  set_hotkey: Settings;
  suspend_hotkey: null;
  resume_hotkey: null;
  hotkey_error: string | null;
  account_status: AccountStatus;
  account_sign_in: AccountStatus;
  account_cancel_sign_in: null;
  battlenet_relink_due: boolean;
  account_sign_out: AccountStatus;
  ai_status: AiStatus;
  chatgpt_sign_in: AiStatus;
  chatgpt_cancel_sign_in: null;
  chatgpt_sign_out: boolean;
  save_ai_key: AiStatus;
  remove_ai_key: AiStatus;
  use_ai: AiStatus;
  set_ai_model: Settings;
  open_usage: null;
  open_external: null;
  ai_models: AiModel[];
  ai_stream: null;
  ai_cancel: null;
  wow_detect: string[];
  wow_inspect: FolderInfo;
  wow_characters: CharactersPayload;
  wow_character: Json;
  wow_sheet: CharacterSheet;
  wow_section: Json;
  wow_find_item: ItemHit[];
  wow_latest_screenshot: Screenshot | null;
  addons_status: AddonStatus[];
  addons_choose: Settings;
  addons_install: AddonStatus[];
  addons_update: AddonStatus[];
  sync_status: SyncStatus;
  retry_sync: null;
  battlenet_characters: CharacterSheet[];
  show_overlay: null;
  hide_overlay: null;
  show_main: null;
  ask_in_overlay: null;
  take_question: PendingQuestion | null;
  app_info: AppInfo;
  update_ready: boolean;
  update_restart: null;
}

export type CommandName = keyof CommandResults;

/**
 * The shape each answer must have. Answers no page reads (a plain null, the
 * character data the assistant passes on as it is) are taken as they come.
 */
export const ANSWER_SHAPES: { [N in CommandName]: Guard<CommandResults[N]> } = {
  get_settings: isSettings,
  update_settings: isSettings,
  set_hotkey: isSettings,
  suspend_hotkey: isNull,
  resume_hotkey: isNull,
  hotkey_error: orNull((value): value is string => typeof value === "string"),
  account_status: isAccountStatus,
  account_sign_in: isAccountStatus,
  account_cancel_sign_in: anything as Guard<null>,
  battlenet_relink_due: bool,
  account_sign_out: isAccountStatus,
  ai_status: isAiStatus,
  chatgpt_sign_in: isAiStatus,
  chatgpt_cancel_sign_in: anything as Guard<null>,
  chatgpt_sign_out: bool,
  save_ai_key: isAiStatus,
  remove_ai_key: isAiStatus,
  use_ai: isAiStatus,
  set_ai_model: isSettings,
  open_usage: anything as Guard<null>,
  open_external: anything as Guard<null>,
  ai_models: listOf(isAiModel),
  ai_stream: anything as Guard<null>,
  ai_cancel: anything as Guard<null>,
  wow_detect: textList,
  wow_inspect: isFolderInfo,
  wow_characters: isCharactersPayload,
  wow_character: anything as Guard<Json>,
  wow_sheet: isCharacterSheet,
  wow_section: anything as Guard<Json>,
  wow_find_item: listOf(isItemHit),
  wow_latest_screenshot: orNull(isScreenshot),
  addons_status: listOf(isAddonStatus),
  addons_choose: isSettings,
  addons_install: listOf(isAddonStatus),
  addons_update: listOf(isAddonStatus),
  sync_status: isSyncStatus,
  retry_sync: anything as Guard<null>,
  battlenet_characters: listOf(isCharacterSheet),
  show_overlay: anything as Guard<null>,
  hide_overlay: anything as Guard<null>,
  show_main: anything as Guard<null>,
  ask_in_overlay: anything as Guard<null>,
  take_question: orNull(isPendingQuestion),
  app_info: isAppInfo,
  update_ready: bool,
  update_restart: anything as Guard<null>,
};

/** What a caller is refused with when an answer has the wrong shape. */
export const WRONG_SHAPE = "The app sent an answer Quillory can't read.";

/** Invokes a command by its name, typed by what it answers; refuses an answer of the wrong shape. */
async function call<N extends CommandName>(name: N, args?: Args): Promise<CommandResults[N]> {
  const answer = await invoke<unknown>(name, args);
  if (!ANSWER_SHAPES[name](answer)) {
    console.error(`${name}: ignored an answer of the wrong shape`);
    throw WRONG_SHAPE;
  }
  return answer;
}

export const commands = {
  settings: () => call("get_settings"),
  updateSettings: (patch: SettingsPatch) => call("update_settings", { patch }),
  setHotkey: (accelerator: string) => call("set_hotkey", { accelerator }),
  suspendHotkey: () => call("suspend_hotkey"),
  resumeHotkey: () => call("resume_hotkey"),
  hotkeyError: () => call("hotkey_error"),
  accountStatus: () => call("account_status"),
  quillorySignIn: (battlenet = false) => call("account_sign_in", { battlenet }),
  cancelQuillorySignIn: () => call("account_cancel_sign_in"),
  battlenetRelinkDue: () => call("battlenet_relink_due"),
  signOutAccount: () => call("account_sign_out"),
  aiStatus: () => call("ai_status"),
  signIn: (newAccount = false) => call("chatgpt_sign_in", { newAccount }),
  cancelSignIn: () => call("chatgpt_cancel_sign_in"),
  signOut: () => call("chatgpt_sign_out"),
  saveKey: (provider: string, key: string) => call("save_ai_key", { provider, key }),
  removeKey: (provider: string) => call("remove_ai_key", { provider }),
  useAi: (provider: string) => call("use_ai", { provider }),
  setModel: (provider: string, model: string) =>
    call("set_ai_model", { provider, model }),
  openUsage: () => call("open_usage"),
  openExternal: (url: string) => call("open_external", { url }),
  models: (provider: string | null = null) => call("ai_models", { provider }),
  stream: (requestId: string, body: Json, onEvent: Channel<Json>) =>
    call("ai_stream", { requestId, body, onEvent }),
  cancel: (requestId: string) => call("ai_cancel", { requestId }),
  detectWow: () => call("wow_detect"),
  inspectWow: (path: string) => call("wow_inspect", { path }),
  characters: () => call("wow_characters"),
  character: (key: string) => call("wow_character", { key }),
  sheet: (key: string) => call("wow_sheet", { key }),
  section: (key: string, section: string) => call("wow_section", { key, section }),
  findItem: (query: string) => call("wow_find_item", { query }),
  latestScreenshot: (maxAgeSecs: number) =>
    call("wow_latest_screenshot", { maxAgeSecs }),
  addonsStatus: () => call("addons_status"),
  chooseAddons: (ids: string[], shareSightings?: boolean) =>
    call("addons_choose", { ids, shareSightings }),
  installAddon: (id: string) => call("addons_install", { id }),
  updateAddons: (ids: string[]) => call("addons_update", { ids }),
  syncStatus: () => call("sync_status"),
  retrySync: () => call("retry_sync"),
  battlenetCharacters: () => call("battlenet_characters"),
  showOverlay: () => call("show_overlay"),
  hideOverlay: () => call("hide_overlay"),
  showMain: () => call("show_main"),
  askInOverlay: (question: string, character: string | null) =>
    call("ask_in_overlay", { question, character }),
  takeQuestion: () => call("take_question"),
  appInfo: () => call("app_info"),
  updateReady: () => call("update_ready"),
  restartForUpdate: () => call("update_restart"),
};

/**
 * The sentence to show for a rejected command: a text as it is, an object's
 * `message` as text, anything else a general sentence.
 */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error !== null && typeof error === "object" && "message" in error) {
    return String((error as { message: unknown }).message);
  }
  return "Something went wrong.";
}
