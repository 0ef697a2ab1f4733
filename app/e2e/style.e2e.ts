import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, inject, it } from "vitest";
import * as fixtures from "../test/fixtures";
import { type Session, settled, useBrowser } from "./browser";
import { accessibilityProblems } from "./axe";
import { screenProblems } from "./screens.mjs";

const open = useBrowser();

const STATE = {
  settings: fixtures.settings.onboarded,
  account: fixtures.accounts.ready,
  chars: fixtures.characters.connected,
  addons: fixtures.addons.installed,
  sync: fixtures.sync.ready,
};

async function gallery(width = 1040): Promise<Session> {
  const session = await open("/gallery/", { state: STATE, width });
  await session.page.locator("#fact-sync", { hasText: "ready" }).waitFor();
  await settled(session.page);
  return session;
}

const style = (page: Page, selector: string, property: string) =>
  page.evaluate(
    ([sel, prop]) => getComputedStyle(document.querySelector(sel)!).getPropertyValue(prop),
    [selector, property] as const,
  );

const columns = async (page: Page, selector: string) =>
  (await style(page, selector, "grid-template-columns")).split(" ");

// The theme, as the visual style gives it.
const THEME: [string, string][] = [
  ["--background", "#000"],
  ["--surface-2", "#1a1a1a"],
  ["--surface-3", "#262626"],
  ["--foreground", "#f5f5f4"],
  ["--text", "#cfcfcc"],
  ["--muted", "#9d9d99"],
  ["--accent", "#ef8752"],
  ["--accent-hover", "#f99c6b"],
  ["--accent-deep", "#b9592b"],
  ["--on-accent", "#1a0d05"],
  ["--up", "#5fd07a"],
  ["--down", "#ef6a5a"],
  ["--line", "#ffffff1a"],
  ["--line-strong", "#ffffff2e"],
  ["--wow-gold", "#ffd200"],
  ["--wow-xp", "#94008c"],
  ["--wow-rested", "#0063e0"],
  ["--wow-skill", "#3f48c4"],
  ["--tt-bg", "#16162d"],
  ["--tt-border", "#9a9d9a"],
  ["--tt-border-top", "#f8fcf8"],
  [
    "--tt-shadow",
    "0 0 0 1px #0000008c, 0 0 0 2px #0000002e, inset 0 0 0 1px #000000e6, inset 0 0 5px 1px #0000008c",
  ],
  ["--font", 'Rubik, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif'],
];

