import { render, type ComponentChild } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBackend } from "../../../test/fake-backend";
import { consoleLines, fakeWindow, removeFakeWindow, settle } from "../../../test/fake-window";
import * as fixtures from "../../../test/fixtures";
import { CHARS_FALLBACK, type InstallPhase } from "../../shared/page-state";
import type { AddonStatus } from "../../shared/types";
import {
  AddonRows,
  ConnectedLine,
  GameFolder,
  InstallLine,
  SharingSwitch,
  connectedText,
  installLineState,
  installTrouble,
  nextSelection,
  trackerState,
} from ".";

const rows = fixtures.addons;
const row = (list: AddonStatus[], id: string) => list.find((r) => r.id === id)!;
const NOW = 1_700_000_000;

let root: HTMLElement;
function draw(element: ComponentChild): HTMLElement {
  root = document.createElement("div");
  document.body.append(root);
  act(() => render(element, root));
  return root;
}

afterEach(() => {
  if (root) act(() => render(null, root));
  document.body.innerHTML = "";
});

describe("trackerState", () => {
  it.each([
    [null, fixtures.characters.connected, "nogame"],
    [undefined, undefined, "nogame"],
    ["/games/wow", undefined, "missing"],
    ["/games/wow", fixtures.characters.addonMissing, "missing"],
    ["/games/wow", fixtures.characters.noGame, "missing"],
    ["/games/wow", fixtures.characters.noData, "nodata"],
    ["/games/wow", fixtures.characters.connected, "connected"],
    // Characters that could not be read say nothing about the add-on.
    ["/games/wow", CHARS_FALLBACK, "unreadable"],
  ])("folder %s with those characters is %s", (folder, chars, state) => {
    expect(trackerState(folder, chars)).toBe(state);
  });
});

describe("installTrouble", () => {
  const installed = row(rows.installed, "quillory");
  const missing = row(rows.noFolder, "quillory");
  const failedUpdate = row(rows.updateFailed, "quillory");
  it.each<[string, AddonStatus, InstallPhase | undefined, boolean]>([
    ["installing", missing, "installing", false],
    ["updating after a failed update", failedUpdate, "updating", false],
    ["a rejected update", installed, "update-failed", true],
    ["a failed last update, no phase", failedUpdate, undefined, true],
    ["a failed install", missing, "failed", true],
    ["done but not installed", missing, "done", true],
    ["done and installed", installed, "done", false],
    ["failed but installed", installed, "failed", false],
    ["nothing happened", missing, undefined, false],
  ])("%s: %s", (_, r, phase, trouble) => {
    expect(installTrouble(r, phase)).toBe(trouble);
  });
});

