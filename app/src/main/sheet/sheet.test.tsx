import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as fixtures from "../../../test/fixtures";
import { consoleLines } from "../../../test/fake-window";
import { openMain, type MainPage } from "../../../test/main-page";
import type { CharacterSheet, Stack } from "../../shared/types";
import { BagGrid } from "./parts";
import {
  bagMeta,
  freeCells,
  freeSlots,
  itemLevelMeta,
  mailMeta,
  meterPercent,
  rankColour,
  tooltipPlace,
} from "./rules";
import { placeLine } from "./sheet";

const doran = fixtures.sheets.doran;

describe("the sheet's rules", () => {
  it.each([
    ["12 of 16 used", { used: 12, total: 16 }, 4],
    ["full", { used: 16, total: 16 }, 0],
    ["more used than there are", { used: 20, total: 16 }, 0],
    ["none known", null, 0],
  ])("free cells when %s", (_, slots, cells) => {
    expect(freeCells(freeSlots(slots))).toBe(cells);
  });

  it("draws at most 200 free cells", () => {
    expect(freeCells(300)).toBe(200);
    expect(freeCells(Number.NaN)).toBe(0);
  });

  it.each([
    ["in the middle", { right: 400, top: 300 }, 1040, { x: 406, y: 296 }],
    ["near the right edge", { right: 1000, top: 300 }, 1040, { x: 772, y: 296 }],
    ["at the top", { right: 100, top: 2 }, 1040, { x: 106, y: 8 }],
  ])("the tooltip %s", (_, cell, width, place) => {
    expect(tooltipPlace(cell, width)).toEqual(place);
  });

  it.each([
    [0, "#cc4d38"],
    [1, "#cc4d38"],
    [3, "#bf4500"],
    [4, "#e6b300"],
    [5, "#00991a"],
    [8, "#00991a"],
    [9, "#00991a"],
    [Number.NaN, "#cc4d38"],
  ])("a standing of rank %s is %s", (rank, colour) => {
    expect(rankColour(rank)).toBe(colour);
  });

  it.each([
    [50, 200, 25],
    [300, 200, 100],
    [-5, 200, 0],
    [5, 0, 0],
    [5, -1, 0],
  ])("a bar of %s out of %s is %s%% full", (value, max, percent) => {
    expect(meterPercent(value, max)).toBe(percent);
  });

  it("writes the metas of the sections", () => {
    expect(itemLevelMeta(61.6)).toBe("Item level 62");
    expect(itemLevelMeta(0)).toBeUndefined();
    expect(itemLevelMeta(null)).toBeUndefined();
    expect(mailMeta({ letters: 2, money: 10_500, items: [] })).toBe("2 letters, 1g 5s 0c");
    expect(mailMeta({ letters: 1, money: 0, items: [] })).toBe("1 letter");
    expect(mailMeta({ letters: 0, money: 500, items: doran.bags! })).toBeUndefined();
    expect(bagMeta({ used: 12, total: 16 })).toBe("12 of 16 slots used");
  });

  it("tells where and when the character was saved, and how long it played", () => {
    const s = { ...doran.summary, savedAt: 1_000, played: 90_061 };
    expect(placeLine(s, 1_000 + 7_200)).toBe("Menethil Harbor, Wetlands. Updated 2 hours ago. Played 1d 1h.");
    expect(placeLine({ ...s, zone: null, subzone: null, played: null }, 1_030)).toBe("Updated just now.");
  });
});

