import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBackend } from "../../test/fake-backend";
import { consoleLines, fakeWindow, removeFakeWindow, settle } from "../../test/fake-window";
import * as fixtures from "../../test/fixtures";
import { BNET_REFRESH_MS, CHARS_FALLBACK, FOLDER_GONE, PageState } from "./page-state";
import type { EventName } from "./events";

let fake: FakeBackend;
let state: PageState;
let logged: string[];

const START = ["get_settings", "account_status", "ai_status", "battlenet_characters", "sync_status"];
const EVENTS_HEARD = [
  "settings-changed",
  "signin-changed",
  "account-changed",
  "wow-data-changed",
  "sync-status-changed",
  "addons-changed",
  "battlenet-characters-changed",
];

/** The command names called from now on (subscriptions left out). */
function callsFrom(): () => string[] {
  const from = fake.calls.length;
  return () =>
    fake.calls
      .slice(from)
      .map((c) => c.cmd)
      .filter((cmd) => !cmd.startsWith("plugin:"));
}

async function started(): Promise<void> {
  state.start();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers();
  logged = consoleLines();
  fake = fakeWindow({
    settings: fixtures.settings.onboarded,
    account: fixtures.accounts.ready,
    chars: fixtures.characters.connected,
    addons: fixtures.addons.installed,
    sync: fixtures.sync.ready,
  });
  state = new PageState();
});

afterEach(() => {
  state.stop();
  removeFakeWindow();
  vi.useRealTimers();
});

describe("the start of the shared page data", () => {
  it("sends five requests, then subscribes to seven events, then follows the settings", async () => {
    await started();
    const names = fake.names();
    expect(names.slice(0, 5)).toEqual(START);
    expect(names.slice(5, 12)).toEqual(Array(7).fill("plugin:event|listen"));
    expect(fake.listening()).toEqual(EVENTS_HEARD);
    // The first settings record brings the characters, the add-ons and the hotkey error.
    expect(names.slice(12).sort()).toEqual(["addons_status", "hotkey_error", "wow_characters"]);

    const data = state.view;
    expect(data.settings).toEqual(fixtures.settings.onboarded);
    expect(data.account).toEqual(fixtures.accounts.ready);
    expect(data.ai).toEqual(fixtures.ai.empty);
    expect(data.chars).toEqual(fixtures.characters.connected);
    expect(data.addons).toEqual(fixtures.addons.installed);
    expect(data.sync).toEqual(fixtures.sync.ready);
    expect(data.bnet).toEqual([]);
    expect(data.hotkeyError).toBeNull();
    expect(data.installs).toEqual({});
    expect(logged).toEqual([]);
  });

  it("leaves every member unknown until it is answered", async () => {
    fake.script("get_settings", { pending: true }).script("account_status", { pending: true });
    await started();
    expect(state.view.settings).toBeUndefined();
    expect(state.view.account).toBeUndefined();
    expect(state.view.chars).toBeUndefined();
    fake.waiting("account_status")[0].resolve(fixtures.accounts.signedOut);
    await settle();
    expect(state.view.account).toEqual(fixtures.accounts.signedOut);
  });
});

describe("events", () => {
  const table: [EventName, unknown, string[]][] = [
    ["settings-changed", fixtures.settings.onboarded, ["sync_status", "hotkey_error"]],
    ["signin-changed", fixtures.accounts.noBattletag, ["sync_status", "battlenet_characters"]],
    ["account-changed", fixtures.ai.stored, []],
    ["wow-data-changed", null, ["wow_characters", "addons_status", "sync_status"]],
    ["sync-status-changed", null, ["sync_status"]],
    ["addons-changed", null, ["addons_status"]],
    ["battlenet-characters-changed", null, ["battlenet_characters"]],
  ];

  it.each(table)("%s refreshes what it should", async (event, payload, expected) => {
    await started();
    const calls = callsFrom();
    await fake.send(event, payload);
    await settle();
    expect(calls().sort()).toEqual([...expected].sort());
    expect(logged).toEqual([]);
  });

  it("stores the records the events carry", async () => {
    await started();
    await fake.emit("signin-changed", fixtures.accounts.noBattletag);
    await fake.emit("account-changed", fixtures.ai.stored);
    await fake.emit("settings-changed", fixtures.settings.otherFolder);
    await settle();
    expect(state.view.account).toEqual(fixtures.accounts.noBattletag);
    expect(state.view.ai).toEqual(fixtures.ai.stored);
    expect(state.view.settings).toEqual(fixtures.settings.otherFolder);
  });

  it("logs and ignores a payload of the wrong shape", async () => {
    await started();
    const calls = callsFrom();
    await fake.send("settings-changed", { wowPath: 42 });
    await fake.send("signin-changed", "signed in");
    await fake.send("account-changed", null);
    await settle();
    expect(calls()).toEqual([]);
    expect(state.view.settings).toEqual(fixtures.settings.onboarded);
    expect(state.view.account).toEqual(fixtures.accounts.ready);
    expect(state.view.ai).toEqual(fixtures.ai.empty);
    expect(logged).toEqual([
      "settings-changed: ignored a payload of the wrong shape",
      "signin-changed: ignored a payload of the wrong shape",
      "account-changed: ignored a payload of the wrong shape",
    ]);
  });

  it("signin-changed empties sync at once, until the new answer", async () => {
    await started();
    fake.script("sync_status", { pending: true });
    await fake.emit("signin-changed", fixtures.accounts.signedOut);
    expect(state.view.sync).toBeUndefined();
    fake.waiting("sync_status")[0].resolve(fixtures.sync.signedOut);
    await settle();
    expect(state.view.sync).toEqual(fixtures.sync.signedOut);
  });
});