describe("install lines", () => {
  const quillory = (version: string | null, installed = true): AddonStatus => ({
    ...row(rows.installed, "quillory"),
    installed,
    version,
  });
  const talvon = row(rows.installed, "talvon");
  const connected = fixtures.characters.connected;
  const noData = fixtures.characters.noData;

  it.each([
    ["found 1.2.0, now 1.3.0", quillory("1.3.0"), undefined, noData, { version: "1.2.0" }, "Quillory Collector updated to version 1.3.0."],
    ["found and now 1.3.0", quillory("1.3.0"), "done", noData, { version: "1.3.0" }, "Quillory Collector already installed, version 1.3.0."],
    ["found, no version now", quillory(null), "done", noData, { version: "1.2.0" }, "Quillory Collector already installed."],
    ["found none, now 2.0", quillory("2.0"), "done", noData, { version: null }, "Quillory Collector updated to version 2.0."],
    ["updating with a found version", quillory("1.3.0"), "updating", noData, { version: "1.3.0" }, " Updating Quillory Collector…"],
    ["updating talvon with characters", talvon, "updating", connected, { version: "1.4.2" }, " Updating Talvon…"],
    ["not installed", quillory(null, false), undefined, noData, undefined, " Installing Quillory Collector…"],
    ["installing", quillory("1.0", true), "installing", noData, undefined, " Installing Quillory Collector…"],
    ["talvon with characters", talvon, "done", connected, { version: "1.4.2" }, "connected"],
    ["talvon without characters", talvon, "done", noData, undefined, "Talvon installed. Type /reload in game to add your characters."],
    ["another add-on, done", quillory("2.3.0"), "done", noData, undefined, "Quillory Collector installed."],
    ["a failed install", quillory(null, false), "failed", noData, undefined, "Couldn't install Quillory Collector right now. Check your internet connection and try again."],
    ["a failed update", row(rows.updateFailed, "quillory"), undefined, noData, { version: "2.2.0" }, "Couldn't update Quillory Collector. Your installed version still works."],
  ] as const)("%s", (_, r, phase, chars, found, text) => {
    const line = installLineState(r, phase, chars, found, true);
    expect(line.kind === "connected" ? "connected" : line.text).toBe(text);
  });

  it("offers Try again, and another folder only for an add-on that is not installed", () => {
    const retry = vi.fn();
    const choose = vi.fn();
    const at = draw(
      <>
        <InstallLine row={quillory(null, false)} phase="failed" chars={noData} retry={retry} chooseFolder={choose} />
        <InstallLine row={row(rows.updateFailed, "quillory")} phase={undefined} chars={noData} retry={retry} chooseFolder={choose} />
      </>,
    );
    const buttons = [...at.querySelectorAll("button")];
    expect(buttons.map((b) => [b.className, b.textContent])).toEqual([
      ["btn btn-secondary btn-sm", "Try again"],
      ["btn btn-ghost btn-sm", "Choose another game folder"],
      ["btn btn-secondary btn-sm", "Try again"],
    ]);
    act(() => buttons[0].click());
    act(() => buttons[1].click());
    expect(retry).toHaveBeenCalledTimes(1);
    expect(choose).toHaveBeenCalledTimes(1);
  });

  it("counts the characters and tells how fresh the newest save is", () => {
    const one = { ...connected, characters: connected.characters.slice(0, 1) };
    expect(connectedText(one, NOW + 120)).toBe("Connected. 1 character, updated 2 min ago.");
    expect(connectedText(connected, NOW + 7_200)).toBe("Connected. 5 characters, updated 2 hours ago.");
    const at = draw(<ConnectedLine chars={fixtures.characters.sample} />);
    expect(at.querySelector(".sample-note")?.textContent).toBe(" Sample characters");
  });
});

