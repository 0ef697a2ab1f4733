import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { EVENTS } from "./events";
import { ICON_HOST } from "./hosts";

// The pages and the backend are built from separate sources; these facts
// must be the same on both sides or events go unheard and icons are blocked.
const source = (path: string) =>
  readFileSync(join(import.meta.dirname, "../../../src", path), "utf8");

function constants(text: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const [, name, value] of text.matchAll(/constexpr std::string_view (\w+) = "([^"]*)";/g)) {
    found.set(name, value);
  }
  return found;
}

describe("front end and backend", () => {
  it("know the same event names", () => {
    const header = source("shell/events.h");
    const names = constants(header);
    const list = header.match(/ALL\[\] = \{([^}]*)\}/)?.[1] ?? "";
    const backend = list
      .split(",")
      .map((name) => name.trim())
      .filter(Boolean)
      .map((name) => names.get(name) ?? `unknown constant ${name}`);
    expect(backend).toHaveLength(10);
    expect([...Object.values(EVENTS)].sort()).toEqual([...backend].sort());
  });

  it("allow images from the same icon host", () => {
    expect(constants(source("config/config.h")).get("ICON_ORIGIN")).toBe(ICON_HOST);
  });
});
