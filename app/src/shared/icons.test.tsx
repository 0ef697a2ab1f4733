import { act } from "preact/test-utils";
import { render } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each test starts from a page that has not loaded the table yet.
let icons: typeof import("./icons");

beforeEach(async () => {
  vi.resetModules();
  icons = await import("./icons");
});

afterEach(() => {
  vi.doUnmock("./item-icons");
  document.body.innerHTML = "";
});

const BASE = "https://icons.wow-forever.example/us/icons/56/";

describe("itemIconAddress", () => {
  it.each([
    [25, `${BASE}inv_sword_04.jpg`],
    [2589, `${BASE}inv_fabric_linen_01.jpg`],
    [288619, `${BASE}inv_pet_prairiedog.jpg`],
    [1, `${BASE}inv_misc_questionmark.jpg`],
    [25.5, `${BASE}inv_misc_questionmark.jpg`],
    [null, undefined],
    [undefined, undefined],
  ])("gives item %s the address %s", async (id, expected) => {
    const table = await icons.loadItemIcons();
    expect(icons.itemIconAddress(table, id)).toBe(expected);
  });

  it("gives no address before the table is there", () => {
    expect(icons.itemIconAddress(undefined, 25)).toBeUndefined();
  });
});

describe("loadItemIcons", () => {
  it("loads the table once per page", async () => {
    const first = icons.loadItemIcons();
    expect(icons.loadItemIcons()).toBe(first);
    const table = await first;
    expect(table.build).toBe("1.60.1.70630");
    expect(icons.loadItemIcons()).toBe(first);
  });

  it("stays failed after a failed load, and lookups keep giving nothing", async () => {
    vi.doMock("./item-icons", () => {
      throw new Error("the script did not load");
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const first = icons.loadItemIcons();
    await expect(first).rejects.toThrow();
    expect(icons.loadItemIcons()).toBe(first);

    const root = document.createElement("div");
    await act(async () => render(<Slot id={25} />, root));
    await act(async () => {});
    expect(root.querySelector("img")?.getAttribute("src")).toBeNull();
  });
});

function Slot({ id }: { id: number | null }) {
  const lookup = icons.itemIconLookup();
  return <img src={lookup(id)} />;
}

describe("itemIconLookup", () => {
  it("draws icons once the table arrives, without any other change", async () => {
    const root = document.createElement("div");
    act(() =>
      render(
        <>
          <Slot id={25} />
          <Slot id={19019} />
          <Slot id={null} />
        </>,
        root,
      ),
    );
    const sources = () => [...root.querySelectorAll("img")].map((img) => img.getAttribute("src"));
    expect(sources()).toEqual([null, null, null]);

    await act(async () => {
      await icons.loadItemIcons();
    });
    expect(sources()).toEqual([`${BASE}inv_sword_04.jpg`, `${BASE}inv_sword_39.jpg`, null]);
  });

  it("uses a table that is already in from the first drawing", async () => {
    await icons.loadItemIcons();
    const root = document.createElement("div");
    render(<Slot id={6948} />, root);
    expect(root.querySelector("img")?.getAttribute("src")).toBe(`${BASE}inv_misc_rune_01.jpg`);
  });
});