describe("the style in a real engine", () => {
  it("declares the theme's variables on the root", async () => {
    const { page } = await gallery();
    const values = await page.evaluate((names) => {
      const root = getComputedStyle(document.documentElement);
      return names.map((name) => root.getPropertyValue(name).replace(/\s+/g, " ").trim());
    }, THEME.map(([name]) => name));
    expect(THEME.map(([name], i) => [name, values[i]])).toEqual(THEME);
    expect(await style(page, "html", "color-scheme")).toBe("dark");
  });

  it("draws everything in Rubik, from the bundled font", async () => {
    const { page, requests } = await gallery();
    expect(await style(page, "body", "font-family")).toMatch(/^Rubik,/);
    const loaded = await page.evaluate(() =>
      [...document.fonts].filter((f) => f.family.replace(/"/g, "") === "Rubik" && f.status === "loaded").length,
    );
    expect(loaded).toBeGreaterThan(0);
    expect(requests.some((url) => /\/Rubik-latin-[\w-]{8}\.woff2$|rubik-latin-wght-normal-[\w-]{8}\.woff2$/.test(url))).toBe(
      true,
    );
  });

  it.each([
    [960, 1],
    [961, 2],
  ])("at %i px a settings row has %i column(s)", async (width, count) => {
    const { page } = await gallery(width);
    expect(await columns(page, "#setting-first")).toHaveLength(count);
  });

  it.each([
    [760, 1],
    [761, 2],
  ])("at %i px the tour has %i column(s)", async (width, count) => {
    const { page } = await gallery(width);
    expect(await columns(page, ".tour")).toHaveLength(count);
    const visualFirst = await page.evaluate(() => {
      const tour = document.querySelector(".tour")!;
      const [text, visual] = [tour.querySelector(".tour-text")!, tour.querySelector(".tour-visual")!];
      return visual.getBoundingClientRect().top < text.getBoundingClientRect().top;
    });
    expect(visualFirst).toBe(count === 1);
  });

  it.each([
    [720, 1, "48px"],
    [721, 2, "64px"],
  ])("at %i px the character sheet has %i column(s) and a %s avatar column", async (width, count, avatar) => {
    const { page } = await gallery(width);
    expect(await columns(page, "#sheet-cols")).toHaveLength(count);
    expect((await columns(page, "#sheet-head"))[0]).toBe(avatar);
  });

  it("fits six 40 px cells a row in a 300 px bag part", async () => {
    const { page } = await gallery();
    expect(await style(page, "#bag-part", "width")).toBe("300px");
    expect(await columns(page, "#bag-part .bag-grid")).toEqual(Array(6).fill("40px"));
    const firstRow = await page.evaluate(() => {
      const cells = [...document.querySelectorAll("#bag-part .bag-grid > *")];
      const top = cells[0].getBoundingClientRect().top;
      return cells.filter((c) => c.getBoundingClientRect().top === top).length;
    });
    expect(firstRow).toBe(6);
  });

  it("borders poor and common items in grey, the others in their colour; common names in the foreground", async () => {
    const { page } = await gallery();
    const borders = await page.evaluate(() =>
      [...document.querySelectorAll("#slots .slot")].slice(0, 8).map((s) => getComputedStyle(s).borderTopColor),
    );
    expect(borders).toEqual([
      "rgb(59, 59, 59)",
      "rgb(59, 59, 59)",
      "rgb(30, 255, 0)",
      "rgb(74, 158, 255)",
      "rgb(194, 124, 255)",
      "rgb(255, 128, 0)",
      "rgb(230, 204, 128)",
      "rgb(0, 204, 255)",
    ]);
    expect(await style(page, "#qualities .q1", "color")).toBe("rgb(245, 245, 244)");
    expect(await style(page, "#qualities .q0", "color")).toBe("rgb(157, 157, 157)");
  });

  it("fills rested experience in the rested blue, plain experience in purple", async () => {
    const { page } = await gallery();
    expect(await style(page, "#xp .xp.is-rested .xp-done", "background-color")).toBe("rgb(0, 99, 224)");
    expect(await style(page, "#xp .xp:not(.is-rested) .xp-done", "background-color")).toBe(
      "rgb(148, 0, 140)",
    );
    expect(await style(page, "#xp .xp-rested", "opacity")).toBe("0.4");
  });

  it("scales each tour picture to its stage as the window resizes", async () => {
    const { page } = await gallery();
    const scales = () =>
      page.evaluate(() =>
        [...document.querySelectorAll(".stage:not(.stage-flow)")].map((stage) => {
          const canvas = stage.querySelector<HTMLElement>(".stage-canvas")!;
          const drawn = canvas.getBoundingClientRect().width;
          return Math.abs(drawn - stage.clientWidth) < 1;
        }),
      );
    expect(await scales()).toEqual(Array(5).fill(true));
    const before = await page.evaluate(() => document.querySelector(".stage")!.clientWidth);
    await page.setViewportSize({ width: 700, height: 720 });
    await expect
      .poll(() => page.evaluate(() => document.querySelector(".stage")!.clientWidth))
      .not.toBe(before);
    await expect.poll(scales).toEqual(Array(5).fill(true));
  });

  it("fits every sample name in the characters picture at the default size", async () => {
    const { page } = await gallery();
    const cut = await page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>(".tour-visual .mock-char-who > :first-child")]
        .filter((name) => name.scrollWidth > name.clientWidth)
        .map((name) => name.textContent),
    );
    expect(cut).toEqual([]);
  });

  it("has no serious or critical accessibility finding", async () => {
    const { page } = await gallery();
    expect(await accessibilityProblems(page)).toEqual([]);
  });

  it("keeps a screenshot at each width the breakpoints meet", async () => {
    const { page } = await gallery();
    const failures: string[] = [];
    for (const width of [1040, 961, 960, 761, 760, 721, 720]) {
      await page.setViewportSize({ width, height: 720 });
      await settled(page);
      await page.waitForTimeout(50);
      const png = await page.screenshot({ animations: "disabled" });
      writeFileSync(join(inject("artifacts"), `gallery-${width}.png`), png);
      failures.push(...screenProblems(png, { width, height: 720 }).map((p) => `${width}: ${p}`));
    }
    expect(failures).toEqual([]);
  });
});
