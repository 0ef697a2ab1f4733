/**
 * The backend's records, as its own writers produce them (the backend's
 * contract suite writes the files under golden/), checked against what the
 * pages declare each command answers and each event carries. A member the
 * backend renames, drops or gives another type fails `tsc --noEmit`.
 *
 * This module is only type-checked: nothing imports it and it never runs.
 */
import type { commands } from "./commands";
import type { EventName, EventPayloads } from "./events";
import type { AiError, Screenshot } from "./types";

import accountStatusNulls from "./golden/account-status-nulls.json";
import accountStatus from "./golden/account-status.json";
import addonStatus from "./golden/addon-status.json";
import aiErrorOff from "./golden/ai-error-off.json";
import aiError from "./golden/ai-error.json";
import aiModels from "./golden/ai-models.json";
import aiStatusNulls from "./golden/ai-status-nulls.json";
import aiStatus from "./golden/ai-status.json";
import appInfo from "./golden/app-info.json";
import battlenetCharacters from "./golden/battlenet-characters.json";
import characterView from "./golden/character-view.json";
import charactersNulls from "./golden/characters-nulls.json";
import characters from "./golden/characters.json";
import eventPayloads from "./golden/event-payloads.json";
import folderInfo from "./golden/folder-info.json";
import itemHits from "./golden/item-hits.json";
import plain from "./golden/plain-answers.json";
import screenshot from "./golden/screenshot.json";
import sectionMissing from "./golden/section-missing.json";
import sectionView from "./golden/section-view.json";
import settingsNulls from "./golden/settings-nulls.json";
import settings from "./golden/settings.json";
import sheetNulls from "./golden/sheet-nulls.json";
import sheet from "./golden/sheet.json";
import syncStatusNulls from "./golden/sync-status-nulls.json";
import syncStatus from "./golden/sync-status.json";
import takeQuestionNulls from "./golden/take-question-nulls.json";
import takeQuestion from "./golden/take-question.json";
import wowDetect from "./golden/wow-detect.json";

type Commands = typeof commands;
type Answer<C extends keyof Commands> = Awaited<ReturnType<Commands[C]>>;

/** The records must fit what command `C` is declared to answer. */
function answers<C extends keyof Commands>(_command: C, ..._records: Answer<C>[]): void {}

/** The records must fit what event `E` is declared to carry. */
function carries<E extends EventName>(_event: E, ..._records: EventPayloads[E][]): void {}

answers("settings", settings, settingsNulls);
answers("updateSettings", settings, settingsNulls);
answers("setHotkey", settings, settingsNulls);
answers("setModel", settings, settingsNulls);
answers("chooseAddons", settings, settingsNulls);
carries("settings-changed", settings, settingsNulls);

answers("characters", characters, charactersNulls);
answers("sheet", sheet, sheetNulls);
answers("battlenetCharacters", [sheet, sheetNulls], battlenetCharacters);
answers("detectWow", wowDetect);
answers("inspectWow", folderInfo);
answers("findItem", itemHits);
answers("addonsStatus", addonStatus);
answers("installAddon", addonStatus);
answers("updateAddons", addonStatus);
answers("character", characterView);
answers("section", sectionView, sectionMissing);
// A JSON module widens every text to string; the other members are checked
// as they stand.
answers("latestScreenshot", { ...screenshot, mime: screenshot.mime as Screenshot["mime"] }, null);

answers("accountStatus", accountStatus, accountStatusNulls);
answers("quillorySignIn", accountStatus, accountStatusNulls);
answers("signOutAccount", accountStatusNulls);
carries("signin-changed", accountStatus, accountStatusNulls);

answers("aiStatus", aiStatus, aiStatusNulls);
answers("signIn", aiStatus, aiStatusNulls);
answers("removeKey", aiStatus, aiStatusNulls);
answers("useAi", aiStatus, aiStatusNulls);
answers("saveKey", aiStatus, aiStatusNulls);
carries("account-changed", aiStatus, aiStatusNulls);

answers("appInfo", appInfo);
answers("syncStatus", syncStatus, syncStatusNulls);
answers("takeQuestion", takeQuestion, takeQuestionNulls, null);

answers("models", aiModels);

// The two assistant commands fail with this record instead of a sentence.
export const assistantErrors: AiError[] = [
  aiError,
  aiErrorOff,
  plain.ai_models.err,
  plain.ai_stream.err,
];

// The remaining commands as the started application of this build answers
// them: a member `ok` holds the answer, a member `err` the sentence the page
// shows through errorText. A command that starts to answer otherwise fails
// here until the page is checked against its new answer.
export const refusals: string[] = [
  plain.set_hotkey.err,
  plain.ask_in_overlay.err,
  plain.open_usage.err,
  plain.chatgpt_sign_in.err,
  plain.chatgpt_sign_out.err,
  plain.use_ai.err,
  plain.save_ai_key.err,
];
answers("suspendHotkey", plain.suspend_hotkey.ok);
answers("resumeHotkey", plain.resume_hotkey.ok);
answers("hotkeyError", plain.hotkey_error.ok);
answers("showOverlay", plain.show_overlay.ok);
answers("hideOverlay", plain.hide_overlay.ok);
answers("showMain", plain.show_main.ok);
answers("retrySync", plain.retry_sync.ok);
answers("openExternal", plain.open_external.ok);
answers("cancelQuillorySignIn", plain.account_cancel_sign_in.ok);
answers("battlenetRelinkDue", plain.battlenet_relink_due.ok);
answers("battlenetCharacters", plain.battlenet_characters.ok);
answers("cancelSignIn", plain.chatgpt_cancel_sign_in.ok);
answers("cancel", plain.ai_cancel.ok);
answers("updateAddons", plain.addons_update.ok);
answers("updateReady", plain.update_ready.ok);
answers("restartForUpdate", plain.update_restart.ok);

carries("addons-changed", eventPayloads["addons-changed"]);
carries("update-ready", eventPayloads["update-ready"]);
