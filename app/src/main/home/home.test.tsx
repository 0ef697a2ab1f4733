import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as fixtures from "../../../test/fixtures";
import { consoleLines } from "../../../test/fake-window";
import { openMain, type MainPage } from "../../../test/main-page";
import type { CharacterSummary, Settings } from "../../shared/types";
import { FOLDER_GONE } from "../../../test/fake-backend";
import { facts, homeData, placeText, syncText } from "./derive";

const chars = fixtures.characters;
const { onboarded } = fixtures.settings;
const doran = chars.connected.characters[0];
const withAddons = (addons: string[]): Settings => ({ ...onboarded, addons });

describe("what home derives", () => {
  const base = { installs: {}, addons: fixtures.addons.installed, bnet: fixtures.bnet.two };

  it.each([
    ["talvon chosen and connected", withAddons(["quillory", "talvon"]), chars.connected, true, 5, 0, true],
    ["connected, but talvon not chosen", withAddons(["quillory"]), chars.connected, false, 0, 2, false],
    ["talvon chosen, no data yet", withAddons(["talvon"]), chars.noData, false, 0, 2, true],
    ["no game folder", { ...withAddons(["quillory"]), wowPath: null }, chars.noGame, false, 0, 2, true],
    ["talvon chosen, not installed", withAddons(["talvon"]), chars.addonMissing, false, 0, 2, true],
  ] as const)("%s", (_, settings, payload, local, locals, bnets, setup) => {
    const home = homeData({ ...base, settings, chars: payload });
    expect([home.local, home.localCharacters.length, home.bnetCharacters.length, home.setupShown]).toEqual([
      local,
      locals,
      bnets,
      setup,
    ]);
  });

  it("adds the local characters' gold, a missing amount as 0", () => {
    const two = { ...chars.connected, characters: [{ ...doran, money: 1_000 }, { ...doran, key: "x", money: null }] };
    expect(homeData({ ...base, settings: onboarded, chars: two }).goldTotal).toBe(1_000);
    expect(homeData({ ...base, settings: onboarded, chars: chars.connected }).goldTotal).toBe(
      410_790 + 2_316_544 + 58_212 + 9_876_543 + 120_000,
    );
  });

  it("lists the chosen installed add-ons whose update failed or runs", () => {
    const rows = fixtures.addons.updateFailed;
    const settings = withAddons(["quillory", "talvon", "quillory-search"]);
    const attention = (installs: Record<string, "updating" | "update-failed" | "done">, addons = rows) =>
      homeData({ ...base, addons, settings, chars: chars.connected, installs }).attention.map((r) => r.id);
    expect(attention({})).toEqual(["quillory"]);
    expect(attention({ quillory: "done", talvon: "updating" }, fixtures.addons.installed)).toEqual(["talvon"]);
    expect(attention({ talvon: "update-failed" }, fixtures.addons.installed)).toEqual(["talvon"]);
    // Not chosen, or not installed: none of home's business.
    expect(homeData({ ...base, addons: rows, settings: withAddons(["talvon"]), chars: chars.connected, installs: {} }).attention).toEqual([]);
  });

  it.each([
    ["off", "Sharing is off."],
    ["signedOut", "Sign in to share discoveries."],
    ["waiting", "Log out or type /reload to save your discoveries."],
    ["idle", "No new discoveries to share."],
    ["pending", "Discoveries are waiting to sync."],
    ["discoveries", "Sharing creatures that need trophy art."],
    ["paused", "Sharing is paused. Quillory will try again later."],
    ["retry", "Couldn’t sync your discoveries."],
    ["update", "Update Quillory to resume sharing."],
    ["ready", ""],
    ["rejected", "Some discoveries couldn’t be accepted."],
    ["constructor", ""],
    ["somethingNew", ""],
  ])("the sync word %s reads %j", (word, text) => {
    expect(syncText(word)).toBe(text);
  });

  it("writes a character's place and facts", () => {
    const c: CharacterSummary = {
      ...doran,
      hardcore: true,
      zone: "Wetlands",
      subzone: "Menethil Harbor",
      professions: [
        { name: "Mining", rank: 150, max: 150 },
        { name: "Herbalism", rank: 0, max: 75 },
      ],
      quests: [
        { title: "A", complete: false },
        { title: "B", complete: true },
      ],
    };
    expect(placeText(c)).toBe("Level 34 Dwarf Paladin in Menethil Harbor, Wetlands · Hardcore");
    expect(facts(c)).toEqual(["Mining 150", "2 quests"]);
    expect(facts({ ...c, professions: [], quests: [c.quests[0]] })).toEqual(["1 quest"]);
    expect(placeText({ ...c, zone: null, subzone: null, hardcore: false })).toBe("Level 34 Dwarf Paladin");
  });
});

