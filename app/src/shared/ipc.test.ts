import { afterEach, describe, expect, it, vi } from "vitest";
import { Channel, invoke, listen, openFolderDialog } from "./ipc";

interface Sent {
  cmd: string;
  args: Record<string, unknown>;
}

const UNREADABLE = "The app sent an answer Quillory can't read.";
const NOT_CONNECTED = "Quillory's window isn't connected to the app.";

/**
 * Stands in for the shell's script message handler. Like the real one it
 * copies the message by structured cloning, so anything the bridge could not
 * really send fails here too.
 */
function fakeShell(answer: (message: Sent) => unknown = () => '{"ok":null}'): Sent[] {
  const sent: Sent[] = [];
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage: async (message: unknown) => {
          const copy = structuredClone(message) as Sent;
          sent.push(copy);
          return answer(copy);
        },
      },
    },
  };
  return sent;
}

function send(message: unknown): void {
  window.__quillory!.dispatch(JSON.stringify(message));
}

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  return promise.then(
    (value) => {
      throw new Error(`expected a rejection, got ${JSON.stringify(value)}`);
    },
    (error: unknown) => error,
  );
}

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it.each([
    [
      "an envelope text",
      '{"ok":{"wowPath":"/games/wow","onboarded":true}}',
      { wowPath: "/games/wow", onboarded: true },
    ],
    ["an envelope object", { ok: [1, "two", null] }, [1, "two", null]],
    ["a null result", '{"ok":null}', null],
    ["a text result", '{"ok":"linux"}', "linux"],
  ])("resolves with the result of %s", async (_, reply, expected) => {
    fakeShell(() => reply);
    await expect(invoke("get_settings")).resolves.toEqual(expected);
  });

  it.each([
    ["a sentence", '{"err":"Couldn\'t save your settings."}', "Couldn't save your settings."],
    [
      "a structured record",
      { err: { kind: "unavailable", status: null, message: "Quillory can't do that yet." } },
      { kind: "unavailable", status: null, message: "Quillory can't do that yet." },
    ],
    ["an empty text", '{"err":""}', ""],
    ["null", '{"err":null}', null],
  ])("rejects with the error value unchanged: %s", async (_, reply, expected) => {
    fakeShell(() => reply);
    expect(await rejection(invoke("update_settings", { patch: {} }))).toEqual(expected);
  });

  it.each([
    ["text that is not JSON", "{ok: 1}"],
    ["an array", "[1]"],
    ["an empty object", "{}"],
    ["both members", '{"ok":1,"err":"x"}'],
    ["a number", 42],
    ["nothing", undefined],
  ])("rejects an unreadable answer: %s", async (_, reply) => {
    fakeShell(() => reply);
    expect(await rejection(invoke("get_settings"))).toBe(UNREADABLE);
  });

  it("rejects with the bridge's own message when the shell's handler fails", async () => {
    fakeShell(() => Promise.reject(new Error("no handler for this page")));
    expect(await rejection(invoke("get_settings"))).toBe("no handler for this page");
  });

  it("rejects without a shell instead of waiting forever", async () => {
    expect(await rejection(invoke("get_settings"))).toBe(NOT_CONNECTED);
  });

  it("sends the name and the arguments as plain JSON, channels as their marker", async () => {
    const sent = fakeShell();
    const channel = new Channel();
    await invoke("ai_stream", {
      requestId: "r1",
      left: undefined,
      body: { n: 1 },
      onEvent: channel,
    });
    await invoke("get_settings");
    expect(sent).toEqual([
      {
        cmd: "ai_stream",
        args: { requestId: "r1", body: { n: 1 }, onEvent: { channel: channel.id } },
      },
      { cmd: "get_settings", args: {} },
    ]);
    channel.close();
  });
});

