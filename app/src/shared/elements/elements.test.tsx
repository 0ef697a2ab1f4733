import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import * as fixtures from "../../../test/fixtures";
import { Avatar, Credit, Glyph, GLYPH_NAMES, ItemList, Money, QuestList, Slot, XpBar } from ".";

const BASE = "https://icons.wow-forever.example/us/icons/56/";

let root: HTMLElement;

function draw(element: ComponentChild): HTMLElement {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(element, root));
  return root;
}

/** Tells an image it failed to load, as the browser would. */
function failToLoad(img: Element | null): void {
  if (!img) throw new Error("no image to fail");
  act(() => {
    img.dispatchEvent(new Event("error"));
  });
}

const sources = (at: HTMLElement) => [...at.querySelectorAll("img")].map((img) => img.getAttribute("src"));

afterEach(() => {
  if (root) act(() => render(null, root));
  document.body.innerHTML = "";
});

describe("Money", () => {
  it.each([
    [123_456_789, [["coin coin-g", "12,345"], ["coin coin-s", "67"], ["coin coin-c", "89"]], "12,345 gold, 67 silver, 89 copper"],
    [410_790, [["coin coin-g", "41"], ["coin coin-s", "7"], ["coin coin-c", "90"]], "41 gold, 7 silver, 90 copper"],
    [100, [["coin coin-s", "1"], ["coin coin-c", "0"]], "1 silver, 0 copper"],
    [-5, [["coin coin-c", "0"]], "0 copper"],
  ])("draws %s copper as its coins, read as words", (copper, coins, words) => {
    const at = draw(<Money copper={copper} />);
    expect([...at.querySelectorAll(".coin")].map((c) => [c.className, c.textContent])).toEqual(coins);
    const money = at.querySelector(".money")!;
    expect([money.getAttribute("role"), money.getAttribute("aria-label")]).toEqual(["img", words]);
  });

  it.each([null, Number.NaN, Number.POSITIVE_INFINITY])("draws %s as a muted dash", (copper) => {
    const at = draw(<Money copper={copper} />);
    expect(at.innerHTML).toBe('<span class="money muted">–</span>');
  });
});

describe("Avatar", () => {
  const doran = fixtures.characters.connected.characters[0];

  it("shows the race portrait with the class badge from 40 px, sized and coloured", () => {
    const at = draw(<Avatar character={doran} />);
    const avatar = at.querySelector<HTMLElement>(".avatar")!;
    expect(avatar.style.width).toBe("40px");
    expect(avatar.style.fontSize).toBe("14px");
    expect(avatar.style.getPropertyValue("--class")).toBe("#f48cba");
    expect(sources(at)).toEqual([`${BASE}race_dwarf_male.jpg`, `${BASE}classicon_paladin.jpg`]);
    expect(at.querySelector(".avatar-class")).not.toBeNull();
  });

  it("never shows the badge below 40 px", () => {
    const at = draw(<Avatar character={doran} size={32} />);
    expect(sources(at)).toEqual([`${BASE}race_dwarf_male.jpg`]);
    expect(at.querySelector<HTMLElement>(".avatar")!.style.fontSize).toBe("12px");
  });

  it("falls back to the class icon without a badge, then to the initials", () => {
    const at = draw(<Avatar character={doran} />);
    failToLoad(at.querySelector(".avatar-img"));
    expect(sources(at)).toEqual([`${BASE}classicon_paladin.jpg`]);
    expect(at.querySelector(".avatar-class")).toBeNull();
    failToLoad(at.querySelector(".avatar-img"));
    expect(sources(at)).toEqual([]);
    expect(at.textContent).toBe("DA");
  });

  it("hides a badge that fails and keeps the portrait", () => {
    const at = draw(<Avatar character={doran} />);
    failToLoad(at.querySelector(".avatar-class"));
    expect(sources(at)).toEqual([`${BASE}race_dwarf_male.jpg`]);
  });

  it("shows the initials of a character with no icons at all, in the fallback colour", () => {
    const [odd] = fixtures.characters.odd.characters;
    const at = draw(<Avatar character={odd} size={10} />);
    expect(sources(at)).toEqual([]);
    expect(at.textContent).toBe("<S");
    const avatar = at.querySelector<HTMLElement>(".avatar")!;
    expect(avatar.style.getPropertyValue("--class")).toBe("#cfcfcc");
    expect(avatar.style.fontSize).toBe("10px");
  });

  it("shows a Death Knight's initials when there is no race icon", () => {
    const at = draw(<Avatar character={{ name: "Vex Morrow", class: "DEATHKNIGHT", race: null, sex: 2 }} />);
    expect(sources(at)).toEqual([]);
    expect(at.textContent).toBe("VM");
  });

  it("tries the images again for another character", () => {
    const at = draw(<Avatar character={doran} />);
    failToLoad(at.querySelector(".avatar-img"));
    failToLoad(at.querySelector(".avatar-img"));
    const mira = fixtures.characters.connected.characters[2];
    act(() => render(<Avatar character={mira} />, root));
    expect(sources(at)).toEqual([`${BASE}race_night-elf_female.jpg`, `${BASE}classicon_druid.jpg`]);
  });
});

