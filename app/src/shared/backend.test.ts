import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ANSWER_SHAPES, commands, type CommandName } from "./commands";
import addonStatus from "./golden/addon-status.json";
import aiModels from "./golden/ai-models.json";
import appInfo from "./golden/app-info.json";
import battlenetCharacters from "./golden/battlenet-characters.json";
import charactersNulls from "./golden/characters-nulls.json";
import characters from "./golden/characters.json";
import folderInfo from "./golden/folder-info.json";
import itemHits from "./golden/item-hits.json";
import plain from "./golden/plain-answers.json";
import screenshot from "./golden/screenshot.json";
import sheetNulls from "./golden/sheet-nulls.json";
import sheet from "./golden/sheet.json";
import syncStatusNulls from "./golden/sync-status-nulls.json";
import syncStatus from "./golden/sync-status.json";
import takeQuestionNulls from "./golden/take-question-nulls.json";
import takeQuestion from "./golden/take-question.json";
import wowDetect from "./golden/wow-detect.json";
import { EVENTS } from "./events";
import accountStatusNulls from "./golden/account-status-nulls.json";
import accountStatus from "./golden/account-status.json";
import aiStatusNulls from "./golden/ai-status-nulls.json";
import aiStatus from "./golden/ai-status.json";
import backendCommands from "./golden/commands.json";
import backendEvents from "./golden/events.json";
import settingsNulls from "./golden/settings-nulls.json";
import settings from "./golden/settings.json";
import { ICON_HOST, SITES } from "./hosts";
import { isAccountStatus, isAiStatus, isSettings } from "./shapes";

// The pages and the backend are built from separate sources; these facts
// must be the same on both sides or calls go unanswered, events go unheard
// and icons are blocked. The backend's contract suite keeps the name lists
// under golden/ equal to its own tables.
const source = (path: string) =>
  readFileSync(join(import.meta.dirname, "../../../src", path), "utf8");

function constants(text: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const [, name, value] of text.matchAll(/constexpr std::string_view (\w+) = "([^"]*)";/g)) {
    found.set(name, value);
  }
  return found;
}

/** The command names the members of `commands` invoke, called without arguments. */
async function invokedNames(): Promise<string[]> {
  const names: string[] = [];
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (message: unknown) => {
          names.push((message as { cmd: string }).cmd);
          return '{"ok":null}';
        },
      },
    },
  };
  // A null answer does not fit most commands: only the names matter here.
  const log = vi.spyOn(console, "error").mockImplementation(() => {});
  for (const call of Object.values(commands)) {
    await (call as () => Promise<unknown>)().catch(() => undefined);
  }
  log.mockRestore();
  return names;
}

const missingFrom = (list: string[], names: string[]) =>
  names.filter((name) => !list.includes(name)).sort();

describe("front end and backend", () => {
  afterEach(() => {
    delete window.webkit;
  });

  it("know the same command names", async () => {
    const backend = backendCommands.map((c) => c.name);
    expect(backend).toHaveLength(47);
    const invoked = await invokedNames();
    expect(invoked).toHaveLength(Object.keys(commands).length);
    expect(missingFrom(backend, invoked), "unknown to the backend").toEqual([]);
    expect(missingFrom(invoked, backend), "invoked by no member of commands").toEqual([]);
  });

  it("know the same event names", () => {
    const names: string[] = Object.values(EVENTS);
    expect(backendEvents).toHaveLength(10);
    expect(missingFrom(backendEvents, names), "unknown to the backend").toEqual([]);
    expect(missingFrom(names, backendEvents), "missing from EVENTS").toEqual([]);
  });

  // The pages drop an event whose payload fails its shape check; the
  // backend's own records must pass.
  it.each([
    ["settings-changed", isSettings, [settings, settingsNulls]],
    ["signin-changed", isAccountStatus, [accountStatus, accountStatusNulls]],
    ["account-changed", isAiStatus, [aiStatus, aiStatusNulls]],
  ] as const)("take the backend's %s payloads", (_event, accepts, records) => {
    for (const record of records) expect(accepts(record), JSON.stringify(record)).toBe(true);
  });

  // Every command answer passes the same kind of check.
  it.each([
    ["get_settings", [settings, settingsNulls]],
    ["account_status", [accountStatus, accountStatusNulls]],
    ["ai_status", [aiStatus, aiStatusNulls]],
    ["wow_characters", [characters, charactersNulls]],
    ["wow_sheet", [sheet, sheetNulls]],
    ["battlenet_characters", [battlenetCharacters, [sheet, sheetNulls]]],
    ["addons_status", [addonStatus]],
    ["wow_inspect", [folderInfo]],
    ["wow_detect", [wowDetect]],
    ["wow_find_item", [itemHits]],
    ["sync_status", [syncStatus, syncStatusNulls]],
    ["app_info", [appInfo]],
    ["take_question", [takeQuestion, takeQuestionNulls, null]],
    ["ai_models", [aiModels]],
    ["wow_latest_screenshot", [screenshot, null]],
    ...Object.entries(plain).flatMap(([name, answer]) =>
      "ok" in answer ? [[name, [answer.ok]] as [string, unknown[]]] : [],
    ),
  ] as [string, unknown[]][])("take the backend's %s answers", (name, records) => {
    const fits = ANSWER_SHAPES[name as CommandName];
    for (const record of records) expect(fits(record), JSON.stringify(record)).toBe(true);
  });

  it("allow images from the same icon host", () => {
    expect(constants(source("config/config.h")).get("ICON_ORIGIN")).toBe(ICON_HOST);
  });

  it("name the maker's and the code-name sites alike", () => {
    const config = constants(source("config/config.h"));
    expect(config.get("SITE_URL")).toBe(SITES.maker);
    expect(config.get("CODE_NAME_SITE_URL")).toBe(SITES.codeName);
  });
});
