import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { answer, scriptStreams } from "../../../test/ai-script";
import type { FakeBackend, FakeState } from "../../../test/fake-backend";
import { fakeWindow, removeFakeWindow, settle } from "../../../test/fake-window";
import * as fixtures from "../../../test/fixtures";
import { ModelCache } from "../../shared";
import { OverlayPage } from ".";

let root: HTMLElement | undefined;
let fake: FakeBackend;

/** The page on the fake backend, its first answers in. */
async function draw(state: Partial<FakeState> = {}, assistant = true): Promise<HTMLElement> {
  fake = fakeWindow(
    { settings: fixtures.settings.onboarded, chars: fixtures.characters.connected, ...state },
    { assistant },
  );
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(<OverlayPage models={new ModelCache()} />, root!));
  await act(settle);
  return root;
}

afterEach(() => {
  if (root) act(() => render(null, root!));
  root = undefined;
  removeFakeWindow();
  document.body.innerHTML = "";
});

const field = () => root!.querySelector("textarea")!;
const count = (name: string) => fake.names().filter((n) => n === name).length;
const key = (target: EventTarget, init: KeyboardEventInit & { keyCode?: number }) => {
  const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, "keyCode", { value: init.keyCode });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
};
const type = (text: string) =>
  act(() => {
    field().value = text;
    field().dispatchEvent(new Event("input", { bubbles: true }));
  });

describe("the keys", () => {
  it.each([
    ["Enter asks", { key: "Enter" }, 1],
    ["Shift+Enter is a new line", { key: "Enter", shiftKey: true }, 0],
    ["Enter while composing belongs to the input method", { key: "Enter", isComposing: true }, 0],
    ["a key the input method took", { key: "Enter", keyCode: 229 }, 0],
  ])("%s", async (_, init, asked) => {
    await draw();
    const streams = scriptStreams(fake, [answer([{ type: "response.completed" }])]);
    type("Where is my hearthstone?");
    expect(key(field(), init)).toBe(asked === 1);
    await act(settle);
    expect(streams.requests).toHaveLength(asked);
  });

  it("Enter with a blank text does nothing", async () => {
    await draw();
    type("   ");
    expect(key(field(), { key: "Enter" })).toBe(true);
    await act(settle);
    expect(count("ai_models")).toBe(1);
    expect(root!.querySelector(".ov-msg")).toBeNull();
  });

  it.each([
    ["Escape hides the overlay", { key: "Escape" }, 1],
    ["Escape while composing does not", { key: "Escape", isComposing: true }, 0],
  ])("%s, from anywhere in the window", async (_, init, hidden) => {
    await draw();
    expect(key(document.body, init)).toBe(hidden === 1);
    await settle();
    expect(count("hide_overlay")).toBe(hidden);
  });
});

describe("the head", () => {
  const press = (target: Element, detail = 1, button = 0) =>
    act(() => {
      target.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, detail, button }));
    });

  it("moves the window from its drag regions only", async () => {
    await draw();
    press(root!.querySelector(".ov-head")!);
    press(root!.querySelector(".ov-title")!, 2);
    press(root!.querySelector(".ov-head")!, 1, 2);
    press(root!.querySelector("button[aria-label='Close']")!);
    press(root!.querySelector(".ov-char select")!);
    await settle();
    expect(fake.names().filter((n) => n.startsWith("plugin:window|"))).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|internal_toggle_maximize",
    ]);
  });

  it("changes the character through the settings, and follows them", async () => {
    await draw();
    const select = root!.querySelector<HTMLSelectElement>(".ov-char select")!;
    expect(select.getAttribute("aria-label")).toBe("Character");
    expect([...select.options].map((o) => o.textContent)).toEqual([
      "Doran Ashvale, Level 34 Dwarf Paladin",
      "Kesh Emberhide, Level 52 Orc Warlock · Hardcore",
      "Mira Thornbrook, Level 19 Night Elf Druid",
      "Tamsin Vale, Level 60 Human Mage",
      "Borin Quickaxe, Level 57 Dwarf Warrior",
    ]);
    fake.script("update_settings", { pending: true });
    act(() => {
      select.value = "Kesh-Realm";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    await settle();
    expect(fake.calls.at(-1)).toEqual({
      cmd: "update_settings",
      args: { patch: { selectedCharacter: "Kesh-Realm" } },
    });
    // Until the settings say so, the selection stays.
    expect(root!.querySelector(".ov-char-name")!.textContent).toBe("Doran Ashvale");
    expect(select.value).toBe("Doran-Realm");
    await act(async () => {
      await fake.changeSettings({ selectedCharacter: "Kesh-Realm" });
      fake.waiting("update_settings")[0].resolve(fake.state.settings);
      await settle();
    });
    expect(root!.querySelector(".ov-char-name")!.textContent).toBe("Kesh Emberhide");
    expect(select.value).toBe("Kesh-Realm");
  });
});

describe("the question the shell holds", () => {
  it("waits, when taken at start, until the AI status and the characters are known", async () => {
    fake = fakeWindow(
      {
        settings: fixtures.settings.onboarded,
        chars: fixtures.characters.connected,
        pending: { question: "How much gold?", character: "Mira-Realm" },
      },
      { assistant: true },
    );
    fake.script("ai_status", { pending: true });
    const streams = scriptStreams(fake, [answer([{ type: "response.completed" }])]);
    root = document.createElement("div");
    document.body.append(root);
    act(() => render(<OverlayPage models={new ModelCache()} />, root!));
    await act(settle);
    expect(count("take_question")).toBe(1);
    expect(streams.requests).toHaveLength(0);

    await act(async () => {
      fake.waiting("ai_status")[0].resolve(fixtures.copy(fixtures.ai.chatgpt));
      await settle();
    });
    await vi.waitFor(() => expect(streams.requests).toHaveLength(1));
    await act(settle);
    const { instructions } = streams.requests[0].body as { instructions: string };
    expect(instructions).toContain("The player is asking about: Mira Thornbrook,");
    expect(root.querySelector(".ov-user")!.textContent).toBe("How much gold?");
  });

  it("is taken again, with fresh characters, each time the overlay is shown", async () => {
    await draw();
    expect([count("take_question"), count("wow_characters")]).toEqual([1, 1]);
    await act(() => fake.emit("overlay-shown", null));
    await act(settle);
    expect([count("take_question"), count("wow_characters")]).toEqual([2, 2]);
  });

  it("is no longer listened for, nor are the keys, once the page is gone", async () => {
    await draw();
    act(() => render(null, root!));
    await settle();
    expect(fake.listening()).toEqual([]);
    key(document.body, { key: "Escape" });
    await settle();
    expect(count("hide_overlay")).toBe(0);
  });
});
