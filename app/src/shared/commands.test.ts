import { afterEach, describe, expect, it } from "vitest";
import { commands, errorText } from "./commands";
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

  function fakeShell(): void {
    sent = [];
    window.webkit = {
      messageHandlers: {
        ipc: {
          postMessage: async (message: unknown) => {
            sent.push(structuredClone(message) as { cmd: string; args: unknown });
            return '{"ok":null}';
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
    await commands.quillorySignIn();
    await commands.signIn();
    await commands.models();
    await commands.chooseAddons(["quillory"]);
    await commands.settings();
    expect(sent).toEqual([
      { cmd: "account_sign_in", args: { battlenet: false } },
      { cmd: "chatgpt_sign_in", args: { newAccount: false } },
      { cmd: "ai_models", args: { provider: null } },
      { cmd: "addons_choose", args: { ids: ["quillory"] } },
      { cmd: "get_settings", args: {} },
    ]);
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