describe("the game folder rule", () => {
  it("reads characters and add-ons for the first record, also without a folder, and on each new folder", async () => {
    fake.state.settings = fixtures.copy(fixtures.settings.fresh);
    await started();
    expect(fake.names()).toContain("wow_characters");

    let calls = callsFrom();
    await fake.emit("settings-changed", { ...fixtures.settings.fresh, onboarded: true });
    await settle();
    // Same folder: no new reads, but the hotkey error is asked again.
    expect(calls().sort()).toEqual(["hotkey_error", "sync_status"]);

    calls = callsFrom();
    state.setSettings(fixtures.settings.folderChosen);
    await settle();
    expect(calls().sort()).toEqual(["addons_status", "hotkey_error", "wow_characters"]);
  });

  it("keeps no hotkey error when asking for it is refused", async () => {
    fake.state.hotkeyError = "That shortcut is taken.";
    await started();
    expect(state.view.hotkeyError).toBe("That shortcut is taken.");
    fake.script("hotkey_error", { refuse: "no" });
    await fake.emit("settings-changed", fixtures.settings.onboarded);
    await settle();
    expect(state.view.hotkeyError).toBeUndefined();
  });
});

describe("refreshing", () => {
  it("keeps the answer of the later sync request when answers come in reverse", async () => {
    await started();
    fake.script("sync_status", { pending: true });
    void state.refreshSync();
    void state.refreshSync();
    await settle();
    const [first, second] = fake.waiting("sync_status");
    second.resolve(fixtures.sync.pending);
    await settle();
    first.resolve(fixtures.sync.retry);
    await settle();
    expect(state.view.sync).toEqual(fixtures.sync.pending);
  });

  it("ignores a failure of an older sync request, but not of the latest", async () => {
    await started();
    fake.script("sync_status", { pending: true });
    void state.refreshSync();
    void state.refreshSync();
    await settle();
    const [first, second] = fake.waiting("sync_status");
    second.resolve(fixtures.sync.idle);
    first.reject("The sightings service is busy.");
    await settle();
    expect(state.view.sync).toEqual(fixtures.sync.idle);

    void state.refreshSync();
    await settle();
    fake.waiting("sync_status")[2].reject("Still busy.");
    await settle();
    expect(state.view.sync).toBeUndefined();
    expect(logged).toEqual(["sync: The sightings service is busy.", "sync: Still busy."]);
  });

  it("falls back to the unreadable-data record when the characters are refused", async () => {
    fake.script("wow_characters", { refuse: "disk on fire" });
    await started();
    expect(state.view.chars).toEqual(CHARS_FALLBACK);
    expect(CHARS_FALLBACK.problem).toBe("Couldn't read your Talvon data.");
  });

  it("keeps the old add-ons and Battle.net lists when refused, and logs why", async () => {
    fake.state.bnet = fixtures.copy(fixtures.bnet.two);
    await started();
    fake.script("addons_status", { refuse: "Couldn't read the add-ons." });
    fake.script("battlenet_characters", { refuse: { message: "Battle.net is away." } });
    await fake.emit("addons-changed", null);
    await fake.emit("battlenet-characters-changed", null);
    await settle();
    expect(state.view.addons).toEqual(fixtures.addons.installed);
    expect(state.view.bnet).toEqual(fixtures.bnet.two);
    expect(logged).toEqual(["addons: Couldn't read the add-ons.", "bnet: Battle.net is away."]);
  });

  it("fetches only the Battle.net characters every ten minutes", async () => {
    await started();
    const calls = callsFrom();
    await vi.advanceTimersByTimeAsync(BNET_REFRESH_MS - 1);
    expect(calls()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls()).toEqual(["battlenet_characters"]);
    await vi.advanceTimersByTimeAsync(BNET_REFRESH_MS);
    expect(calls()).toEqual(["battlenet_characters", "battlenet_characters"]);
  });
});