describe("choosing add-ons", () => {
  const list = rows.installed;

  it.each([
    ["turning one on", ["talvon"], "quillory", true, ["quillory", "talvon"]],
    ["turning the only one off", ["talvon"], "talvon", false, []],
    ["keeping list order", ["quillory-search"], "quillory", true, ["quillory", "quillory-search"]],
    ["an unavailable add-on", ["talvon"], "brennick", true, ["talvon"]],
    ["a selection holding an unavailable add-on", ["brennick", "talvon"], "quillory", true, ["quillory", "talvon"]],
  ])("%s", (_, selected, id, on, selection) => {
    expect(nextSelection(list, selected, id, on)).toEqual(selection);
  });

  it("draws a row per add-on: checked, side notes, unavailable ones disabled", () => {
    const onChange = vi.fn();
    const at = draw(<AddonRows rows={list} selected={["talvon", "brennick"]} onChange={onChange} />);
    const items = [...at.querySelectorAll("li")];
    expect(items.map((li) => li.className)).toEqual(["addon-row", "addon-row", "addon-row", "addon-row is-soon"]);
    const boxes = items.map((li) => li.querySelector("input")!);
    expect(boxes.map((b) => [b.checked, b.disabled])).toEqual([
      [false, false],
      [true, false],
      [false, false],
      [false, true],
    ]);
    expect(items.map((li) => li.querySelector(".addon-row-side")?.textContent ?? null)).toEqual([
      "Installed, version 2.3.0",
      "Installed, version 1.4.2",
      null,
      "Coming soon",
    ]);
    expect(items[1].querySelector(".muted")?.textContent).toBe(
      "Your characters' gold, bags, bank and quests, and Talvon's guides in game.",
    );
    act(() => boxes[0].click());
    expect(onChange).toHaveBeenCalledWith(["quillory", "talvon"]);
  });

  it("disables the whole list while saving, and shows markup in names as text", () => {
    const at = draw(<AddonRows rows={rows.odd} selected={[]} onChange={() => {}} disabled />);
    expect([...at.querySelectorAll("input")].every((b) => b.disabled)).toBe(true);
    expect(at.querySelector("b")?.textContent).toBe("<b>Quillory</b> ‮Collector");
    expect(at.querySelector(".addon-row-side")?.textContent).toBe("Installed, version <i>9</i>");
    expect(at.querySelector("i")).toBeNull();
  });

  it("asks to share discoveries in the Part's words", () => {
    const onChange = vi.fn();
    const at = draw(<SharingSwitch checked onChange={onChange} />);
    expect(at.textContent).toBe(
      "Share what you discoverSend creature locations, missing trophies, drops and other discoveries to WoW Quillory with your character’s name and guild. Your gold, bags, mail and chat stay out of these reports.",
    );
    act(() => at.querySelector("input")!.click());
    expect(onChange).toHaveBeenCalledWith(false);
  });
});

