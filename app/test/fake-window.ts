/**
 * Puts the fake backend behind this test page's bridge: the page's calls
 * reach it as the shell's script message handler would pass them (a
 * structured copy), and its events reach the page function.
 */
import { vi } from "vitest";
import "../src/shared/ipc";
import { FakeBackend, type FakeOptions, type FakeState } from "./fake-backend";

export function fakeWindow(state: Partial<FakeState> = {}, options: FakeOptions = {}): FakeBackend {
  const fake = new FakeBackend((text) => window.__quillory?.dispatch(text), state, options);
  window.webkit = {
    messageHandlers: { ipc: { postMessage: (message: unknown) => fake.handle(structuredClone(message)) } },
  };
  return fake;
}

export function removeFakeWindow(): void {
  delete window.webkit;
}

/** The page's console error lines from now on; the console itself stays quiet. */
export function consoleLines(): string[] {
  const lines: string[] = [];
  vi.spyOn(console, "error").mockImplementation((...parts: unknown[]) => {
    lines.push(parts.map(String).join(" "));
  });
  return lines;
}

/** Lets every answer and event already on its way arrive (also under fake timers). */
export async function settle(rounds = 60): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await Promise.resolve();
}
