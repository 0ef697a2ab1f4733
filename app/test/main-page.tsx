/**
 * The main window's page on the fake backend, for DOM scenarios: the page
 * as it ships (its root owns the shared page data), the fake behind its
 * bridge, and small ways to read and press what it shows.
 */
import { render } from "preact";
import { act } from "preact/test-utils";
import { Main } from "../src/main/app";
import type { FakeBackend, FakeOptions, FakeState } from "./fake-backend";
import { fakeWindow, removeFakeWindow, settle } from "./fake-window";

export interface MainPage {
  fake: FakeBackend;
  root: HTMLElement;
  /** Lets answers and events arrive and the page draw them. */
  flush(): Promise<void>;
  /** The buttons whose text, trimmed, is `label`. */
  buttons(label: string): HTMLButtonElement[];
  /** The one button reading `label`; fails when there is none. */
  button(label: string): HTMLButtonElement;
  press(label: string): Promise<void>;
  click(target: HTMLElement): Promise<void>;
  text(selector?: string): string;
  texts(selector: string): string[];
  /** Command names called since `mark`, subscriptions left out. */
  calls(mark?: number): string[];
  mark(): number;
  end(): void;
}

export async function openMain(
  state: Partial<FakeState>,
  { before, ...options }: FakeOptions & { before?: (fake: FakeBackend) => void } = {},
): Promise<MainPage> {
  const fake = fakeWindow(state, options);
  before?.(fake);
  const root = document.createElement("div");
  root.id = "root";
  document.body.append(root);
  act(() => render(<Main />, root));
  const flush = async () => {
    for (let round = 0; round < 4; round += 1) {
      await act(async () => {
        await settle();
      });
    }
  };
  const buttons = (label: string) =>
    [...root.querySelectorAll("button")].filter((b) => (b.textContent ?? "").trim() === label);
  const page: MainPage = {
    fake,
    root,
    flush,
    buttons,
    button(label) {
      const found = buttons(label);
      if (found.length === 0) throw new Error(`no button "${label}" in: ${root.textContent}`);
      return found[0];
    },
    async click(target) {
      await act(async () => target.click());
      await flush();
    },
    async press(label) {
      const target = page.button(label);
      await act(async () => target.click());
      await flush();
    },
    text: (selector) => (selector ? (root.querySelector(selector)?.textContent ?? "") : (root.textContent ?? "")),
    texts: (selector) => [...root.querySelectorAll(selector)].map((e) => e.textContent ?? ""),
    calls: (mark = 0) =>
      fake.calls
        .slice(mark)
        .map((c) => c.cmd)
        .filter((cmd) => !cmd.startsWith("plugin:event")),
    mark: () => fake.calls.length,
    end() {
      act(() => render(null, root));
      root.remove();
      removeFakeWindow();
    },
  };
  await flush();
  return page;
}