describe("the bag grid", () => {
  let root: HTMLElement;
  afterEach(() => {
    act(() => render(null, root));
    root.remove();
  });

  const stacks: Stack[] = [
    { id: 2589, name: "Linen Cloth", count: 12_345, quality: 1 },
    { id: 818, name: "Tigerseye", count: 1, quality: 2 },
  ];

  it("names each stack, adds the free cells and shows a tooltip while a cell is hovered", () => {
    root = document.createElement("div");
    document.body.append(root);
    act(() => render(<BagGrid stacks={stacks} free={3} />, root));
    const cells = [...root.querySelectorAll<HTMLElement>(".bag-cell")];
    expect(cells.map((c) => [c.getAttribute("role"), c.getAttribute("aria-label"), c.tabIndex])).toEqual([
      ["img", "Linen Cloth ×12345", 0],
      ["img", "Tigerseye", 0],
    ]);
    expect(root.querySelectorAll(".bag-free")).toHaveLength(3);
    expect(root.querySelector(".bag-free")!.getAttribute("aria-hidden")).toBe("true");

    vi.spyOn(cells[0], "getBoundingClientRect").mockReturnValue({ right: 1020, top: 200 } as DOMRect);
    vi.stubGlobal("innerWidth", 1040);
    act(() => void cells[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true })));
    act(() => void cells[0].dispatchEvent(new MouseEvent("mouseenter")));
    const tip = root.querySelector<HTMLElement>(".wow-tooltip")!;
    expect(tip.getAttribute("role")).toBe("tooltip");
    expect([tip.style.left, tip.style.top]).toEqual(["772px", "196px"]);
    expect(tip.querySelector(".q1")!.textContent).toBe("Linen Cloth");
    expect(tip.querySelector(".wow-tooltip-count")!.textContent).toBe("×12,345");
    act(() => void cells[0].dispatchEvent(new MouseEvent("mouseleave")));
    expect(root.querySelector(".wow-tooltip")).toBeNull();
    act(() => void cells[1].dispatchEvent(new FocusEvent("focus")));
    expect(root.querySelector(".wow-tooltip-count")).toBeNull();
    act(() => void cells[1].dispatchEvent(new FocusEvent("blur")));
    expect(root.querySelector(".wow-tooltip")).toBeNull();
    // Escape closes it, the focus staying where it was.
    act(() => void cells[1].dispatchEvent(new FocusEvent("focus")));
    act(() => void cells[1].dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(root.querySelector(".wow-tooltip")).toBeNull();
    vi.unstubAllGlobals();
  });
});

