/**
 * The only way a page reaches the backend: one member per backend command.
 * Each member invokes its command with an object of named arguments and
 * yields the command's result or its error value, adding nothing: no retry,
 * no time-out, no caching. A test keeps the commands invoked here and the
 * backend's command table equal.
 */
import { invoke, type Channel, type Json } from "./ipc";
import type {
  AccountStatus,
  AddonStatus,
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

export const commands = {
  settings: () => invoke<Settings>("get_settings"),
  updateSettings: (patch: SettingsPatch) => invoke<Settings>("update_settings", { patch }),
  setHotkey: (accelerator: string) => invoke<Settings>("set_hotkey", { accelerator }),
  suspendHotkey: () => invoke<null>("suspend_hotkey"),
  resumeHotkey: () => invoke<null>("resume_hotkey"),
  hotkeyError: () => invoke<string | null>("hotkey_error"),
  accountStatus: () => invoke<AccountStatus>("account_status"),
  quillorySignIn: (battlenet = false) => invoke<AccountStatus>("account_sign_in", { battlenet }),
  cancelQuillorySignIn: () => invoke<null>("account_cancel_sign_in"),
  battlenetRelinkDue: () => invoke<boolean>("battlenet_relink_due"),
  signOutAccount: () => invoke<AccountStatus>("account_sign_out"),
  aiStatus: () => invoke<AiStatus>("ai_status"),
  signIn: (newAccount = false) => invoke<AiStatus>("chatgpt_sign_in", { newAccount }),
  cancelSignIn: () => invoke<null>("chatgpt_cancel_sign_in"),
  signOut: () => invoke<AiStatus>("chatgpt_sign_out"),
  saveKey: (provider: string, key: string) => invoke<AiStatus>("save_ai_key", { provider, key }),
  removeKey: (provider: string) => invoke<AiStatus>("remove_ai_key", { provider }),
  useAi: (provider: string) => invoke<AiStatus>("use_ai", { provider }),
  setModel: (provider: string, model: string) =>
    invoke<Settings>("set_ai_model", { provider, model }),
  openUsage: () => invoke<null>("open_usage"),
  openExternal: (url: string) => invoke<null>("open_external", { url }),
  models: (provider: string | null = null) => invoke<Json>("ai_models", { provider }),
  stream: (requestId: string, body: Json, onEvent: Channel<Json>) =>
    invoke<null>("ai_stream", { requestId, body, onEvent }),
  cancel: (requestId: string) => invoke<null>("ai_cancel", { requestId }),
  detectWow: () => invoke<string[]>("wow_detect"),
  inspectWow: (path: string) => invoke<FolderInfo>("wow_inspect", { path }),
  characters: () => invoke<CharactersPayload>("wow_characters"),
  character: (key: string) => invoke<Json>("wow_character", { key }),
  sheet: (key: string) => invoke<CharacterSheet>("wow_sheet", { key }),
  section: (key: string, section: string) => invoke<Json>("wow_section", { key, section }),
  findItem: (query: string) => invoke<ItemHit[]>("wow_find_item", { query }),
  latestScreenshot: (maxAgeSecs: number) =>
    invoke<Screenshot | null>("wow_latest_screenshot", { maxAgeSecs }),
  addonsStatus: () => invoke<AddonStatus[]>("addons_status"),
  chooseAddons: (ids: string[], shareSightings?: boolean) =>
    invoke<Settings>("addons_choose", { ids, shareSightings }),
  installAddon: (id: string) => invoke<AddonStatus[]>("addons_install", { id }),
  updateAddons: (ids: string[]) => invoke<AddonStatus[]>("addons_update", { ids }),
  syncStatus: () => invoke<SyncStatus>("sync_status"),
  retrySync: () => invoke<null>("retry_sync"),
  battlenetCharacters: () => invoke<CharacterSheet[]>("battlenet_characters"),
  showOverlay: () => invoke<null>("show_overlay"),
  hideOverlay: () => invoke<null>("hide_overlay"),
  showMain: () => invoke<null>("show_main"),
  askInOverlay: (question: string, character: string | null) =>
    invoke<null>("ask_in_overlay", { question, character }),
  takeQuestion: () => invoke<PendingQuestion | null>("take_question"),
  appInfo: () => invoke<AppInfo>("app_info"),
  updateReady: () => invoke<boolean>("update_ready"),
  restartForUpdate: () => invoke<null>("update_restart"),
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
