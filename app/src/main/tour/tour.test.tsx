import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CharactersPicture,
  FlowPicture,
  RosterPicture,
  SearchPicture,
  Stage,
  TrophyCabinet,
  stageScale,
} from ".";

const BASE = "https://icons.wow-forever.example/us/icons/56/";

let root: HTMLElement;
function draw(element: ComponentChild): HTMLElement {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(element, root));
  return root;
}

const texts = (selector: string) => [...root.querySelectorAll(selector)].map((e) => e.textContent);

afterEach(() => {
  if (root) act(() => render(null, root));
  document.body.innerHTML = "";
  vi.unstubAllGlobals();
});

describe("the stage", () => {
  it("scales the 480-unit drawing to the stage's width, 1 at no width", () => {
    expect(stageScale(240)).toBe(0.5);
    expect(stageScale(480)).toBe(1);
    expect(stageScale(0)).toBe(1);
  });

  it("follows the stage's size as it changes, and stops when gone", () => {
    let resized: () => void = () => {};
    const disconnect = vi.fn();
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(callback: () => void) {
          resized = callback;
        }
        observe() {}
        disconnect = disconnect;
      },
    );
    let width = 360;
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => width);
    draw(
      <Stage>
        <p>drawing</p>
      </Stage>,
    );
    const canvas = () => root.querySelector<HTMLElement>(".stage-canvas")!;
    expect(canvas().style.transform).toBe("scale(0.75)");
    width = 600;
    act(() => resized());
    expect(canvas().style.transform).toBe("scale(1.25)");
    expect(root.querySelector(".stage")!.getAttribute("aria-hidden")).toBe("true");
    act(() => render(null, root));
    expect(disconnect).toHaveBeenCalled();
  });

  it("lays a night sky with seven stars behind the picture", () => {
    draw(<TrophyCabinet />);
    expect(root.querySelectorAll(".scene circle")).toHaveLength(7);
    const ids = [...root.querySelectorAll(".scene [id]")].map((e) => e.id);
    draw(<TrophyCabinet />);
    const again = [...root.querySelectorAll(".scene [id]")].map((e) => e.id);
    expect(again.some((id) => ids.includes(id))).toBe(false);
  });
});

describe("the pictures", () => {
  it("fill the trophy cabinet with nine trophies and three empty places", () => {
    draw(<TrophyCabinet />);
    expect(texts(".mock-cabinet-head span")).toEqual(["Trophies", "9 / 120"]);
    const slots = [...root.querySelectorAll(".mock-trophies .slot")];
    expect(slots).toHaveLength(12);
    expect(slots.map((s) => s.className)).toEqual([
      "slot q2",
      ...Array(2).fill("slot q1"),
      "slot q3",
      ...Array(5).fill("slot q1"),
      ...Array(3).fill("slot q0 is-empty"),
    ]);
    expect(slots[0].querySelector("img")?.getAttribute("src")).toBe(
      `${BASE}inv_misc_head_kobold_01.jpg`,
    );
    expect(slots[9].querySelector("img")).toBeNull();
    expect(texts(".mock-tip span")).toEqual(["Morgaine the Sly", "Rare", "Elwynn Forest"]);
  });

  it("list the three sample characters, their total and Doran's sheet", () => {
    draw(<CharactersPicture />);
    const rows = [...root.querySelectorAll(".mock-char")];
    expect(rows.map((r) => [r.className, r.querySelector(".mock-char-who")!.textContent])).toEqual([
      ["mock-char", "Kesh EmberhideLevel 52 Orc"],
      ["mock-char is-open", "Doran AshvaleLevel 34 Dwarf"],
      ["mock-char", "Mira ThornbrookLevel 19 Night Elf"],
    ]);
    expect(root.querySelector(".mock-total")!.textContent).toBe("All characters2785546");
    expect(texts(".mock-sheet .item-name")).toEqual([
      "Smite's Mighty Hammer",
      "Tigerseye",
      "Linen Cloth",
      "Healing Potion",
    ]);
    expect(texts(".mock-sheet .item-count")).toEqual(["×2", "×20", "×5"]);
    expect(texts(".mock-sheet .quest-head b")).toEqual(["A Grim Task", "The Third Fleet"]);
  });

  it("show a search for Hogger", () => {
    draw(<SearchPicture />);
    expect(root.querySelector(".mock-ov-head")!.textContent).toBe("Quillory Search");
    expect(texts(".mock-result > *")).toEqual(["Hogger", "NPC", "Map "]);
  });

  it("show the guild's roster and raid", () => {
    draw(<RosterPicture />);
    expect(texts(".mock-roster-head > *")).toEqual(["Lanterns of Khaz", "42 members"]);
    expect([...root.querySelectorAll(".mock-member")].map((m) => [...m.children].map((c) => c.textContent))).toEqual([
      ["Doran Ashvale", "60", "Guild Master"],
      ["Kesh Emberhide", "60", "Officer"],
      ["Mira Thornbrook", "58", "Raider"],
      ["Tamsin Vale", "60", "Raider"],
      ["Borin Quickaxe", "57", "Member"],
    ]);
    expect(root.querySelector<HTMLElement>(".mock-member .class-name")!.style.getPropertyValue("--class")).toBe(
      "#f48cba",
    );
    expect(root.querySelector(".mock-raid")!.textContent).toBe(
      "Molten CoreThursday, 20:00 32 signed upof 40",
    );
    expect(root.querySelector<HTMLElement>(".mock-raid-bar > span")!.style.width).toBe("80%");
  });

  it("show the flow, naming the maker's site without www", () => {
    draw(<FlowPicture />);
    expect(root.querySelector(".stage")!.className).toBe("stage stage-flow");
    expect(texts(".flow b")).toEqual(["Your add-ons", "Quillory app", "quillory.example"]);
  });
});