describe("install and update phases", () => {
  it("installs: done when the answer lists the add-on, then reads the characters", async () => {
    fake.state.addons = fixtures.copy(fixtures.addons.noFolder);
    await started();
    fake.script("addons_install", { pending: true });
    const done = state.install("quillory-search");
    await settle();
    expect(state.view.installs).toEqual({ "quillory-search": "installing" });
    const calls = callsFrom();
    fake.waiting("addons_install")[0].resolve(fixtures.addons.allInstalled);
    await done;
    expect(state.view.installs).toEqual({ "quillory-search": "done" });
    expect(state.view.addons).toEqual(fixtures.addons.allInstalled);
    expect(calls()).toContain("wow_characters");
  });

  it("an install answer without the add-on fails, logs it and still reads the characters", async () => {
    await started();
    fake.script("addons_install", { value: fixtures.addons.noFolder });
    const calls = callsFrom();
    await state.install("talvon");
    expect(state.view.installs).toEqual({ talvon: "failed" });
    expect(logged).toEqual(["talvon: installed but not detected"]);
    expect(calls()).toEqual(["addons_install", "wow_characters"]);
  });

  it("a refused install fails with its sentence logged", async () => {
    await started();
    fake.script("addons_install", {
      refuse: "Couldn't install Talvon right now. Check your internet connection and try again.",
    });
    await state.install("talvon");
    expect(state.view.installs).toEqual({ talvon: "failed" });
    expect(logged).toEqual([
      "talvon: Couldn't install Talvon right now. Check your internet connection and try again.",
    ]);
  });

  it("a refused update marks every id update-failed, installed or not", async () => {
    await started();
    fake.script("addons_update", { refuse: "Choose your game folder and try again." });
    await state.update(["quillory", "quillory-search"]);
    expect(state.view.installs).toEqual({
      quillory: "update-failed",
      "quillory-search": "update-failed",
    });
  });

  it("an update answer marks each id by its row, and reads no characters", async () => {
    await started();
    const calls = callsFrom();
    fake.script("addons_update", { value: fixtures.addons.installed });
    const done = state.update(["quillory", "quillory-search"]);
    expect(state.view.installs).toEqual({ quillory: "updating", "quillory-search": "updating" });
    await done;
    expect(state.view.installs).toEqual({ quillory: "done", "quillory-search": "failed" });
    expect(calls()).toEqual(["addons_update"]);
  });

  it("does nothing for an empty update", async () => {
    await started();
    const calls = callsFrom();
    await state.update([]);
    expect(calls()).toEqual([]);
    expect(state.view.installs).toEqual({});
  });
});

