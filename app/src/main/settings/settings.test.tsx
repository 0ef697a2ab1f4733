import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { BUILT_VERSION } from "../../../test/fake-backend";
import * as fixtures from "../../../test/fixtures";
import { consoleLines } from "../../../test/fake-window";
import { openMain, type MainPage } from "../../../test/main-page";
import type { InstallPhase } from "../../shared/page-state";
import type { AddonStatus } from "../../shared/types";
import { FOLDER_GONE } from "../../../test/fake-backend";
import { rowErrorShown, rowSide } from "./rules";

const rows = fixtures.addons;
const quillory = (over: Partial<AddonStatus> = {}): AddonStatus => ({ ...rows.installed[0], ...over });

describe("the add-on rows of settings", () => {
  it.each<[string, AddonStatus, InstallPhase | undefined, string[], boolean]>([
    ["a failed update of a chosen add-on", quillory({ updateFailed: true }), undefined, ["quillory"], true],
    ["a failed update of an add-on not chosen", quillory({ updateFailed: true }), undefined, ["talvon"], false],
    ["a rejected update of an add-on not chosen", quillory(), "update-failed", [], false],
    ["a failed install of an add-on not chosen", quillory({ installed: false, version: null }), "failed", [], true],
    ["an install that ended with nothing there", quillory({ installed: false, version: null }), "done", ["quillory"], true],
    ["an update running", quillory({ updateFailed: true }), "updating", ["quillory"], false],
    ["nothing wrong", quillory(), "done", ["quillory"], false],
  ])("%s: error %s", (_, row, phase, chosen, shown) => {
    expect(rowErrorShown(row, phase, chosen)).toBe(shown);
  });

  it.each<[string, AddonStatus, InstallPhase | undefined, boolean, string]>([
    ["unavailable", rows.installed[3], undefined, false, "soon"],
    ["updating", quillory(), "updating", false, " Updating…"],
    ["installing", quillory({ installed: false }), "installing", false, " Installing Quillory Collector…"],
    ["installed", quillory(), undefined, false, "Installed, version 2.3.0"],
    ["installed without a version", quillory({ version: null }), undefined, false, "Installed"],
    ["not installed", quillory({ installed: false, version: null }), undefined, false, "Install"],
    ["not installed, in trouble", quillory({ installed: false, version: null }), "failed", true, "Try again"],
  ])("the side of %s", (_, row, phase, error, text) => {
    const side = rowSide(row, phase, error);
    expect(side.kind === "soon" ? "soon" : side.text).toBe(text);
  });
});

