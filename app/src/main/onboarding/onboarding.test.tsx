import { act } from "preact/test-utils";
import { FOLDER_GONE } from "../../../test/fake-backend";
import { START_TIMEOUT_MS } from "../../shared/page-state";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fixtures from "../../../test/fixtures";
import { consoleLines } from "../../../test/fake-window";
import { openMain, type MainPage } from "../../../test/main-page";
import type { FakeBackend } from "../../../test/fake-backend";
import type { AddonStatus } from "../../shared/types";
import { benefits } from "./done-step";
import { canContinue, chosenRows } from "./install-step";
import { sentSelection, shownSelection } from "./addons-step";

const rows = fixtures.addons;
const FOLDER = fixtures.settings.folderChosen.wowPath!;

describe("the setup's rules", () => {
  it("shows the chosen add-ons and the installed available ones until the user picks", () => {
    const settings = { addons: ["talvon", "brennick"] };
    expect(shownSelection(rows.installed, settings, undefined)).toEqual(["quillory", "talvon", "brennick"]);
    expect(sentSelection(rows.installed, ["quillory", "talvon", "brennick"])).toEqual(["quillory", "talvon"]);
    expect(shownSelection(rows.installed, settings, [])).toEqual([]);
  });

  it("continues from the install step once every chosen add-on is in place", () => {
    const chosen = chosenRows(rows.allInstalled, { addons: ["quillory", "talvon", "brennick"] });
    expect(chosen.map((r) => r.id)).toEqual(["quillory", "talvon"]);
    expect(canContinue(FOLDER, chosen, { quillory: "done", talvon: "update-failed" })).toBe(true);
    expect(canContinue(FOLDER, chosen, { quillory: "done", talvon: "updating" })).toBe(false);
    expect(canContinue(FOLDER, chosen, { quillory: "done" })).toBe(false);
    expect(canContinue(null, chosen, { quillory: "done", talvon: "done" })).toBe(false);
    expect(canContinue(FOLDER, [], {})).toBe(false);
    const missing: AddonStatus[] = [{ ...chosen[0], installed: false }];
    expect(canContinue(FOLDER, missing, { quillory: "done" })).toBe(false);
  });

  it("lists what is in place at the end, talvon by whether it found characters", () => {
    const settings = { addons: ["quillory", "talvon"], wowPath: FOLDER };
    expect(benefits(rows.allInstalled, settings, fixtures.characters.connected)).toEqual([
      { text: "Quillory Collector add-on installed", ok: true },
      { text: "Talvon add-on connected", ok: true },
    ]);
    expect(benefits(rows.allInstalled, settings, fixtures.characters.noData)[1]).toEqual({
      text: "Talvon add-on installed. Type /reload in game to add your characters.",
      ok: false,
    });
  });
});

