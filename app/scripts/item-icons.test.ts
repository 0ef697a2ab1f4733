import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import shipped from "../src/shared/item-icons";
import { parseItemList, renderModule } from "./item-icons.mjs";

const here = (path: string) => new URL(path, import.meta.url);

describe("the shipped item-icon module", () => {
  const source = readFileSync(here("../src/shared/item-icons.ts"), "utf8");

  it("names each icon once, in byte order, each a lower-case name of 9 to 69 characters", () => {
    const { icons } = shipped;
    expect(icons.length).toBeGreaterThan(0);
    expect(new Set(icons).size).toBe(icons.length);
    expect([...icons].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))).toEqual(icons);
    for (const name of icons) expect(name).toMatch(/^[a-z0-9_]{9,69}$/);
  });

  it("lists items by ascending id, each naming an icon, every icon used", () => {
    const text = /JSON\.parse\(("(?:[^"\\]|\\.)*")\)/.exec(source)?.[1];
    expect(text).toBeDefined();
    const ids = [...(JSON.parse(text!) as string).matchAll(/"(\d+)":/g)].map((m) => Number(m[1]));
    expect(ids.length).toBe(Object.keys(shipped.items).length);
    expect([...ids].sort((a, b) => a - b)).toEqual(ids);
    const used = new Set(Object.values(shipped.items));
    for (const index of used) expect(shipped.icons[index]).toBeDefined();
    expect(used.size).toBe(shipped.icons.length);
  });
});

describe("item-icon generator", () => {
  it("keeps the shipped module in step with its list", () => {
    const list = readFileSync(here("../data/item-icons.tsv"), "utf8");
    const shipped = readFileSync(here("../src/shared/item-icons.ts"), "utf8");
    expect(shipped).toBe(renderModule(parseItemList(list)));
  });

  it("stores each icon once, in byte order, and the items by id", () => {
    const table = parseItemList(
      [
        "build\t1.2.3.4",
        "900\tinv_b",
        "17\tinv_a",
        "# a note",
        "",
        "25\tinv_b",
        "3000\tinv_c",
      ].join("\n"),
    );
    expect(table).toEqual({
      build: "1.2.3.4",
      icons: ["inv_a", "inv_b", "inv_c"],
      items: [
        [17, 0],
        [25, 1],
        [900, 1],
        [3000, 2],
      ],
    });
    const module = renderModule(table);
    expect(module).toContain('icons: "inv_a.inv_b.inv_c".split("."),');
    expect(module).toContain('JSON.parse("{\\"17\\":0,\\"25\\":1,\\"900\\":1,\\"3000\\":2}")');
  });

  it.each([
    ["no build line", "25\tinv_sword_04", /line 1/],
    ["a build line without a build", "build\t", /line 1/],
    ["no items", "build\t1", /no items/],
    ["a missing icon", "build\t1\n25", /line 2/],
    [
      "an id that is not a number",
      "build\t1\nx25\tinv_sword_04",
      /line 2: "x25" is not an item id/,
    ],
    ["an id with a leading zero", "build\t1\n025\tinv_sword_04", /line 2/],
    [
      "a name that would break the joined text",
      "build\t1\n25\tinv.sword",
      /"inv.sword" is not an icon name/,
    ],
    ["an upper-case name", "build\t1\n25\tINV_SWORD", /not an icon name/],
    ["an item listed twice", "build\t1\n25\tinv_a\n25\tinv_b", /line 3: item 25 is listed twice/],
  ])("refuses a list with %s", (_, text, message) => {
    expect(() => parseItemList(text)).toThrow(message);
  });
});