describe("home on the page", () => {
  let page: MainPage;
  let logged: string[];
  const READY = {
    settings: withAddons(["quillory", "talvon", "quillory-search"]),
    account: fixtures.accounts.ready,
    chars: chars.connected,
    addons: fixtures.addons.installed,
    sync: fixtures.sync.ready,
  };

  beforeEach(() => {
    logged = consoleLines();
  });
  afterEach(() => page.end());

  it("shows the characters' error state for a wrong-shaped list, never a blank one", async () => {
    const { quests: _, ...withoutQuests } = doran;
    page = await openMain(READY, {
      before: (f) => f.script("wow_characters", { value: { ...chars.connected, characters: [withoutQuests as CharacterSummary] } }),
    });
    expect(page.text("h1")).toBe("Your characters");
    expect(page.text(".chars .field-note")).toBe("Couldn't read your Talvon data.");
    // An answer the page cannot read says nothing about the user's files.
    expect(page.text()).not.toContain("isn't installed");
    expect(page.buttons("Install")).toEqual([]);
    expect(logged).toEqual(["wow_characters: ignored an answer of the wrong shape"]);
  });

  it("still draws home when a Battle.net record has no summary", async () => {
    const { summary: _, ...withoutSummary } = fixtures.bnet.two[0];
    page = await openMain(
      { ...READY, settings: withAddons(["quillory"]) },
      { before: (f) => f.script("battlenet_characters", { value: [withoutSummary as never] }) },
    );
    expect(page.text("h1")).toBe("Your characters");
    expect(page.text(".chars")).toContain("Your characters show here once Battle.net has sent them.");
    expect(logged).toContain("battlenet_characters: ignored an answer of the wrong shape");
  });

  it("asks for a folder that went away, never calling the add-on missing", async () => {
    page = await openMain({ ...READY, chars: chars.addonMissing, folderGone: true });
    expect(page.texts(".chars .status")).toEqual([` ${FOLDER_GONE}`]);
    expect(page.buttons("Choose game folder")).toHaveLength(1);
    expect(page.buttons("Install")).toEqual([]);
    expect(page.text()).not.toMatch(/isn't installed|internet|Couldn't read/);
    expect(logged).toEqual([`addons: ${FOLDER_GONE}`]);
  });

  it("lists the local characters with their total, and no relink line even when due", async () => {
    page = await openMain(READY);
    page.fake.script("battlenet_relink_due", { value: true });
    expect(page.texts(".char-name")).toEqual(chars.connected.characters.map((c) => c.name));
    expect(page.text(".chars-total")).toContain("All characters");
    expect(page.root.querySelector(".relink-line")).toBeNull();
    const row = page.root.querySelector(".char-row")!;
    expect([...row.querySelectorAll(".char-facts > span")].map((f) => f.textContent)).toEqual([
      "Blacksmithing 150",
      "2 quests",
    ]);
    expect(row.querySelector(".char-facts .xp")).not.toBeNull();
    expect(row.querySelector(".char-where")?.textContent).toBe("Level 34 Dwarf Paladin in Menethil Harbor, Wetlands");
    expect(logged).toEqual([]);
  });

  it("shows the two times only for the word ready, and no line at all without a sync record", async () => {
    page = await openMain(READY);
    const line = page.root.querySelector(".discovery-status")!;
    expect(line.getAttribute("aria-label")).toBe("Discovery sharing");
    expect([...line.children].map((c) => c.textContent?.replace(/ .*/, ""))).toEqual(["Last", "Last"]);
    expect(line.querySelectorAll("time")).toHaveLength(2);
    expect(line.querySelector("time")!.getAttribute("datetime")).toBe(new Date(1_699_999_700_000).toISOString());
    page.fake.script("sync_status", { pending: true });
    await page.fake.emit("signin-changed", fixtures.accounts.ready);
    await page.flush();
    expect(page.root.querySelector(".discovery-status")).toBeNull();
  });

  it.each([0, null])("writes a dash for a time of %s", async (none) => {
    const sync = { ...fixtures.sync.waiting, lastGameSave: none, lastAcceptedUpload: none };
    page = await openMain({ ...READY, sync });
    expect(page.text(".discovery-status")).toBe(
      "Last game save —Last successful sync —Log out or type /reload to save your discoveries.",
    );
  });

  it.each([
    ["no folder chosen", { settings: { ...withAddons(["talvon"]), wowPath: null } }],
    ["the folder gone", { folderGone: true }],
  ])("says nothing of saving discoveries with %s, leaving that to the folder block", async (_, state) => {
    page = await openMain({ ...READY, sync: fixtures.sync.waiting, ...state }, {
      before: (f) => f.allowLogs(`addons: ${FOLDER_GONE}`),
    });
    expect(page.root.querySelector(".discovery-status")).not.toBeNull();
    expect(page.text()).not.toContain("/reload to save your discoveries");
    expect(page.buttons("Choose game folder")).toHaveLength(1);
  });

  it("asks for a retry once, and offers it again with the next sync record", async () => {
    page = await openMain({ ...READY, sync: fixtures.sync.retry });
    await page.press("Try again");
    expect(page.button("Retry requested").disabled).toBe(true);
    await page.press("Retry requested");
    expect(page.calls().filter((c) => c === "retry_sync")).toHaveLength(1);
    await page.fake.emit("sync-status-changed", null);
    await page.flush();
    expect(page.button("Try again").disabled).toBe(false);
  });

  it("shows a refused retry by its button and offers it again", async () => {
    page = await openMain({ ...READY, sync: fixtures.sync.retry });
    page.fake.script("retry_sync", { refuse: "The collector is busy.", logs: "sync: The collector is busy." });
    await page.press("Try again");
    expect(page.button("Try again").disabled).toBe(false);
    expect(page.text(".discovery-status .field-note")).toBe("The collector is busy.");
    expect(logged).toEqual(["sync: The collector is busy."]);
  });

  it("opens settings from the update word", async () => {
    page = await openMain({ ...READY, sync: fixtures.sync.update });
    await page.press("Open Settings");
    expect(page.text(".topbar-title")).toBe("Settings");
  });

  it("shows Battle.net characters without gold, opening their bnet: key", async () => {
    page = await openMain({
      ...READY,
      settings: withAddons(["quillory"]),
      bnet: fixtures.bnet.roster,
    });
    expect(page.texts(".char-name")).toEqual(fixtures.bnet.roster.map((s) => s.summary.name));
    expect(page.root.querySelector(".char-list .money")).toBeNull();
    expect(page.text(".credit")).toBe("From Battle.net. Character data © Blizzard Entertainment.");
    await page.click(page.root.querySelector<HTMLElement>(".char-row")!);
    expect(page.calls()).not.toContain("wow_sheet");
    expect(page.text("h1")).toBe(fixtures.bnet.roster[0].summary.name);
  });

  it("tells the user to wait for Battle.net when there is nothing to show", async () => {
    page = await openMain({ ...READY, settings: withAddons(["quillory"]) });
    expect(page.text(".chars")).toContain("Your characters show here once Battle.net has sent them.");
  });

  it("offers to install talvon, and after a failed install shows the trouble line", async () => {
    page = await openMain({ ...READY, chars: chars.addonMissing, addons: fixtures.addons.noFolder });
    expect(page.text(".chars .status")).toBe(" The Talvon add-on isn't installed yet.");
    page.fake.script("addons_install", {
      refuse: "Couldn't install Talvon right now. Check your internet connection and try again.",
      logs: "talvon: Couldn't install Talvon right now. Check your internet connection and try again.",
    });
    await page.press("Install");
    expect(page.text(".install-line")).toContain("Couldn't install Talvon right now.");
    expect(page.buttons("Try again")).toHaveLength(1);
    expect(page.buttons("Choose another game folder")).toHaveLength(1);
  });
});