describe("the sheet on the page", () => {
  let page: MainPage;
  let logged: string[];
  const STATE = {
    settings: fixtures.settings.onboarded,
    account: fixtures.accounts.ready,
    chars: fixtures.characters.connected,
    addons: fixtures.addons.installed,
  };

  beforeEach(() => {
    logged = consoleLines();
  });
  afterEach(() => page.end());

  const openDoran = async (before?: Parameters<typeof openMain>[1]) => {
    page = await openMain(STATE, before);
    await page.click(page.root.querySelector<HTMLElement>(".char-row")!);
  };
  const parts = () => page.texts(".part-head h2");

  it("shows both columns of a saved sheet with its metas", async () => {
    await openDoran();
    expect(page.text("h1")).toBe("Doran Ashvale");
    expect(parts()).toEqual(["Bags", "Bank", "Professions", "Quests", "Gear", "Reputation"]);
    expect(page.texts(".part-head .muted")).toEqual(["30 of 64 slots used", "2 in your log", "Item level 32"]);
    expect(page.root.querySelectorAll(".bag-cell")).toHaveLength(4);
    expect(page.root.querySelectorAll(".bag-free")).toHaveLength(34);
    expect(page.text(".sheet-page")).toContain("Open your bank in game to see it here.");
    expect(page.text(".sheet-side")).not.toBe("");
    expect(page.text(".guild")).toBe("<Lanterns of Khaz>");
    const standing = page.root.querySelector<HTMLElement>(".meters small")!;
    expect([standing.textContent, standing.style.color]).toEqual(["Honored", "#00991a"]);
    expect(page.texts(".meter-value")).toEqual(["150 / 225", "4,000 / 12,000"]);
    expect(logged).toEqual([]);
  });

  it.each<[string, Partial<CharacterSheet>, string[], string]>([
    ["bank and bags empty", { bags: [], bank: [] }, ["Bags", "Bank", "Professions", "Quests", "Gear", "Reputation"], "Empty.BankEmpty."],
    ["nothing saved", { bags: null, quests: null, gear: [], professions: [], reputation: [], itemLevel: 0 }, ["Bags", "Bank", "Quests", "Gear"], "Not saved yet."],
    ["no quests", { quests: [] }, ["Bags", "Bank", "Professions", "Quests", "Gear", "Reputation"], "No quests in your log."],
    ["mail without letters", { mail: { letters: 0, money: 0, items: doran.bags! } }, ["Bags", "Bank", "Professions", "Quests", "Gear", "Reputation"], ""],
    ["two letters with gold", { mail: { letters: 2, money: 10_500, items: [] } }, ["Bags", "Bank", "Mail", "Professions", "Quests", "Gear", "Reputation"], "2 letters, 1g 5s 0c"],
  ])("%s", async (_, change, titles, text) => {
    await openDoran({ before: (f) => (f.state.sheets["Doran-Realm"] = { ...doran, ...change }) });
    expect(parts()).toEqual(titles);
    expect(page.text(".sheet-cols")).toContain(text);
  });

  it("drops an answer for a sheet that was asked for before the characters changed", async () => {
    await openDoran({ before: (f) => f.script("wow_sheet", { pending: true }) });
    const first = page.fake.waiting("wow_sheet")[0];
    await page.fake.emit("wow-data-changed", null);
    await page.flush();
    const second = page.fake.waiting("wow_sheet")[1];
    second.resolve({ ...doran, bags: [] });
    await page.flush();
    first.resolve(doran);
    await page.flush();
    expect(page.root.querySelectorAll(".bag-cell")).toHaveLength(0);
    expect(page.text(".sheet-cols")).toContain("Empty.");
  });

  it("shows a refusal above the sheet it keeps", async () => {
    await openDoran();
    page.fake.script("wow_sheet", { refuse: "Choose your World of Warcraft folder in Quillory first." });
    await page.fake.emit("wow-data-changed", null);
    await page.flush();
    expect(page.text(".sheet-page > .field-note")).toBe("Choose your World of Warcraft folder in Quillory first.");
    expect(parts()[0]).toBe("Bags");
  });

  it("shows the header bar, the footer and the sentence for a character that is gone", async () => {
    await openDoran({ before: (f) => (f.state.sheets = {}) });
    await page.fake.emit("settings-changed", fixtures.settings.otherFolder);
    page.fake.state.chars = fixtures.copy(fixtures.characters.noData);
    await page.fake.emit("wow-data-changed", null);
    await page.flush();
    expect(page.root.querySelector(".sheet-head")).toBeNull();
    expect(page.text(".sheet-page")).toBe("That character has no saved data.");
    expect(page.buttons("Back")).toHaveLength(1);
    expect(page.root.querySelectorAll(".site-link")).toHaveLength(3);
  });

  it("shows a Battle.net character's gear and professions without gold or a sheet request", async () => {
    page = await openMain({ ...STATE, settings: { ...STATE.settings, addons: ["quillory"] }, bnet: fixtures.bnet.roster });
    const rows = page.root.querySelectorAll<HTMLElement>(".char-row");
    await page.click(rows[0]);
    expect(parts()).toEqual(["Gear", "Professions"]);
    expect(page.texts(".part-head .muted")).toEqual(["Item level 62"]);
    expect(page.texts(".gear-slot")).toEqual(["Head", "Main hand", "Ring"]);
    expect(page.root.querySelector(".sheet-side")).toBeNull();
    expect(page.text(".credit")).toContain("From Battle.net.");
    await page.press("Back");
    await page.click(page.root.querySelectorAll<HTMLElement>(".char-row")[1]);
    expect(parts()).toEqual(["Gear"]);
    expect(page.text(".sheet-cols")).toBe("GearNot saved yet.");
    expect(page.calls()).not.toContain("wow_sheet");
  });
});
