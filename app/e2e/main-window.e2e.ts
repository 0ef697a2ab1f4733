/**
 * The main window as it ships, in Chromium, on a fake backend that keeps
 * state: the whole first run (tour, add-on choice, sign-in with a Cancel on
 * the way, install, done), home, a character, settings, signing out and in;
 * then the cases the views must get right in a real engine. Every view is
 * kept as a screenshot at 1040 px and at the widths where its layout
 * changes, each checked for a page that drew nothing.
 */
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import { BUILT_VERSION, FOLDER_GONE, type FakeBackend, type FakeState } from "../test/fake-backend";
import * as fixtures from "../test/fixtures";
import type { CharactersPayload } from "../src/shared/types";
import { settled, useBrowser } from "./browser";
import { accessibilityProblems } from "./axe";
import { screenProblems } from "./screens.mjs";

const open = useBrowser();
const HEIGHT = 720;
const PICKED = "/Applications/World of Warcraft";
const CLIENT = fixtures.folders.noAddon.path;

/**
 * Keeps a screenshot of the page at each width, and fails on one that drew
 * nothing; every view and state kept is also checked for accessibility.
 */
async function shoot(page: Page, name: string, widths: number[] = [1040], sparse = false): Promise<void> {
  const failures: string[] = [];
  await settled(page);
  failures.push(...(await accessibilityProblems(page)).map((p) => `${name}: ${p}`));
  for (const width of widths) {
    await page.setViewportSize({ width, height: HEIGHT });
    await settled(page);
    await page.waitForTimeout(50);
    const png = await page.screenshot({ animations: "disabled" });
    writeFileSync(join(inject("artifacts"), `main-${name}-${width}.png`), png);
    failures.push(...screenProblems(png, { width, height: HEIGHT, sparse }).map((p) => `${name} at ${width}: ${p}`));
  }
  if (widths.at(-1) !== 1040) await page.setViewportSize({ width: 1040, height: HEIGHT });
  expect(failures).toEqual([]);
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const heading = (page: Page) => page.locator("h1").first();

/**
 * A backend where the game folder, the add-ons and the characters hang
 * together: the characters are read from the folder, talvon's install
 * brings them, and a sign-in waits until the test lets it finish.
 */
function coherent(fake: FakeBackend): void {
  fake.script("wow_characters", {
    compute: (_, f): CharactersPayload => {
      if (f.state.settings.wowPath === null) return fixtures.characters.noGame;
      const talvon = f.state.addons.find((row) => row.id === "talvon");
      return talvon?.installed
        ? { ...fixtures.characters.connected, folder: f.state.settings.wowPath }
        : { ...fixtures.characters.addonMissing, folder: f.state.settings.wowPath };
    },
  });
  fake.script("addons_status", {
    compute: (_, f) => (f.state.settings.wowPath === null ? fixtures.addons.noFolder : f.state.addons),
  });
}

const FIRST_RUN: Partial<FakeState> = {
  settings: fixtures.settings.fresh,
  account: fixtures.accounts.signedOut,
  addons: fixtures.addons.noFolder,
  detect: [PICKED],
  folders: { [PICKED]: fixtures.folders.noAddon },
  sync: fixtures.sync.ready,
  sheets: { "Doran-Realm": fixtures.sheets.doran },
};

describe("the main window's journey", () => {
  it("goes from the tour through setup to home, a character and settings, and back after signing out and in", async () => {
    const session = await open("/index.html", { state: FIRST_RUN });
    const { page, fake } = session;
    coherent(fake);

    // The tour, each page kept; the first also where the tour stacks.
    await expect.poll(() => heading(page).textContent()).toBe("Quillory Collector: your trophy cabinet");
    await shoot(page, "tour-quillory", [1040, 761, 760]);
    for (const id of ["talvon", "quillory-search", "brennick", "app"]) {
      await button(page, "Next").click();
      await page.locator(".tour").waitFor();
      await shoot(page, `tour-${id}`);
    }
    await button(page, "Back").click();
    await button(page, "Skip").click();

    // The add-on choice finds the game folder by itself.
    await expect.poll(() => heading(page).textContent()).toBe("Choose your add-ons");
    await expect.poll(() => fake.state.settings.wowPath).toBe(CLIENT);
    await shoot(page, "addons");
    await button(page, "Continue").click();

    // Sign-in: once cancelled, then finished in the "browser".
    await expect.poll(() => heading(page).textContent()).toBe("Sign in with WoW Quillory");
    fake.script("account_sign_in", { pending: true });
    fake.script("account_cancel_sign_in", {
      compute: (_, f) => {
        for (const call of f.waiting("account_sign_in").splice(0)) call.resolve(f.state.account);
        return null;
      },
    });
    await button(page, "Sign in").click();
    await page.getByText("Finish signing in in your browser.").waitFor();
    await shoot(page, "signin-waiting", [1040], true);
    await button(page, "Cancel").click();
    await button(page, "Sign in").waitFor();
    expect(await page.locator(".signin .field-note").count()).toBe(0);
    await shoot(page, "signin", [1040], true);
    fake.script("account_sign_in", undefined);
    await button(page, "Sign in").click();

    // The install, with the events the backend sends.
    await expect.poll(() => heading(page).textContent()).toBe("Install your add-ons");
    await expect.poll(() => button(page, "Continue").isEnabled()).toBe(true);
    expect(await page.locator(".found-who b").allTextContents()).toHaveLength(4);
    await shoot(page, "install");
    expect(fake.calls.filter((c) => c.cmd === "addons_install").map((c) => c.args.id)).toEqual([
      "quillory",
      "talvon",
      "quillory-search",
    ]);
    await button(page, "Continue").click();
    await expect.poll(() => heading(page).textContent()).toBe("You're ready");
    await shoot(page, "done");
    await button(page, "Done").click();

    // Home.
    await page.locator(".char-list").waitFor();
    expect(await page.locator(".char-name").allTextContents()).toEqual(
      fixtures.characters.connected.characters.map((c) => c.name),
    );
    await shoot(page, "home", [1040, 720]);

    // A character: its sheet, a bag cell's tooltip, and where the sheet stacks.
    await page.locator(".char-row").first().click();
    await page.locator(".bag-cell").first().waitFor();
    await page.locator(".bag-cell").first().hover();
    await page.locator(".wow-tooltip").waitFor();
    await shoot(page, "sheet", [1040, 721, 720]);
    await button(page, "Back").click();
    await page.locator(".char-list").waitFor();

    // Settings, and signing out and in again comes back to them.
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator(".topbar-title", { hasText: "Settings" }).waitFor();
    await expect.poll(() => page.locator(".about-line").textContent()).toBe(`Quillory ${BUILT_VERSION}`);
    await shoot(page, "settings", [1040, 961, 960]);
    await button(page, "Sign out").click();
    await expect.poll(() => heading(page).textContent()).toBe("Sign in with WoW Quillory");
    await shoot(page, "signin-page", [1040], true);
    await button(page, "Sign in").click();
    await page.locator(".topbar-title", { hasText: "Settings" }).waitFor();
    expect(await page.locator(".account-email").textContent()).toBe("kesh@example.com");
  });
});

const HOME: Partial<FakeState> = {
  settings: fixtures.settings.onboarded,
  account: fixtures.accounts.ready,
  chars: fixtures.characters.connected,
  addons: fixtures.addons.installed,
  sync: fixtures.sync.ready,
};

/** A game folder under a Steam/Proton prefix, 139 characters long. */
const LONG_PATH =
  "/home/player/.local/share/Steam/steamapps/compatdata/22439608170/pfx/drive_c/Program Files (x86)/Blizzard Games/World of Warcraft/_forever_";

/** What sticks out of the window or the settings column; empty when everything fits. */
function overflow(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page is ${root.scrollWidth} px wide`);
    const content = document.querySelector(".content")!;
    if (content.scrollWidth > content.clientWidth) found.push(`the content scrolls to ${content.scrollWidth} px`);
    const column = content.getBoundingClientRect();
    const right = Math.min(column.right, root.clientWidth);
    for (const element of document.querySelectorAll<HTMLElement>(".setting, .addon-row, .addon-row-side, .addon-path, .addon-path .link")) {
      const box = element.getBoundingClientRect();
      if (box.right > right + 0.5) found.push(`.${element.className.split(" ").join(".")} ends at ${Math.round(box.right)} px`);
    }
    return found;
  });
}

/** How the settings rows are drawn, where that differs from their style: gaps, states away from the end, double hairlines. */
function rowProblems(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = [];
    const rows = [...document.querySelectorAll<HTMLElement>(".setting")];
    rows.slice(1).forEach((row, i) => {
      const gap = row.getBoundingClientRect().top - rows[i].getBoundingClientRect().bottom;
      if (Math.abs(gap) > 0.5) found.push(`${Math.round(gap)} px above "${row.querySelector("h2")?.textContent}"`);
    });
    for (const side of document.querySelectorAll<HTMLElement>(".setting .addon-row-side")) {
      const row = side.closest(".addon-row")!.getBoundingClientRect();
      const gap = row.right - side.getBoundingClientRect().right;
      if (gap > 0.5) found.push(`"${side.textContent}" ends ${Math.round(gap)} px before its row`);
    }
    // A hairline inside a row with nothing drawn under it doubles the row's own.
    for (const row of rows) {
      const all = [...row.querySelectorAll<HTMLElement>("*")];
      const content = all.filter((e) => e.children.length === 0 && (e.textContent?.trim() || e.matches("input, img, svg")));
      const lowest = Math.max(...content.map((e) => e.getBoundingClientRect().bottom));
      const lines = all.filter(
        (e) => parseFloat(getComputedStyle(e).borderBottomWidth) > 0 && e.getBoundingClientRect().bottom >= lowest,
      );
      if (lines.length > 0) found.push(`"${row.querySelector("h2")?.textContent}" draws ${lines.length + 1} hairlines at its foot`);
    }
    return found;
  });
}

describe("the main window's edge cases in a real engine", () => {
  it.each([1040, 880])("cuts a long game-folder path in Settings at %i px, the whole path as its tooltip", async (width) => {
    const settings = { ...fixtures.settings.onboarded, wowPath: LONG_PATH };
    // An add-on with no description: its state still ends the row.
    const extra = { id: "extra", name: "Extra", available: true, installed: true, version: "1.0.0", updateFailed: false };
    const addons = [...fixtures.addons.installed, extra];
    const session = await open("/index.html", { state: { ...HOME, settings, addons }, width });
    const { page } = session;
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator(".addon-path").waitFor();
    await page.locator(".addon-path").evaluate((e) => e.scrollIntoView({ block: "center" }));
    await shoot(page, `settings-long-path-${width}`, [width]);
    expect(await overflow(page)).toEqual([]);
    expect(await rowProblems(page)).toEqual([]);
    const path = page.locator(".addon-path > span");
    expect(await path.getAttribute("title")).toBe(LONG_PATH);
    expect(await path.evaluate((e) => e.scrollWidth > e.clientWidth)).toBe(true);
    expect(await button(page, "Change").isVisible()).toBe(true);
    // The action beside the cut path keeps its word whole, on one line.
    const changeLines = await button(page, "Change").evaluate((e) => {
      const range = document.createRange();
      range.selectNodeContents(e);
      return range.getClientRects().length;
    });
    expect(changeLines).toBe(1);
  });

  // A path or an address in an error note is one long word: it wraps.
  const LONG_WORD = `Quillory can't read ${LONG_PATH.replaceAll(" ", "_")}/Interface/AddOns/Talvon/Talvon.toc`;

  it.each([
    ["the boot screen", (f) => void f.script("get_settings", { refuse: LONG_WORD, logs: `settings: ${LONG_WORD}` }), undefined],
    ["the character sheet", (f) => void f.script("wow_sheet", { refuse: LONG_WORD }), ".char-row"],
    ["Settings", (f) => void (f.state.chars = { ...fixtures.characters.connected, problem: LONG_WORD }), ".icon-btn"],
  ] as [string, (f: FakeBackend) => void, string | undefined][])("wraps a long word in an error note on %s", async (_, before, open_) => {
    const session = await open("/index.html", { state: HOME, width: 880 });
    const { page, fake } = session;
    await page.locator(".char-list").waitFor();
    before(fake);
    await page.reload({ waitUntil: "load" });
    if (open_) await page.locator(open_).first().click();
    const note = page.locator(".field-note", { hasText: "Talvon.toc" }).first();
    await note.waitFor();
    const box = (await note.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(880);
    expect(
      await page.evaluate(() =>
        [document.documentElement, ...document.querySelectorAll(".content, .boot")].filter(
          (e) => e.scrollWidth > e.clientWidth,
        ).length,
      ),
    ).toBe(0);
  });

  it("asks for a game folder that went away on home and in Settings, never as a missing add-on", async () => {
    const session = await open("/index.html", {
      state: { ...HOME, chars: fixtures.characters.addonMissing, folderGone: true },
    });
    const { page, fake } = session;
    fake.allowLogs(`addons: ${FOLDER_GONE}`);
    await page.locator(".chars .status", { hasText: FOLDER_GONE }).waitFor();
    expect(await button(page, "Choose game folder").count()).toBe(1);
    expect(await page.locator("body").textContent()).not.toMatch(/isn't installed|internet/);
    await shoot(page, "home-folder-gone");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator(".folder-gone").waitFor();
    expect(await page.locator(".folder-gone").textContent()).toBe(` ${FOLDER_GONE}`);
    expect(await button(page, "Choose game folder").count()).toBe(1);
    for (const install of await button(page, "Install").all()) expect(await install.isDisabled()).toBe(true);
    expect(await page.locator("body").textContent()).not.toMatch(/internet/);
    await shoot(page, "settings-folder-gone");
    // The folder is back where it was: choosing it again brings the add-ons back.
    fake.state.folderGone = false;
    fake.state.dialog.push(HOME.settings!.wowPath!);
    fake.state.folders[HOME.settings!.wowPath!] = fixtures.folders.client;
    await button(page, "Choose game folder").click();
    await page.locator(".addon-path").waitFor();
    expect(await page.locator(".folder-gone").count()).toBe(0);
  });

  it("drops a gone folder's add-on states in Settings, and asks for the folder again in a rerun setup", async () => {
    const session = await open("/index.html", { state: { ...HOME, sync: fixtures.sync.waiting } });
    const { page, fake } = session;
    await page.locator(".char-list").waitFor();
    expect(await page.locator(".discovery-status").textContent()).toContain("/reload to save your discoveries");
    // The folder goes away while the program runs.
    fake.allowLogs(`addons: ${FOLDER_GONE}`);
    fake.state.folderGone = true;
    await fake.emit("wow-data-changed", null);
    await page.locator(".chars .status", { hasText: FOLDER_GONE }).waitFor();
    expect(await page.locator(".discovery-status").textContent()).not.toContain("/reload to save your discoveries");
    await page.getByRole("button", { name: "Settings" }).click();
    await page.locator(".folder-gone").waitFor();
    expect(await page.locator(".addon").first().textContent()).not.toContain("Installed");
    await shoot(page, "settings-folder-went-away");
    await button(page, "Run setup again").click();
    await button(page, "Skip").click();
    await expect.poll(() => heading(page).textContent()).toBe("Choose your add-ons");
    await page.locator(".onboarding-body .folder-gone").waitFor();
    expect(await button(page, "Continue").isDisabled()).toBe(true);
    await shoot(page, "addons-folder-gone");
    fake.state.folderGone = false;
    fake.state.dialog.push(HOME.settings!.wowPath!);
    fake.state.folders[HOME.settings!.wowPath!] = fixtures.folders.client;
    await button(page, "Choose game folder").click();
    await expect.poll(() => page.locator(".onboarding-body .folder-gone").count()).toBe(0);
    await expect.poll(() => button(page, "Continue").isDisabled()).toBe(false);
    await button(page, "Continue").click();
    await expect.poll(() => heading(page).textContent()).toBe("Install your add-ons");
  });

  it("waits neutrally on the install step while the add-ons are asked for", async () => {
    const session = await open("/index.html", {
      state: { ...FIRST_RUN, account: fixtures.accounts.ready, settings: fixtures.settings.folderChosen },
    });
    const { page, fake } = session;
    await button(page, "Skip").click();
    await expect.poll(() => heading(page).textContent()).toBe("Choose your add-ons");
    fake.script("addons_status", { pending: true });
    await button(page, "Continue").click();
    await page.getByText("Checking your game folder…").waitFor();
    expect(await page.locator(".onboarding-body").textContent()).not.toContain("Installing");
    await shoot(page, "install-waiting", [1040], true);
    for (const call of fake.waiting("addons_status")) call.resolve(fixtures.addons.noFolder);
  });


  it("stays black until the first answers are in, and shows a refused start with Try again", async () => {
    const session = await open("/index.html", { state: HOME });
    const { page, fake } = session;
    // The first load's calls are all answered before the scripts take over.
    await page.locator(".char-list").waitFor();
    fake.script("get_settings", { refuse: "Quillory can't read its settings.", logs: "settings: Quillory can't read its settings." });
    fake.script("account_status", { pending: true });
    await page.reload({ waitUntil: "load" });
    expect(await page.locator("#root > .boot").count()).toBe(1);
    expect(await page.evaluate(() => getComputedStyle(document.querySelector(".boot")!).backgroundColor)).toBe(
      "rgb(0, 0, 0)",
    );
    fake.waiting("account_status")[0].resolve(fixtures.accounts.ready);
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("Quillory can't read its settings.");
    await shoot(page, "boot-refused", [1040], true);
    fake.script("get_settings", undefined);
    await button(page, "Try again").click();
    await page.locator(".char-list").waitFor();
  });

  it("opens a tooltip near the right edge inside the window", async () => {
    // Enough stacks to fill the grid's rows to the right edge.
    const bags = Array.from({ length: 40 }, (_, i) => ({ id: 2589, name: `Cloth ${i}`, count: i + 1, quality: 1 }));
    const session = await open("/index.html", {
      state: { ...HOME, sheets: { "Doran-Realm": { ...fixtures.sheets.doran, bags } } },
      width: 560,
    });
    const { page } = session;
    await page.locator(".char-row").first().click();
    const cells = page.locator(".bag-cell");
    await cells.first().waitFor();
    // The cell furthest right.
    const index = await cells.evaluateAll((all) => {
      const rights = all.map((c) => c.getBoundingClientRect().right);
      return rights.indexOf(Math.max(...rights));
    });
    await cells.nth(index).hover();
    const tip = await page.locator(".wow-tooltip").boundingBox();
    expect(tip).not.toBeNull();
    expect(tip!.x).toBe(560 - 268);
    expect(tip!.x + tip!.width).toBeLessThanOrEqual(560);
  });

  it("sends one sign-out for a double click", async () => {
    const session = await open("/index.html", { state: HOME });
    const { page, fake } = session;
    fake.script("account_sign_out", { delay: 300 });
    await page.getByRole("button", { name: "Settings" }).click();
    await button(page, "Sign out").dblclick();
    await expect.poll(() => heading(page).textContent()).toBe("Sign in with WoW Quillory");
    expect(fake.calls.filter((c) => c.cmd === "account_sign_out")).toHaveLength(1);
  });

  it("shows Battle.net characters, the relink line and a Battle.net sheet", async () => {
    const session = await open("/index.html", {
      state: {
        ...HOME,
        settings: { ...fixtures.settings.onboarded, addons: ["quillory", "quillory-search"] },
        bnet: fixtures.bnet.roster,
        sync: fixtures.sync.retry,
      },
    });
    const { page, fake } = session;
    await page.locator(".char-list").waitFor();
    fake.script("battlenet_relink_due", { value: true });
    await page.reload({ waitUntil: "load" });
    await page.locator(".relink-line").waitFor();
    expect(await page.locator(".char-list .money").count()).toBe(0);
    await shoot(page, "home-battlenet");
    await button(page, "Try again").click();
    await button(page, "Retry requested").waitFor();
    await page.locator(".char-row").first().click();
    await page.locator(".gear").waitFor();
    expect(await page.locator(".sheet-side").count()).toBe(0);
    await shoot(page, "sheet-battlenet", [1040, 720]);
    expect(fake.calls.some((c) => c.cmd === "wow_sheet")).toBe(false);
  });

  it("shows where the tracker add-on stands and what failed", async () => {
    const session = await open("/index.html", {
      state: {
        ...HOME,
        chars: fixtures.characters.addonMissing,
        addons: [fixtures.addons.updateFailed[0], ...fixtures.addons.noFolder.slice(1)],
        sync: fixtures.sync.update,
      },
    });
    const { page, fake } = session;
    fake.script("addons_install", {
      refuse: "Couldn't install Talvon right now. Check your internet connection and try again.",
      logs: "talvon: Couldn't install Talvon right now. Check your internet connection and try again.",
    });
    await button(page, "Install").click();
    await page.locator(".install-line").nth(1).waitFor();
    await shoot(page, "home-trouble");
    await button(page, "Open Settings").click();
    await page.locator(".addon-row .field-note").first().waitFor();
    await shoot(page, "settings-trouble");
  });
});
