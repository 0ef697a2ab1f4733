import { describe, expect, it } from "vitest";
import backendCommands from "../src/shared/golden/commands.json";
import goldenCharacters from "../src/shared/golden/characters.json";
import goldenCharactersNulls from "../src/shared/golden/characters-nulls.json";
import goldenFolder from "../src/shared/golden/folder-info.json";
import goldenSettings from "../src/shared/golden/settings.json";
import goldenSheet from "../src/shared/golden/sheet.json";
import { DEFAULT_ANSWERS, FakeBackend } from "./fake-backend";
import * as fixtures from "./fixtures";

type Orders = Map<string, string[]>;

// Members whose keys are data (provider ids), not part of the record's shape.
const MAPS = new Set([".models", ".keys"]);

/** The key order of every object in `value`, by its path (array positions left out). */
function collect(value: unknown, orders: Orders = new Map(), path = ""): Orders {
  if (Array.isArray(value)) {
    for (const item of value) collect(item, orders, `${path}[]`);
  } else if (value !== null && typeof value === "object" && !MAPS.has(path)) {
    if (!orders.has(path)) orders.set(path, Object.keys(value));
    for (const [key, member] of Object.entries(value)) collect(member, orders, `${path}.${key}`);
  }
  return orders;
}

/** Fails unless every object of `record` has exactly the keys, in the order, `expected` gives its path. */
function expectShape(record: unknown, expected: Orders): void {
  const found = collect(record, new Map(), "");
  const seen: Orders = new Map();
  const walk = (value: unknown, path: string) => {
    if (Array.isArray(value)) value.forEach((item) => walk(item, `${path}[]`));
    else if (value !== null && typeof value === "object" && !MAPS.has(path)) {
      expect(expected.has(path), `no record of the backend has ${path || "the top"}`).toBe(true);
      expect(Object.keys(value), path || "the top").toEqual(expected.get(path));
      seen.set(path, Object.keys(value));
      for (const [key, member] of Object.entries(value)) walk(member, `${path}.${key}`);
    }
  };
  walk(record, "");
  expect(found.size).toBe(seen.size);
}

// Records the backend writes golden files of: their shape comes from there.
const fromGolden = (...records: unknown[]) => {
  const orders: Orders = new Map();
  for (const record of records) collect(record, orders);
  return orders;
};

// Records of backends not built yet: the key order their Parts give.
const written = (entries: [string, string[]][]): Orders => new Map(entries);

const SETS: [string, Record<string, unknown>, Orders][] = [
  ["settings", fixtures.settings, fromGolden(goldenSettings)],
  ["characters", fixtures.characters, fromGolden(goldenCharacters, goldenCharactersNulls)],
  ["sheets", fixtures.sheets, fromGolden(goldenSheet)],
  ["folders", fixtures.folders, fromGolden(goldenFolder)],
  ["accounts", fixtures.accounts, written([["", ["signedIn", "email", "battletag"]]])],
  [
    "ai",
    fixtures.ai,
    written([
      ["", ["provider", "ready", "chatgpt", "keys"]],
      [".chatgpt", ["connected", "email", "name", "sharing"]],
    ]),
  ],
  [
    "addons",
    fixtures.addons,
    written([["[]", ["updateFailed", "id", "name", "available", "installed", "version"]]]),
  ],
  ["sync", fixtures.sync, written([["", ["lastGameSave", "lastAcceptedUpload", "status"]]])],
];

describe("fixtures", () => {
  it.each(SETS)("%s are written as the backend writes them", (_, set, orders) => {
    for (const [state, record] of Object.entries(set)) {
      try {
        expectShape(record, orders);
      } catch (error) {
        throw new Error(`${state}: ${(error as Error).message}`);
      }
    }
  });

  it("Battle.net lists hold sheets", () => {
    const orders = fromGolden(goldenSheet);
    for (const list of Object.values(fixtures.bnet)) for (const sheet of list) expectShape(sheet, orders);
  });

  it("hold each state the views tell apart", () => {
    expect(Object.keys(fixtures.accounts)).toEqual(["signedOut", "noBattletag", "ready"]);
    expect(Object.keys(fixtures.sync)).toEqual([
      "off",
      "signedOut",
      "waiting",
      "pending",
      "idle",
      "ready",
      "discoveries",
      "paused",
      "retry",
      "update",
      "rejected",
    ]);
    for (const [state, record] of Object.entries(fixtures.sync)) expect(record.status).toBe(state);
    expect(Object.keys(fixtures.characters)).toEqual(
      expect.arrayContaining(["noGame", "addonMissing", "noData", "connected", "sample"]),
    );
    expect(fixtures.characters.connected.characters).toHaveLength(5);
  });
});

describe("the fake backend", () => {
  it("answers exactly the backend's commands", () => {
    expect(Object.keys(DEFAULT_ANSWERS).sort()).toEqual(backendCommands.map((c) => c.name).sort());
  });

  it("answers an unknown name with the shell's sentence", async () => {
    const fake = new FakeBackend(() => {});
    expect(JSON.parse(await fake.handle({ cmd: "no_such_command", args: {} }))).toEqual({
      err: "Quillory has no command no_such_command.",
    });
  });

  it("announces settings changes only to a page that listens", async () => {
    const sent: string[] = [];
    const fake = new FakeBackend((text) => void sent.push(text));
    const patch = { cmd: "update_settings", args: { patch: { onboarded: true, hotkey: "X" } } };
    const first = JSON.parse(await fake.handle(patch));
    expect(first.ok.onboarded).toBe(true);
    expect(first.ok.hotkey).toBe(fixtures.settings.fresh.hotkey);
    expect(sent).toEqual([]);

    await fake.handle({ cmd: "plugin:event|listen", args: { event: "settings-changed", handler: 7 } });
    await fake.handle({ cmd: "addons_choose", args: { ids: ["talvon", "quillory"], shareSightings: false } });
    expect(sent.map((text) => JSON.parse(text).payload.addons)).toEqual([["quillory", "talvon"]]);
    expect(fake.state.settings.sightingsChoiceSeen).toBe(true);
  });

  it("finishes a sign-in after a moment, or with the current status when cancelled", async () => {
    const sent: string[] = [];
    const fake = new FakeBackend((text) => void sent.push(text), {}, { signInMs: 5 });
    await fake.handle({ cmd: "plugin:event|listen", args: { event: "signin-changed", handler: 1 } });
    const signedIn = JSON.parse(await fake.handle({ cmd: "account_sign_in", args: {} }));
    expect(signedIn.ok).toEqual(fixtures.accounts.ready);
    expect(sent).toHaveLength(1);

    fake.state.account = fixtures.copy(fixtures.accounts.signedOut);
    const waiting = fake.handle({ cmd: "account_sign_in", args: {} });
    await fake.handle({ cmd: "account_cancel_sign_in", args: {} });
    expect(JSON.parse(await waiting).ok).toEqual(fixtures.accounts.signedOut);
  });

  it("installs an available add-on and refuses the others", async () => {
    const fake = new FakeBackend(() => {});
    const installed = JSON.parse(await fake.handle({ cmd: "addons_install", args: { id: "talvon" } }));
    expect(installed.ok.find((r: { id: string }) => r.id === "talvon").installed).toBe(true);
    expect(
      JSON.parse(await fake.handle({ cmd: "addons_install", args: { id: "brennick" } })),
    ).toEqual({ err: "Quillory can't install that add-on yet." });
  });
});