describe("Slot", () => {
  it.each([
    [1, null],
    [2, "2"],
    [9_999, "9999"],
    [10_000, "9999+"],
    [Number.NaN, null],
  ])("count %s shows %s", (count, badge) => {
    const at = draw(<Slot quality={2} count={count} />);
    expect(at.querySelector(".slot-count")?.textContent ?? null).toBe(badge);
  });

  it("is square, quality-classed and hidden from assistive technology", () => {
    const at = draw(<Slot icon={`${BASE}inv_sword_04.jpg`} quality={9} size={52} class="is-empty" />);
    const slot = at.querySelector<HTMLElement>(".slot")!;
    expect(slot.className).toBe("slot q7 is-empty");
    expect(slot.getAttribute("aria-hidden")).toBe("true");
    expect(slot.style.width).toBe("52px");
    expect(slot.style.height).toBe("52px");
  });

  it("hides an icon that failed once and tries a new address", () => {
    const first = `${BASE}inv_sword_04.jpg`;
    const second = `${BASE}inv_sword_39.jpg`;
    const at = draw(<Slot icon={first} quality={1} />);
    failToLoad(at.querySelector("img"));
    expect(sources(at)).toEqual([]);
    act(() => render(<Slot icon={first} quality={1} />, root));
    expect(sources(at)).toEqual([]);
    act(() => render(<Slot icon={second} quality={1} />, root));
    expect(sources(at)).toEqual([second]);
  });
});

describe("XpBar", () => {
  const doran = fixtures.characters.connected.characters[0];

  it("labels the share to the next level and marks rested experience", () => {
    const at = draw(<XpBar character={doran} label />);
    const xp = at.querySelector<HTMLElement>(".xp")!;
    expect(xp.className).toBe("xp is-rested");
    expect(xp.title).toBe("36% to level 35");
    expect(xp.getAttribute("aria-label")).toBe("36% to level 35");
    expect(at.querySelector(".xp-label")?.textContent).toBe("36% to level 35");
    const rested = at.querySelector<HTMLElement>(".xp-rested")!;
    expect(rested.style.left).toBe(at.querySelector<HTMLElement>(".xp-done")!.style.width);
  });

  it("shows no label unless asked, and nothing without a known level or maximum", () => {
    expect(draw(<XpBar character={{ ...doran, rested: null }} />).querySelector(".xp")?.className).toBe("xp");
    expect(root.querySelector(".xp-label")).toBeNull();
    expect(draw(<XpBar character={{ ...doran, xpMax: 0 }} />).innerHTML).toBe("");
    expect(draw(<XpBar character={{ ...doran, level: null }} />).innerHTML).toBe("");
  });
});

describe("lists", () => {
  it("writes item names and counts, names as text", () => {
    const at = draw(<ItemList stacks={fixtures.sheets.odd.bags!} />);
    const rows = [...at.querySelectorAll("li")].map((li) => [
      li.querySelector(".item-name")!.className,
      li.querySelector(".item-name")!.textContent,
      li.querySelector(".item-count")?.textContent ?? null,
    ]);
    expect(rows).toEqual([
      ["item-name q7", "Worn Shortsword", "×10,000"],
      ["item-name q0", "<b>Unknown</b> ‮thing", "×12,345"],
      ["item-name q1", "javascript:alert(1)", null],
      ["item-name q5", "Thunderfury", null],
    ]);
    expect(at.querySelector("b, a, script")).toBeNull();
  });

  it("colours quest titles by difficulty and lists open objectives", () => {
    const quests = fixtures.sheets.doran.quests!;
    const at = draw(<QuestList quests={quests} level={34} />);
    const titles = [...at.querySelectorAll(".quest-head b")] as HTMLElement[];
    expect(titles.map((b) => [b.textContent, b.style.color])).toEqual([
      ["A Grim Task", "#ffd200"],
      ["The Third Fleet", "#40c040"],
    ]);
    const heads = [...at.querySelectorAll(".quest-head")].map((h) => h.lastElementChild!.textContent);
    expect(heads).toEqual(["Level 35", " Complete"]);
    expect([...at.querySelectorAll(".objectives li")].map((li) => li.textContent)).toEqual([
      "Bonewarders killed: 3/5",
      "Grimbooze killed: 0/1",
    ]);
  });

  it("leaves quest titles uncoloured without the character's level", () => {
    const at = draw(<QuestList quests={fixtures.sheets.doran.quests!} level={null} />);
    expect((at.querySelector(".quest-head b") as HTMLElement).style.color).toBe("");
  });
});

describe("glyphs and credit", () => {
  it("draws every glyph on the 24-unit grid, hidden from assistive technology", () => {
    expect(GLYPH_NAMES).toHaveLength(13);
    for (const name of GLYPH_NAMES) {
      const svg = draw(<Glyph name={name} size={16} />).querySelector("svg")!;
      expect(svg.getAttribute("viewBox")).toBe("0 0 24 24");
      expect(svg.getAttribute("width")).toBe("16");
      expect(svg.getAttribute("aria-hidden")).toBe("true");
      expect(svg.childElementCount).toBeGreaterThan(0);
    }
  });

  it("credits Battle.net", () => {
    expect(draw(<Credit />).textContent).toBe(
      "From Battle.net. Character data © Blizzard Entertainment.",
    );
  });
});