// Faults of the first version of the shared page data.
describe("mends", () => {
  it("a refused ai_status is logged and keeps the assistant status", async () => {
    vi.useRealTimers();
    const unhandled: unknown[] = [];
    const note = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", note);
    try {
      await started();
      await fake.emit("account-changed", fixtures.ai.stored);
      fake.script("ai_status", { refuse: "The credentials store is locked." });
      await state.refreshAi();
      // Node reports an unhandled rejection once the current task is over.
      await new Promise((resolve) => setTimeout(resolve, 20));
      expect(state.view.ai).toEqual(fixtures.ai.stored);
      expect(logged).toEqual(["ai: The credentials store is locked."]);
      expect(unhandled).toEqual([]);
    } finally {
      process.off("unhandledRejection", note);
    }
  });

  it("characters, add-ons and Battle.net keep the latest request's answer", async () => {
    await started();
    for (const name of ["wow_characters", "addons_status", "battlenet_characters"] as const) {
      fake.script(name, { pending: true });
    }
    // The folder changes twice while the first answers are on their way.
    state.setSettings(fixtures.settings.otherFolder);
    state.setSettings(fixtures.settings.onboarded);
    await fake.emit("battlenet-characters-changed", null);
    await fake.emit("battlenet-characters-changed", null);
    await settle();
    const [oldChars, newChars] = fake.waiting("wow_characters");
    const [oldAddons, newAddons] = fake.waiting("addons_status");
    const [oldBnet, newBnet] = fake.waiting("battlenet_characters");
    newChars.resolve(fixtures.characters.connected);
    newAddons.resolve(fixtures.addons.installed);
    newBnet.resolve(fixtures.bnet.two);
    await settle();
    oldChars.resolve(fixtures.characters.addonMissing);
    oldAddons.resolve(fixtures.addons.noFolder);
    oldBnet.resolve(fixtures.bnet.none);
    await settle();
    expect(state.view.chars).toEqual(fixtures.characters.connected);
    expect(state.view.addons).toEqual(fixtures.addons.installed);
    expect(state.view.bnet).toEqual(fixtures.bnet.two);

    // A failure of the older characters request leaves the newer answer too.
    void state.refreshChars();
    void state.refreshChars();
    await settle();
    const [stale, fresh] = fake.waiting("wow_characters").slice(2);
    fresh.resolve(fixtures.characters.sample);
    stale.reject("gone");
    await settle();
    expect(state.view.chars).toEqual(fixtures.characters.sample);
  });

  it("an install answer older than an add-on refresh leaves the newer list", async () => {
    await started();
    fake.script("addons_install", { pending: true });
    const installing = state.install("quillory-search");
    await settle();
    fake.script("addons_status", { value: fixtures.addons.allInstalled });
    await state.refreshAddons();
    fake.waiting("addons_install")[0].resolve(fixtures.addons.installed);
    await installing;
    expect(state.view.addons).toEqual(fixtures.addons.allInstalled);
    // The install's own verdict still comes from its answer.
    expect(state.view.installs).toEqual({ "quillory-search": "failed" });
  });

  // A command sent while one folder stood can be refused as gone after another (or the same
  // one, put back) was chosen: that refusal is about a folder no longer in question.
  describe("a folder-gone refusal older than the folder chosen since", () => {
    const commandsInFlight = [
      { cmd: "addons_install", run: () => state.install("talvon") },
      { cmd: "addons_update", run: () => state.update(["talvon"]) },
    ] as const;
    const choices = [
      { name: "another folder", again: () => state.setSettings(fixtures.settings.otherFolder) },
      { name: "the same folder, put back", again: () => state.setSettings(fixtures.settings.onboarded) },
    ];
    for (const { cmd, run } of commandsInFlight) {
      for (const { name, again } of choices) {
        it(`${cmd}, then ${name}`, async () => {
          await started();
          fake.script("addons_status", { refuse: FOLDER_GONE });
          await state.refreshAddons();
          expect(state.view.folderGone).toBe(true);
          fake.script("addons_status", undefined);
          fake.script(cmd, { pending: true });
          const done = run();
          await settle();
          again();
          await settle();
          expect(state.view.folderGone).toBeUndefined();
          fake.waiting(cmd)[0].reject(FOLDER_GONE);
          await done;
          await settle();
          expect(state.view.folderGone).toBeUndefined();
        });
      }
    }
  });

  it("an add-on list read after the characters found the folder gone reads the characters again", async () => {
    await started();
    fake.script("wow_characters", { refuse: FOLDER_GONE });
    fake.script("addons_status", { pending: true });
    void state.refreshChars();
    void state.refreshAddons();
    await settle();
    expect(state.view.folderGone).toBe(true);
    // The folder is back: the add-on list is read there.
    fake.script("wow_characters", undefined);
    fake.waiting("addons_status")[0].resolve(fixtures.addons.installed);
    await settle();
    expect(state.view.folderGone).toBeUndefined();
    expect(state.view.chars).toEqual(fixtures.characters.connected);
  });

  it("a subscription confirmed after the end is ended at once", async () => {
    // The shell confirms subscriptions only when the test says so.
    const held: (() => void)[] = [];
    const post = window.webkit!.messageHandlers!.ipc!.postMessage;
    window.webkit!.messageHandlers!.ipc!.postMessage = (message: unknown) => {
      const answer = post(message);
      if ((message as { cmd: string }).cmd !== "plugin:event|listen") return answer;
      return new Promise((resolve) => held.push(() => resolve(answer)));
    };
    state.start();
    await settle();
    expect(held).toHaveLength(7);
    state.stop();
    for (const release of held) release();
    await settle();
    expect(fake.listening()).toEqual([]);
    const calls = callsFrom();
    await fake.send("wow-data-changed", null);
    await settle();
    expect(calls()).toEqual([]);
  });

  it("answers after the end change nothing and the timer stops", async () => {
    fake.script("sync_status", { pending: true });
    await started();
    state.stop();
    fake.waiting("sync_status")[0].resolve(fixtures.sync.ready);
    await settle();
    expect(state.view.sync).toBeUndefined();
    const calls = callsFrom();
    await vi.advanceTimersByTimeAsync(BNET_REFRESH_MS * 2);
    expect(calls()).toEqual([]);
    expect(fake.names().filter((n) => n === "plugin:event|unlisten")).toHaveLength(7);
  });
});