describe("the setup on the page", () => {
  let page: MainPage;
  let logged: string[];

  beforeEach(() => {
    logged = consoleLines();
  });
  afterEach(() => page.end());

  const FRESH = { settings: fixtures.settings.fresh, account: fixtures.accounts.signedOut, addons: rows.noFolder };
  const title = () => page.text("h1");

  /** From the first tour page to the add-on choice. */
  const toAddons = async () => {
    await page.press("Skip");
    expect(title()).toBe("Choose your add-ons");
  };

  it("asks for a folder that went away on the add-on choice, and goes on once one is chosen", async () => {
    page = await openMain(
      { ...FRESH, account: fixtures.accounts.ready, settings: fixtures.settings.folderChosen, folderGone: true },
      { before: (f) => f.allowLogs(`addons: ${FOLDER_GONE}`) },
    );
    await toAddons();
    expect(page.text(".onboarding-body .folder-gone")).toBe(` ${FOLDER_GONE}`);
    expect(page.button("Continue").disabled).toBe(true);
    page.fake.state.folderGone = false;
    page.fake.state.dialog.push(FOLDER);
    page.fake.state.folders[FOLDER] = fixtures.folders.client;
    await page.press("Choose game folder");
    expect(page.root.querySelector(".folder-gone")).toBeNull();
    expect(page.root.querySelectorAll(".addon-row").length).toBe(rows.noFolder.length);
    expect(page.button("Continue").disabled).toBe(false);
    await page.press("Continue");
    expect(title()).toBe("Install your add-ons");
  });

  it("moves the focus to the new heading after every step and view change", async () => {
    page = await openMain({ ...FRESH, account: fixtures.accounts.ready, settings: fixtures.settings.folderChosen });
    const focused = () => document.activeElement?.textContent;
    const steps = ["Next", "Back", "Skip", "Continue", "Continue", "Done"];
    const headings: (string | null | undefined)[] = [focused()];
    for (const label of steps) {
      await page.press(label);
      headings.push(focused());
    }
    expect(headings).toEqual([
      "Quillory Collector: your trophy cabinet",
      "Talvon: all your characters in one place",
      "Quillory Collector: your trophy cabinet",
      "Choose your add-ons",
      "Install your add-ons",
      "You're ready",
      "Your characters",
    ]);
    expect(page.root.querySelector("main")).not.toBeNull();
    await page.click(page.root.querySelector<HTMLElement>(".topbar .icon-btn")!);
    expect(focused()).toBe("Settings");
    await page.press("Back");
    expect(focused()).toBe("Your characters");
  });

  it("tours the add-ons: Back, Skip and Next, and the last page has no Skip", async () => {
    page = await openMain(FRESH);
    expect(title()).toBe("Quillory Collector: your trophy cabinet");
    expect(page.buttons("Back")).toHaveLength(0);
    expect(page.root.querySelector(".dots")!.getAttribute("aria-label")).toBe("Page 1 of 5");
    expect(page.root.querySelector(".steps")).toBeNull();
    await page.press("Next");
    await page.press("Next");
    await page.press("Next");
    expect(title()).toBe("Brennick: your guild's website");
    expect(page.text(".tour-soon")).toBe("Coming soon");
    await page.press("Back");
    expect(title()).toBe("Quillory Search: find anything in game");
    expect(page.root.querySelector(".tour-soon")).toBeNull();
    await page.press("Next");
    await page.press("Next");
    expect(title()).toBe("Quillory keeps it all together");
    expect(page.text(".lead")).toContain("Look up your characters on quillory.example,");
    expect(page.buttons("Skip")).toHaveLength(0);
    await page.press("Next");
    expect(title()).toBe("Choose your add-ons");
    await page.press("Back");
    expect(title()).toBe("Quillory keeps it all together");
  });

  it("opens the three sites from the footer", async () => {
    page = await openMain(FRESH);
    for (const link of page.root.querySelectorAll<HTMLElement>(".site-link")) await page.click(link);
    expect(page.fake.state.opened).toEqual([
      "https://talvon.example",
      "https://quillory.example",
      "https://brennick.example",
    ]);
    expect(page.texts(".site-link")).toEqual(["talvon.example", "quillory.example", "brennick.example"]);
  });

  it("looks for the game on the add-on choice, and saves the choice once with the sharing switch", async () => {
    page = await openMain({ ...FRESH, addons: rows.installed, detect: fixtures.detect.none });
    await toAddons();
    expect(page.calls()).toContain("wow_detect");
    const boxes = () => [...page.root.querySelectorAll<HTMLInputElement>(".addon-rows input")];
    // Installed and available, though not chosen before: selected.
    expect(boxes().map((b) => [b.checked, b.disabled])).toEqual([
      [true, false],
      [true, false],
      [true, false],
      [false, true],
    ]);
    await page.click(boxes()[0]);
    await page.click(page.root.querySelector<HTMLInputElement>(".sharing input")!);
    page.fake.script("addons_choose", { delay: 20 });
    const go = page.button("Continue");
    await page.click(go);
    await page.click(go);
    await new Promise((resolve) => setTimeout(resolve, 40));
    await page.flush();
    expect(page.fake.calls.filter((c) => c.cmd === "addons_choose").map((c) => c.args)).toEqual([
      { ids: ["talvon", "quillory-search"], shareSightings: false },
    ]);
    // Signed out: the sign-in step comes next, the first of three.
    expect(title()).toBe("Sign in with WoW Quillory");
    expect(page.root.querySelector(".steps .is-current")!.getAttribute("aria-label")).toBe("Step 1 of 3");
  });

  it("keeps the page with its alert when the choice cannot be saved, and sends nothing for no add-on", async () => {
    page = await openMain({ ...FRESH, settings: { ...FRESH.settings, addons: [] } }, {
      before: (f) => f.script("addons_choose", { refuse: "Couldn't save your settings.", logs: "addons: Couldn't save your settings." }),
    });
    await toAddons();
    expect(page.button("Continue").disabled).toBe(true);
    await page.click(page.root.querySelector<HTMLInputElement>(".addon-rows input")!);
    await page.press("Continue");
    expect(page.text("[role=alert]")).toBe("Couldn’t save your choices. Try again.");
    expect(title()).toBe("Choose your add-ons");
    expect(logged).toEqual(["addons: Couldn't save your settings."]);
  });

  describe("signing in", () => {
    const toSignIn = async (before?: (f: FakeBackend) => void) => {
      page = await openMain({ ...FRESH, addons: rows.installed }, { before });
      await toAddons();
      await page.press("Continue");
      expect(title()).toBe("Sign in with WoW Quillory");
    };

    it("moves on to the install step once signed in with a BattleTag", async () => {
      await toSignIn();
      await page.press("Sign in");
      expect(page.text(".lead")).toBe("Finish signing in in your browser.");
      expect(page.buttons("Back")).toHaveLength(0);
      await new Promise((resolve) => setTimeout(resolve, 80));
      await page.flush();
      expect(title()).toBe("Install your add-ons");
      expect(page.root.querySelector(".steps .is-done")!.getAttribute("aria-label")).toBe("Step 1 of 3");
      // Back goes to the add-on choice: a ready account has no sign-in step.
      await page.press("Back");
      expect(title()).toBe("Choose your add-ons");
    });

    it("shows the signed-out block again without an error after Cancel", async () => {
      await toSignIn();
      await page.press("Sign in");
      await page.press("Cancel");
      expect(page.text(".lead")).toBe(
        "Quillory uses your WoW Quillory account and finds your characters through Battle.net.",
      );
      expect(page.root.querySelector(".field-note")).toBeNull();
      expect(page.buttons("Sign in")).toHaveLength(1);
      expect(title()).toBe("Sign in with WoW Quillory");
    });

    it("stays on the step without a BattleTag and offers Sign out", async () => {
      await toSignIn((f) => (f.state.signInAs = fixtures.copy(fixtures.accounts.noBattletag)));
      await page.press("Sign in");
      await new Promise((resolve) => setTimeout(resolve, 80));
      await page.flush();
      expect(title()).toBe("Sign in with WoW Quillory");
      await page.press("Sign out");
      expect(page.buttons("Sign out")).toHaveLength(0);
    });

    it("shows the service's refusal in the block", async () => {
      await toSignIn((f) =>
        f.script("account_sign_in", { refuse: "Sign-in isn't working right now. Try again later." }),
      );
      await page.press("Sign in");
      expect(page.text(".signin .field-note")).toBe("Sign-in isn't working right now. Try again later.");
    });

    it("keeps one error line, which the next press of either button clears", async () => {
      await toSignIn((f) => (f.state.signInAs = fixtures.copy(fixtures.accounts.noBattletag)));
      await page.press("Sign in");
      await new Promise((resolve) => setTimeout(resolve, 80));
      await page.flush();
      const note = () => page.texts(".signin .field-note");
      page.fake.script("account_sign_in", { refuse: "Sign-in isn't working right now. Try again later." });
      await page.press("Sign in");
      expect(note()).toEqual(["Sign-in isn't working right now. Try again later."]);
      page.fake.script("account_sign_out", { refuse: "Couldn't sign out." });
      await page.press("Sign out");
      expect(note()).toEqual(["Couldn't sign out."]);
      page.fake.script("account_sign_in", undefined);
      await page.press("Sign in");
      await new Promise((resolve) => setTimeout(resolve, 80));
      await page.flush();
      expect(title()).toBe("Sign in with WoW Quillory");
      expect(note()).toEqual([]);
    });
  });

  describe("installing", () => {
    const READY = {
      settings: { ...fixtures.settings.folderChosen, addons: ["quillory", "talvon", "quillory-search"] },
      account: fixtures.accounts.ready,
      addons: rows.installed,
      chars: fixtures.characters.noData,
    };

    const toInstall = async (state = {}, before?: (f: FakeBackend) => void) => {
      page = await openMain({ ...READY, ...state });
      await toAddons();
      before?.(page.fake);
      await page.press("Continue");
      expect(title()).toBe("Install your add-ons");
    };

    it("updates what is there, installs the rest one by one, then offers Continue", async () => {
      await toInstall({}, (f) => {
        f.script("addons_update", { pending: true });
        // Talvon's install brings the characters it finds.
        f.script("addons_install", {
          compute: async (args, fake) => {
            const row = fake.state.addons.find((r) => r.id === args.id)!;
            Object.assign(row, { installed: true, version: "3.0.0" });
            return fake.state.addons;
          },
        });
      });
      const calls = page.fake.calls.map((c) => c.cmd);
      expect(calls.filter((c) => c === "addons_install")).toHaveLength(1);
      expect(page.fake.calls.find((c) => c.cmd === "addons_update")?.args).toEqual({ ids: ["quillory", "talvon"] });
      expect(page.texts(".addon .status")).toEqual([
        " Updating Quillory Collector…",
        " Updating Talvon…",
        "Quillory Search installed.",
      ]);
      expect(page.button("Continue").disabled).toBe(true);
      page.fake.state.addons[0].version = "2.4.0";
      page.fake.waiting("addons_update")[0].resolve(page.fake.state.addons);
      await page.fake.emit("addons-changed", null);
      await page.flush();
      expect(page.texts(".addon .status")).toEqual([
        "Quillory Collector updated to version 2.4.0.",
        "Talvon already installed, version 1.4.2.",
        "Quillory Search installed.",
      ]);
      expect(page.button("Continue").disabled).toBe(false);
      await page.press("Continue");
      expect(title()).toBe("You're ready");
      expect(page.texts(".benefits li")).toEqual([
        " Quillory Collector add-on installed",
        " Talvon add-on installed. Type /reload in game to add your characters.",
        " Quillory Search add-on installed",
      ]);
    });

    it("starts no install when the step is left while the add-ons are asked for, and starts again on return", async () => {
      await toInstall({ addons: rows.noFolder }, (f) => f.script("addons_status", { pending: true }));
      const asked = page.fake.waiting("addons_status");
      const before = asked.length;
      await page.press("Back");
      expect(title()).toBe("Choose your add-ons");
      for (const call of asked.slice(0, before)) call.resolve(rows.noFolder);
      await page.flush();
      expect(page.calls()).not.toContain("addons_install");
      page.fake.script("addons_status", undefined);
      await page.press("Continue");
      await page.flush();
      expect(page.calls().filter((c) => c === "addons_install")).toHaveLength(3);
    });

    it("shows a refused add-on list with Try again, which asks again", async () => {
      await toInstall({}, (f) =>
        f.script("addons_status", { refuse: "The game folder can't be read.", logs: "addons: The game folder can't be read." }),
      );
      expect(page.text(".addon .field-note")).toBe("The game folder can't be read.");
      page.fake.script("addons_status", undefined);
      await page.press("Try again");
      expect(page.root.querySelector(".addon .field-note")).toBeNull();
      expect(page.calls()).toContain("addons_update");
    });

    it("waits neutrally while the add-on list is on its way, installing nothing", async () => {
      await toInstall({ addons: rows.noFolder }, (f) => f.script("addons_status", { pending: true }));
      expect(page.texts(".addon .status")).toEqual([" Checking your game folder…"]);
      expect(page.text(".addon")).not.toContain("Installing");
      for (const call of page.fake.waiting("addons_status")) call.resolve(rows.noFolder);
      await page.flush();
      expect(page.text(".addon")).not.toContain("Checking your game folder");
    });

    it("asks for the game folder again when it went away, never offering installs", async () => {
      await toInstall({}, (f) => {
        f.allowLogs(`addons: ${FOLDER_GONE}`);
        f.state.folderGone = true;
      });
      expect(page.texts(".addon .status")).toEqual([` ${FOLDER_GONE}`]);
      expect(page.button("Choose game folder")).toBeDefined();
      expect(page.text(".addon")).not.toMatch(/Installing|internet|Try again/);
      expect(page.calls()).not.toContain("addons_install");
      // The same folder, back where it was, chosen again.
      page.fake.state.folderGone = false;
      const folder = READY.settings.wowPath!;
      page.fake.state.dialog.push(folder);
      page.fake.state.folders[folder] = fixtures.folders.client;
      await page.press("Choose game folder");
      await page.flush();
      expect(page.text(".addon")).not.toContain(FOLDER_GONE);
      expect(page.calls()).toContain("addons_install");
    });

    it("a folder-gone answer about the folder chosen before leaves the one chosen since", async () => {
      await toInstall({}, (f) => {
        f.allowLogs(`addons: ${FOLDER_GONE}`);
        f.script("addons_status", { pending: true });
      });
      // Another folder is chosen while the list for the old one is on its way.
      page.fake.script("addons_status", undefined);
      const other = "/mnt/games/other";
      page.fake.state.folders[other] = fixtures.folders.client;
      await page.fake.emit("settings-changed", { ...READY.settings, wowPath: other });
      await page.flush();
      for (const call of page.fake.waiting("addons_status")) call.reject(FOLDER_GONE);
      await page.flush();
      expect(page.text(".onboarding-body")).not.toContain(FOLDER_GONE);
    });

    it("shows the characters talvon found, four of them and how many more", async () => {
      await toInstall({ chars: fixtures.characters.connected });
      expect(page.texts(".found .found-who b")).toEqual([
        "Doran Ashvale",
        "Kesh Emberhide",
        "Mira Thornbrook",
        "Tamsin Vale",
      ]);
      expect(page.text(".found-more")).toBe("and 1 more");
      expect(page.texts(".found-who span")[1]).toBe("Level 52 Orc Warlock · Hardcore");
      expect(page.text(".addon .status")).toContain("Quillory Collector");
    });

    it("ends the setup with Done, and shows a refused Done by its button", async () => {
      await toInstall();
      await page.press("Continue");
      page.fake.script("update_settings", { refuse: "Couldn't save your settings." });
      await page.press("Done");
      expect(page.text(".onboarding-body .field-note")).toBe("Couldn't save your settings.");
      expect(title()).toBe("You're ready");
      page.fake.script("update_settings", undefined);
      await page.press("Done");
      expect(page.root.querySelector(".char-list, .chars")).not.toBeNull();
    });
  });
});