describe("the relink line", () => {
  let page: MainPage;
  const BNET_HOME = {
    settings: withAddons(["quillory"]),
    account: fixtures.accounts.ready,
    chars: chars.noData,
    addons: fixtures.addons.installed,
    bnet: fixtures.bnet.roster,
  };

  beforeEach(() => {
    consoleLines();
  });
  afterEach(() => page.end());

  it("follows the event, and hides when the question is refused", async () => {
    page = await openMain(BNET_HOME);
    page.fake.script("battlenet_relink_due", { refuse: "Quillory has no command battlenet_relink_due." });
    expect(page.root.querySelector(".relink-line")).toBeNull();
    await page.fake.emit("battlenet-relink-due", true);
    await page.flush();
    expect(page.text(".relink-line")).toBe("Link Battle.net again so Quillory keeps finding your characters.Link Battle.net");
    await page.fake.emit("battlenet-relink-due", false);
    await page.flush();
    expect(page.root.querySelector(".relink-line")).toBeNull();
  });

  it("keeps an event over the answer to the question asked on entry, which came later", async () => {
    page = await openMain(BNET_HOME, { before: (f) => f.script("battlenet_relink_due", { pending: true }) });
    await page.fake.emit("battlenet-relink-due", true);
    page.fake.waiting("battlenet_relink_due")[0].resolve(false);
    await page.flush();
    expect(page.root.querySelector(".relink-line")).not.toBeNull();
  });

  it("links again and hides; a cancelled link keeps the line without an error", async () => {
    page = await openMain(BNET_HOME);
    page.fake.script("battlenet_relink_due", { value: true });
    await page.fake.emit("battlenet-relink-due", true);
    await page.flush();
    page.fake.script("account_sign_in", { pending: true });
    await page.press("Link Battle.net");
    expect(page.text(".relink-line")).toBe("Finish signing in in your browser.Cancel");
    expect(page.fake.calls.find((c) => c.cmd === "account_sign_in")?.args).toEqual({ battlenet: true });
    await page.press("Cancel");
    // The backend ends a cancelled sign-in with the account as it stands.
    page.fake.waiting("account_sign_in")[0].resolve(fixtures.accounts.ready);
    await page.flush();
    expect(page.text(".relink-line")).toContain("Link Battle.net again");
    expect(page.root.querySelector(".field-note")).toBeNull();

    await page.press("Link Battle.net");
    page.fake.waiting("account_sign_in")[1].resolve(fixtures.accounts.ready);
    await page.flush();
    expect(page.root.querySelector(".relink-line")).toBeNull();
  });

  it("shows a refused link under the line and keeps it", async () => {
    page = await openMain(BNET_HOME);
    await page.fake.emit("battlenet-relink-due", true);
    await page.flush();
    page.fake.script("account_sign_in", { refuse: "Too many tries. Wait a minute and try again." });
    await page.press("Link Battle.net");
    expect(page.text(".relink-line")).toContain("Link Battle.net again");
    expect(page.text(".field-note")).toBe("Too many tries. Wait a minute and try again.");
  });
});