describe("events", () => {
  it("hands each event to the handlers of that name until they unlisten", async () => {
    const sent = fakeShell();
    const settings: unknown[] = [];
    const more: unknown[] = [];
    const addons: unknown[] = [];
    const stopSettings = await listen("settings-changed", (p) => settings.push(p));
    const stopMore = await listen("settings-changed", (p) => more.push(p));
    const stopAddons = await listen("addons-changed", (p) => addons.push(p));

    send({ event: "settings-changed", payload: { onboarded: true } });
    send({ event: "addons-changed" });
    await stopSettings();
    send({ event: "settings-changed", payload: { onboarded: false } });

    expect(settings).toEqual([{ onboarded: true }]);
    expect(more).toEqual([{ onboarded: true }, { onboarded: false }]);
    expect(addons).toEqual([null]);

    const subscriptions = sent.map(({ cmd, args }) => [cmd, args.event, args.handler]);
    const [first, second] = subscriptions.map(([, , id]) => id);
    expect(first).not.toBe(second);
    expect(subscriptions).toEqual([
      ["plugin:event|listen", "settings-changed", first],
      ["plugin:event|listen", "settings-changed", second],
      ["plugin:event|listen", "addons-changed", expect.any(Number)],
      ["plugin:event|unlisten", "settings-changed", first],
    ]);

    await stopSettings();
    expect(sent).toHaveLength(4);
    await stopMore();
    await stopAddons();
  });

  it("leaves no handler behind when the shell refuses the subscription", async () => {
    fakeShell(({ cmd }) =>
      cmd === "plugin:event|listen" ? '{"err":"Not allowed."}' : '{"ok":null}',
    );
    const seen: unknown[] = [];
    expect(await rejection(listen("update-ready", (p) => seen.push(p)))).toBe("Not allowed.");
    send({ event: "update-ready", payload: null });
    expect(seen).toEqual([]);
  });

  it("stops a handler even when the shell fails to end the subscription", async () => {
    fakeShell(({ cmd }) =>
      cmd === "plugin:event|unlisten" ? '{"err":"Window gone."}' : '{"ok":null}',
    );
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const stop = await listen("battlenet-relink-due", (p) => seen.push(p));
    await expect(stop()).resolves.toBeUndefined();
    send({ event: "battlenet-relink-due", payload: true });
    expect(seen).toEqual([]);
    expect(logged).toHaveBeenCalledWith("ipc: unlisten battlenet-relink-due:", "Window gone.");
  });

  it("keeps delivering when one handler throws, and ignores unreadable messages", async () => {
    fakeShell();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const seen: unknown[] = [];
    const stopBad = await listen("wow-data-changed", () => {
      throw new Error("view gone");
    });
    const stopGood = await listen("wow-data-changed", (p) => seen.push(p));

    send({ event: "wow-data-changed", payload: null });
    for (const text of ["not json", "[]", "null", '{"payload":1}']) {
      expect(() => window.__quillory!.dispatch(text)).not.toThrow();
    }

    expect(seen).toEqual([null]);
    expect(logged).toHaveBeenCalled();
    await stopBad();
    await stopGood();
  });

  it("lets a handler end its own subscription while the event is delivered", async () => {
    fakeShell();
    const seen: string[] = [];
    let stopFirst = async () => {};
    stopFirst = await listen("sync-status-changed", () => {
      seen.push("first");
      void stopFirst();
    });
    const stopSecond = await listen("sync-status-changed", () => seen.push("second"));
    send({ event: "sync-status-changed", payload: null });
    send({ event: "sync-status-changed", payload: null });
    expect(seen).toEqual(["first", "second", "second"]);
    await stopSecond();
  });
});

describe("Channel", () => {
  it.each([
    ["in order", [0, 1, 2, 3]],
    ["reversed", [3, 2, 1, 0]],
    ["shuffled", [2, 0, 3, 1]],
    ["with repeats", [1, 0, 1, 0, 2, 2, 3]],
  ])("delivers messages by sequence number when they arrive %s", (_, arrivals) => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    for (const seq of arrivals) send({ channel: channel.id, seq, payload: `m${seq}` });
    expect(got).toEqual(["m0", "m1", "m2", "m3"]);
    channel.close();
  });

  it("holds back messages after a gap until the missing one arrives", () => {
    const got: unknown[] = [];
    const channel = new Channel((m) => got.push(m));
    send({ channel: channel.id, seq: 0, payload: { type: "start" } });
    send({ channel: channel.id, seq: 2, payload: { type: "end" } });
    expect(got).toEqual([{ type: "start" }]);
    send({ channel: channel.id, seq: 1, payload: { type: "delta" } });
    expect(got).toEqual([{ type: "start" }, { type: "delta" }, { type: "end" }]);
    channel.close();
  });

  it("keeps channels apart and drops messages for a closed one or bad numbers", () => {
    const first: unknown[] = [];
    const second: unknown[] = [];
    const a = new Channel((m) => first.push(m));
    const b = new Channel((m) => second.push(m));
    send({ channel: b.id, seq: 0, payload: "b0" });
    send({ channel: a.id, seq: 0, payload: "a0" });
    for (const seq of [-1, 1.5, "1", null]) send({ channel: a.id, seq, payload: "bad" });
    a.close();
    send({ channel: a.id, seq: 1, payload: "a1" });
    expect(first).toEqual(["a0"]);
    expect(second).toEqual(["b0"]);
    b.close();
  });
});

describe("openFolderDialog", () => {
  it.each([
    [
      "a chosen folder",
      '{"ok":"/home/me/Games/World of Warcraft"}',
      "/home/me/Games/World of Warcraft",
    ],
    ["a cancelled dialog", '{"ok":null}', null],
  ])("asks the shell for one folder and answers %s", async (_, reply, expected) => {
    const sent = fakeShell(() => reply);
    await expect(openFolderDialog("Choose your World of Warcraft folder")).resolves.toBe(expected);
    expect(sent).toEqual([
      {
        cmd: "plugin:dialog|open",
        args: {
          options: {
            directory: true,
            multiple: false,
            title: "Choose your World of Warcraft folder",
          },
        },
      },
    ]);
  });
});