describe("settings on the page", () => {
  let page: MainPage;
  let logged: string[];
  const STATE = {
    settings: fixtures.settings.onboarded,
    account: fixtures.accounts.ready,
    chars: fixtures.characters.connected,
    addons: rows.installed,
  };

  beforeEach(() => {
    logged = consoleLines();
  });
  afterEach(() => page.end());

  const openSettings = async (state = {}, before?: Parameters<typeof openMain>[1]) => {
    page = await openMain({ ...STATE, ...state }, before);
    await page.click(page.root.querySelector<HTMLElement>(".topbar .icon-btn")!);
  };

  it("asks for a folder that went away, and offers no install into it", async () => {
    await openSettings({ folderGone: true, addons: rows.updateFailed }, { before: (f) => f.script("addons_status", { value: rows.updateFailed }) });
    page.fake.script("addons_status", undefined);
    await page.fake.emit("wow-data-changed", null);
    await page.flush();
    expect(page.text(".addon .folder-gone")).toBe(` ${FOLDER_GONE}`);
    expect(page.buttons("Choose game folder")).toHaveLength(1);
    expect(page.root.querySelector(".addon-path")).toBeNull();
    expect(page.buttons("Install").every((b) => b.disabled)).toBe(true);
    expect(page.text()).not.toMatch(/internet|Couldn't update/);
    expect(logged).toContain(`addons: ${FOLDER_GONE}`);
  });

  it("shows no add-on states of a folder that went away while it was shown", async () => {
    await openSettings();
    expect(page.texts(".addon-row-side")).toContain("Installed, version 2.3.0");
    page.fake.allowLogs(`addons: ${FOLDER_GONE}`);
    page.fake.state.folderGone = true;
    await page.fake.emit("wow-data-changed", null);
    await page.flush();
    expect(page.text(".addon .folder-gone")).toBe(` ${FOLDER_GONE}`);
    expect(page.text(".addon")).not.toContain("Installed");
    expect(page.buttons("Install").length).toBeGreaterThan(0);
    expect(page.buttons("Install").every((b) => b.disabled)).toBe(true);
    // Chosen again, the folder's states come back.
    page.fake.state.folderGone = false;
    page.fake.state.dialog.push(fixtures.settings.onboarded.wowPath!);
    page.fake.state.folders[fixtures.settings.onboarded.wowPath!] = fixtures.folders.client;
    await page.press("Choose game folder");
    expect(page.texts(".addon-row-side")).toContain("Installed, version 2.3.0");
  });

  it("shows the account, the add-ons, the folder, sharing, privacy and about", async () => {
    await openSettings();
    expect(page.texts(".setting-label h2")).toEqual(["Account", "Add-ons", "Sharing", "Privacy", "About"]);
    expect(page.text(".account-email")).toBe("kesh@example.com");
    expect(page.text(".account-names .muted")).toBe("Kesh#1234");
    expect(page.texts(".addon-row-side")).toEqual([
      "Installed, version 2.3.0",
      "Installed, version 1.4.2",
      "Install",
      "Coming soon",
    ]);
    expect(page.text(".addon-path")).toBe(`${fixtures.settings.onboarded.wowPath}Change`);
    expect(page.texts(".plain-list li")).toEqual([
      "Quillory looks up your characters and their guild on quillory.example.",
      "quillory.example keeps your email and BattleTag only for your account.",
      "Quillory never reads your screen or presses keys. It only adds and updates the add-ons you choose.",
    ]);
    expect(page.text(".about-line")).toBe(`Quillory ${BUILT_VERSION}`);
    expect(page.root.querySelector(".about-line b")!.textContent).toBe(BUILT_VERSION);
    // The about line's muted line has no text, so it is not drawn.
    expect(page.root.querySelector(".about-line .muted")).toBeNull();
    expect(page.root.querySelector(".about-update")).toBeNull();
    expect(logged).toEqual([]);
  });

  it("leaves the version out while app_info is missing", async () => {
    await openSettings({}, { before: (f) => f.script("app_info", { pending: true }) });
    expect(page.text(".about-line")).toBe("Quillory ");
  });

  it("shows the error of a failed update only for an add-on the user chose", async () => {
    const failed = rows.updateFailed.map((r) => ({ ...r }));
    await openSettings({ addons: failed, settings: { ...STATE.settings, addons: ["talvon"] } });
    expect(page.root.querySelector(".addon-row .field-note")).toBeNull();
    await page.fake.emit("settings-changed", { ...STATE.settings, addons: ["quillory", "talvon"] });
    await page.flush();
    expect(page.text(".addon-row .field-note")).toBe(
      "Couldn't update Quillory Collector. Your installed version still works.",
    );
    await page.press("Try again");
    expect(page.fake.calls.filter((c) => c.cmd === "addons_update").map((c) => c.args)).toEqual([
      { ids: ["quillory"] },
    ]);
  });

  it("disables every Install without a game folder and says the game was not found", async () => {
    await openSettings({ settings: { ...STATE.settings, wowPath: null }, addons: rows.noFolder });
    expect(page.buttons("Install").map((b) => b.disabled)).toEqual([true, true, true]);
    expect(page.text(".setting .status")).toBe(" World of Warcraft wasn't found on this computer.");
    expect(page.buttons("Choose game folder")).toHaveLength(1);
  });

  it("installs from its row, and a refused install offers Try again", async () => {
    await openSettings({}, {
      before: (f) =>
        f.script("addons_install", {
          refuse: "Couldn't install Quillory Search right now. Check your internet connection and try again.",
          logs: "quillory-search: Couldn't install Quillory Search right now. Check your internet connection and try again.",
        }),
    });
    await page.press("Install");
    expect(page.text(".addon-row:nth-child(3) .field-note")).toBe(
      "Couldn't install Quillory Search right now. Check your internet connection and try again.",
    );
    page.fake.script("addons_install", undefined);
    await page.press("Try again");
    expect(page.texts(".addon-row-side")[2]).toBe("Installed, version 1.0.0");
  });

  it("asks update_ready again on each update-ready, and restarts on request", async () => {
    await openSettings();
    let ready = true;
    page.fake.script("update_ready", { compute: () => ready });
    await page.fake.emit("update-ready", null);
    await page.flush();
    expect(page.text(".about-update")).toBe("A new version of Quillory is ready.Restart now");
    ready = false;
    await page.fake.emit("update-ready", null);
    await page.flush();
    expect(page.root.querySelector(".about-update")).toBeNull();
    expect(page.calls().filter((c) => c === "update_ready")).toHaveLength(3);
  });

  it("shows a refused restart by its button", async () => {
    await openSettings({}, {
      before: (f) => {
        f.script("update_ready", { value: true });
        f.script("update_restart", { refuse: "The update could not be installed." });
      },
    });
    await page.press("Restart now");
    expect(page.text(".about .field-note")).toBe("The update could not be installed.");
    expect(page.button("Restart now").disabled).toBe(false);
  });

  it("saves the sharing choice and follows the returned settings; a failure keeps the stored value", async () => {
    await openSettings({ settings: { ...STATE.settings, shareSightings: false } });
    const box = () => page.root.querySelector<HTMLInputElement>(".sharing input")!;
    expect(box().checked).toBe(false);
    await page.click(box());
    expect(page.fake.calls.find((c) => c.cmd === "update_settings")?.args).toEqual({ patch: { shareSightings: true } });
    expect(box().checked).toBe(true);
    page.fake.script("update_settings", { refuse: "Couldn't save your settings.", logs: "sharing: Couldn't save your settings." });
    await page.click(box());
    expect(box().checked).toBe(true);
    expect(page.text(".setting:nth-child(3) .field-note")).toBe("Couldn’t save your choice. Try again.");
  });

  it("signs out with one call, and shows a refused sign-out by its button", async () => {
    await openSettings({}, { before: (f) => f.script("account_sign_out", { pending: true }) });
    const out = page.button("Sign out");
    await page.click(out);
    await page.click(out);
    expect(page.calls().filter((c) => c === "account_sign_out")).toHaveLength(1);
    expect(out.disabled).toBe(true);
    page.fake.waiting("account_sign_out")[0].reject("Quillory couldn't reach quillory.example. Check your connection.");
    await page.flush();
    expect(page.text(".account .field-note")).toBe("Quillory couldn't reach quillory.example. Check your connection.");
    expect(logged).toEqual(["sign-out: Quillory couldn't reach quillory.example. Check your connection."]);
  });

  it("returns to settings after signing out and in again", async () => {
    await openSettings();
    await page.press("Sign out");
    expect(page.text("h1")).toBe("Sign in with WoW Quillory");
    expect(page.buttons("Back")).toHaveLength(0);
    await page.press("Sign in");
    await new Promise((resolve) => setTimeout(resolve, 80));
    await page.flush();
    expect(page.text(".topbar-title")).toBe("Settings");
  });

  it("runs the setup again and comes back to settings", async () => {
    await openSettings();
    await page.press("Run setup again");
    expect(page.fake.state.settings.onboarded).toBe(false);
    expect(page.text("h1")).toBe("Quillory Collector: your trophy cabinet");
    // Through the tour to the end of the setup; the account is ready, so there is no sign-in step.
    await page.press("Skip");
    await page.press("Continue");
    expect(page.root.querySelectorAll(".steps .is-current")).toHaveLength(1);
    expect(page.root.querySelector(".steps .is-current")!.getAttribute("aria-label")).toBe("Step 2 of 3");
    await page.press("Continue");
    await page.press("Done");
    expect(page.text(".topbar-title")).toBe("Settings");
  });

  it("shows a refused Run setup again by its button", async () => {
    await openSettings({}, { before: (f) => f.script("update_settings", { refuse: "Couldn't save your settings." }) });
    await page.press("Run setup again");
    expect(page.text(".about > .field-note")).toBe("Couldn't save your settings.");
    expect(page.text(".topbar-title")).toBe("Settings");
  });
});