describe("the game folder finder", () => {
  let fake: FakeBackend;
  let logged: string[];
  const PICKED = "/Applications/World of Warcraft";
  const CLIENT = fixtures.folders.noAddon.path;

  beforeEach(() => {
    logged = consoleLines();
    fake = fakeWindow({ folders: { [PICKED]: fixtures.folders.noAddon } });
  });

  afterEach(() => {
    expect(logged).toEqual([]);
    removeFakeWindow();
  });

  const button = (text: string) =>
    [...root.querySelectorAll("button")].find((b) => b.textContent === text)!;
  const commandCalls = () => fake.calls.filter((c) => !c.cmd.startsWith("plugin:event"));

  it("stores the client folder that inspecting the chosen folder returns", async () => {
    fake.state.dialog = [PICKED];
    draw(<GameFolder folder={null} />);
    expect(root.textContent).toContain(" World of Warcraft wasn't found on this computer.");
    await act(async () => button("Choose game folder").click());
    await settle();
    expect(commandCalls()).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: { options: { directory: true, multiple: false, title: "Choose your World of Warcraft folder" } },
      },
      { cmd: "wow_inspect", args: { path: PICKED } },
      { cmd: "update_settings", args: { patch: { wowPath: CLIENT } } },
    ]);
    expect(fake.state.settings.wowPath).toBe(CLIENT);
  });

  it("changes nothing and shows nothing when the dialog is cancelled", async () => {
    draw(<GameFolder folder={FOLDER()} showPath />);
    await act(async () => button("Change").click());
    await settle();
    expect(fake.names()).toEqual(["plugin:dialog|open"]);
    expect(root.querySelector(".field-note")).toBeNull();
  });

  it("shows a refused folder's sentence and keeps the old folder", async () => {
    fake.state.dialog = ["/home/me/Documents"];
    draw(<GameFolder folder={FOLDER()} showPath />);
    await act(async () => button("Change").click());
    await settle();
    act(() => {});
    expect(root.querySelector(".field-note.is-error")?.textContent).toBe(
      "WoW: Forever isn't in that folder. Choose your World of Warcraft folder.",
    );
    expect(fake.names()).not.toContain("update_settings");
    expect(root.querySelector(".addon-path span")?.textContent).toBe(FOLDER());
  });

  it("shows a refused settings save the same way, and clears it at the next take", async () => {
    fake.state.dialog = [PICKED, PICKED];
    fake.script("update_settings", { refuse: "Couldn't save your settings." });
    draw(<GameFolder folder={null} />);
    await act(async () => button("Choose game folder").click());
    await settle();
    act(() => {});
    expect(root.querySelector(".field-note")?.textContent).toBe("Couldn't save your settings.");
    fake.script("update_settings", { pending: true });
    await act(async () => button("Choose game folder").click());
    await settle();
    act(() => {});
    expect(root.querySelector(".field-note")).toBeNull();
  });

  it("looks for the game while no folder is set, and takes the first of two found", async () => {
    fake.state.detect = [PICKED, "/mnt/games/WoW"];
    fake.script("wow_detect", { pending: true });
    draw(<GameFolder folder={null} autoDetect />);
    await settle();
    act(() => {});
    expect(root.querySelector(".status")?.textContent).toBe(" Looking for World of Warcraft…");
    fake.waiting("wow_detect")[0].resolve([PICKED, "/mnt/games/WoW"]);
    await settle();
    act(() => {});
    expect(fake.calls.filter((c) => c.cmd === "wow_inspect").map((c) => c.args.path)).toEqual([PICKED]);
    expect(fake.state.settings.wowPath).toBe(CLIENT);
    expect(root.textContent).toContain("wasn't found");
  });

  it("a failed or empty detection only ends the search", async () => {
    fake.script("wow_detect", { refuse: "The disk is gone." });
    draw(<GameFolder folder={null} autoDetect />);
    await settle();
    act(() => {});
    expect(root.querySelector(".field-note")).toBeNull();
    expect(root.textContent).toContain(" World of Warcraft wasn't found on this computer.");
    expect(fake.names()).toEqual(["wow_detect"]);
  });

  it("does not detect once a folder is set", async () => {
    draw(<GameFolder folder={FOLDER()} autoDetect />);
    await settle();
    expect(fake.names()).toEqual([]);
  });

  // A fault of the first version: a detection finishing after the user's
  // choice stored its own folder over the user's. Onboarding detects on one
  // step while the user may choose on the next, each with its own finder.
  const detectingAndChoosing = () => (
    <>
      <GameFolder folder={null} autoDetect />
      <GameFolder folder={null} />
    </>
  );

  it("keeps the user's choice over a detection that finishes later", async () => {
    const DETECTED = "/mnt/games/WoW";
    fake.state.folders[DETECTED] = { ...fixtures.folders.client, path: `${DETECTED}/_forever_` };
    fake.state.dialog = [PICKED];
    fake.script("wow_detect", { pending: true });
    draw(detectingAndChoosing());
    await settle();
    await act(async () => button("Choose game folder").click());
    await settle();
    expect(fake.state.settings.wowPath).toBe(CLIENT);
    fake.waiting("wow_detect")[0].resolve([DETECTED]);
    await settle();
    act(() => {});
    expect(fake.state.settings.wowPath).toBe(CLIENT);
    expect(fake.calls.filter((c) => c.cmd === "update_settings")).toHaveLength(1);
    expect(root.textContent).not.toContain("Looking for");
  });

  it("drops a detection's inspect answer once the user has chosen", async () => {
    const DETECTED = "/mnt/games/WoW";
    fake.state.dialog = [PICKED];
    fake.state.detect = [DETECTED];
    fake.script("wow_inspect", { pending: true });
    draw(detectingAndChoosing());
    await settle();
    await act(async () => button("Choose game folder").click());
    await settle();
    const [detected, picked] = fake.waiting("wow_inspect");
    picked.resolve(fixtures.folders.noAddon);
    await settle();
    detected.resolve({ ...fixtures.folders.client, path: `${DETECTED}/_forever_` });
    await settle();
    expect(fake.calls.filter((c) => c.cmd === "update_settings").map((c) => c.args)).toEqual([
      { patch: { wowPath: CLIENT } },
    ]);
  });
});

function FOLDER(): string {
  return fixtures.settings.onboarded.wowPath!;
}