describe("the boot screen", () => {
  let page: MainPage;
  afterEach(() => page.end());

  it.each(["get_settings", "account_status"] as const)(
    "shows a refused %s with Try again, which asks again",
    async (command) => {
      const logged = consoleLines();
      page = await openMain(
        { settings: fixtures.settings.onboarded, account: fixtures.accounts.ready },
        { before: (f) => f.script(command, { refuse: "Quillory can't read its settings." }) },
      );
      expect(page.text("[role=alert]")).toBe("Quillory can't read its settings.");
      expect(logged).toEqual([`${command === "get_settings" ? "settings" : "account"}: Quillory can't read its settings.`]);
      page.fake.script(command, undefined);
      await page.press("Try again");
      expect(page.calls().filter((c) => c === command)).toHaveLength(2);
      expect(page.root.querySelector(".boot")).toBeNull();
      expect(page.root.querySelector(".chars")).not.toBeNull();
    },
  );

  it("shows the error state with Try again when the settings never come", async () => {
    vi.useFakeTimers();
    try {
      const logged = consoleLines();
      page = await openMain(
        { settings: fixtures.settings.onboarded, account: fixtures.accounts.ready },
        { before: (f) => f.script("get_settings", { pending: true }) },
      );
      expect(page.root.querySelector("[role=alert]")).toBeNull();
      await act(async () => void vi.advanceTimersByTime(START_TIMEOUT_MS));
      await page.flush();
      expect(page.text("[role=alert]")).toBe("Quillory didn't answer. Try again.");
      expect(logged).toEqual(["start: Quillory didn't answer. Try again."]);
      page.fake.script("get_settings", undefined);
      await page.press("Try again");
      expect(page.root.querySelector(".boot")).toBeNull();
      expect(page.root.querySelector("h1")?.textContent).toBe("Your characters");
    } finally {
      vi.useRealTimers();
    }
  });

  it("stays black while the first answers are on their way", async () => {
    page = await openMain({}, { before: (f) => f.script("account_status", { pending: true }) });
    expect(page.root.innerHTML).toBe('<main class="boot" tabindex="-1"></main>');
  });
});
