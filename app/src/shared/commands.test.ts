import { afterEach, describe, expect, it, vi } from "vitest";
import { commands, errorText, WRONG_SHAPE } from "./commands";
import characters from "./golden/characters.json";
import sheet from "./golden/sheet.json";
import { Channel, type Json } from "./ipc";

describe("errorText", () => {
  it.each([
    ["a sentence", "Only web links can be opened.", "Only web links can be opened."],
    ["an empty text", "", ""],
    [
      "a record's message",
      { kind: "unavailable", message: "Quillory can't do that yet." },
      "Quillory can't do that yet.",
    ],
    ["a message that is not text", { message: 404 }, "404"],
    ["an Error", new Error("no handler"), "no handler"],
    ["a record without a message", { kind: "network" }, "Something went wrong."],
    ["null", null, "Something went wrong."],
    ["nothing", undefined, "Something went wrong."],
    ["a number", 7, "Something went wrong."],
  ])("turns %s into the sentence to show", (_, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});

describe("commands", () => {
  let sent: { cmd: string; args: unknown }[] = [];

  function fakeShell(answer: unknown = null): void {
    sent = [];
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: async (message: unknown) => {
            sent.push(structuredClone(message) as { cmd: string; args: unknown });
            return JSON.stringify({ ok: answer });
          },
        },
      },
    };
  }

  afterEach(() => {
    delete window.webkit;
  });

  it("fills in the arguments a caller leaves out", async () => {
    fakeShell();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const settle = (answer: Promise<unknown>) => answer.catch(() => undefined);
    await settle(commands.quillorySignIn());
    await settle(commands.signIn());
    await settle(commands.models());
    await settle(commands.chooseAddons(["quillory"]));
    await settle(commands.settings());
    expect(sent).toEqual([
      { cmd: "account_sign_in", args: { battlenet: false } },
      { cmd: "chatgpt_sign_in", args: { newAccount: false } },
      { cmd: "ai_models", args: { provider: null } },
      { cmd: "addons_choose", args: { ids: ["quillory"] } },
      { cmd: "get_settings", args: {} },
    ]);
  });

  const withoutMember = (record: object, member: string) =>
    Object.fromEntries(Object.entries(record).filter(([key]) => key !== member));
  const character = characters.characters[0];

  // What a view would throw on while drawing is refused before it gets there.
  it.each([
    [
      "a character without quests",
      () => commands.characters(),
      { ...characters, characters: [withoutMember(character, "quests")] },
    ],
    [
      "a character without professions",
      () => commands.characters(),
      { ...characters, characters: [withoutMember(character, "professions")] },
    ],
    ["a character list without characters", () => commands.characters(), withoutMember(characters, "characters")],
    ["a Battle.net record without a summary", () => commands.battlenetCharacters(), [withoutMember(sheet, "summary")]],
    ["add-on rows as an object", () => commands.addonsStatus(), { quillory: { installed: true } }],
    ["a sheet whose bags are text", () => commands.sheet("k"), { ...sheet, bags: "none" }],
    ["settings without the add-on list", () => commands.settings(), { onboarded: true }],
    ["a sync record whose time is text", () => commands.syncStatus(), { lastGameSave: "now", lastAcceptedUpload: null, status: "idle" }],
  ])("refuses %s, and logs it", async (_, run, answer) => {
    fakeShell(answer);
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(run()).rejects.toBe(WRONG_SHAPE);
    expect(log).toHaveBeenCalledWith(`${sent[0].cmd}: ignored an answer of the wrong shape`);
  });

  it("passes answers of the right shape through unchanged", async () => {
    fakeShell(characters);
    await expect(commands.characters()).resolves.toEqual(characters);
  });

  it("passes a stream's channel as its marker", async () => {
    fakeShell();
    const channel = new Channel<Json>();
    await commands.stream("req-1", { model: "m" }, channel);
    expect(sent).toEqual([
      {
        cmd: "ai_stream",
        args: { requestId: "req-1", body: { model: "m" }, onEvent: { channel: channel.id } },
      },
    ]);
    channel.close();
  });
});
