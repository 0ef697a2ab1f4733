import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Json } from "../../shared";
import {
  anthropicParser,
  geminiParser,
  responsesParser,
  type RoundOutcome,
  type StreamReader,
  type TextCallback,
} from "./readers";

/** The values the backend relays for a recorded answer, as its own tests hold them. */
function transcript(name: string): Json[] {
  const file = resolve(import.meta.dirname, "../../../../tests/fixtures/ai", `${name}.events.json`);
  return JSON.parse(readFileSync(file, "utf8")) as Json[];
}

type MakeReader = (onText: TextCallback) => StreamReader;

const READERS: Record<string, MakeReader> = {
  chatgpt: (onText) => responsesParser(onText),
  openrouter: (onText) => responsesParser(onText, true),
  anthropic: anthropicParser,
  gemini: geminiParser,
};

/** Feeds every event to a new reader; what it showed and what it gave. */
function read(make: MakeReader, events: readonly unknown[]) {
  const shown: string[] = [];
  const reader = make((text) => shown.push(text));
  for (const event of events) reader.feed(event);
  return { shown, ended: reader.ended(), failure: reader.failure(), outcome: reader.finish() };
}

const BRAKKA_GOLD =
  "**Brakka** has **1,204g 36s** on hand and another **310g** in the mailbox — that’s enough for the epic mount’s **1,000g** after training. 🐺";

describe("the stream readers on recorded answers", () => {
  it.each<[string, string, Partial<RoundOutcome>]>([
    [
      "responses-text",
      "chatgpt",
      {
        text: BRAKKA_GOLD,
        calls: [],
        stop: "end",
        echo: [
          {
            encrypted_content: "gAAAAABpQ2Vuc3RvcmVkLXJlYXNvbmluZy1zdHJpbmc=",
            id: "rs_67a1c0d2e3f6",
            summary: [],
            type: "reasoning",
          },
          { role: "assistant", content: BRAKKA_GOLD },
        ],
      },
    ],
    [
      "responses-tools",
      "chatgpt",
      {
        text: "",
        stop: "tools",
        calls: [
          { id: "call_Qm1xT0d3", name: "get_character", args: '{"name":null}' },
          { id: "call_Zr8pLw2K", name: "find_item", args: '{"query":"Thorium Bar"}' },
        ],
        echo: [
          {
            encrypted_content: "gAAAAABpQ2VuY3J5cHRlZC10b29sLXJlYXNvbmluZw==",
            id: "rs_67a1c1aa00b4",
            summary: [],
            type: "reasoning",
          },
          {
            type: "function_call",
            call_id: "call_Qm1xT0d3",
            name: "get_character",
            namespace: "game",
            arguments: '{"name":null}',
          },
          {
            type: "function_call",
            call_id: "call_Zr8pLw2K",
            name: "find_item",
            namespace: "game",
            arguments: '{"query":"Thorium Bar"}',
          },
        ],
      },
    ],
    [
      "responses-cut",
      "chatgpt",
      {
        text: "Your quest log holds **18** quests. The closest to done:\n\n1. **The Skyborne Exiles** — 7/8 feathers\n2. **Ashes of Dun Mor",
        stop: "cut",
        calls: [],
      },
    ],
    // A refusal comes as its own events and content part, never as output text.
    ["responses-refusal", "chatgpt", { text: "", echo: [], calls: [], stop: "refused" }],
    [
      "responses-openrouter",
      "openrouter",
      {
        text: "Let me check every character.",
        stop: "tools",
        calls: [{ id: "toolu_01Hc9", name: "list_characters", args: "{}" }],
        echo: [
          {
            content: [
              { annotations: [], text: "Let me check every character.", type: "output_text" },
            ],
            id: "msg_tmp_4v1q0c",
            role: "assistant",
            status: "completed",
            type: "message",
          },
          {
            arguments: "{}",
            call_id: "toolu_01Hc9",
            id: "fc_tmp_8n2d7s",
            name: "list_characters",
            status: "completed",
            type: "function_call",
          },
        ],
      },
    ],
    [
      "anthropic-text",
      "anthropic",
      {
        text: "**Brakka** is level **58** and **71%** of the way to 59. Rested XP covers about a third of that.",
        calls: [],
        stop: "end",
        echo: [
          {
            role: "assistant",
            content: [
              {
                text: "**Brakka** is level **58** and **71%** of the way to 59. Rested XP covers about a third of that.",
                type: "text",
              },
            ],
          },
        ],
      },
    ],
    [
      "anthropic-tools",
      "anthropic",
      {
        text: "Checking your bags.",
        stop: "tools",
        calls: [
          { id: "toolu_01VbN4kq8", name: "get_section", args: '{"section":"bags","name":null}' },
        ],
        echo: [
          {
            role: "assistant",
            content: [
              {
                signature: "EqQBCkYIBxgCKkBzaWduZWQtdGhpbmtpbmc=",
                thinking: "The player asks about bags; read the bags section.",
                type: "thinking",
              },
              { text: "Checking your bags.", type: "text" },
              {
                id: "toolu_01VbN4kq8",
                input: { section: "bags", name: null },
                name: "get_section",
                type: "tool_use",
              },
            ],
          },
        ],
      },
    ],
    ["anthropic-cut", "anthropic", { stop: "cut", calls: [] }],
    ["anthropic-refusal", "anthropic", { text: "I can't", echo: [], calls: [], stop: "refused" }],
    [
      "gemini-text",
      "gemini",
      {
        text: "**Brakka** knows **Mining 265** and **Blacksmithing 240**; the next recipe is at 250.",
        calls: [],
        stop: "end",
      },
    ],
    [
      "gemini-tools",
      "gemini",
      {
        // The thought stays out of the text, but counts among the parts.
        text: "",
        stop: "tools",
        calls: [
          { id: "local-1", name: "find_item", args: '{"query":"Arcanite Bar"}' },
          { id: "local-2", name: "get_section", args: '{"name":"Brakka","section":"ledger"}' },
        ],
      },
    ],
    ["gemini-cut", "gemini", { stop: "cut", calls: [] }],
    ["gemini-refusal", "gemini", { text: "", echo: [], calls: [], stop: "refused" }],
  ])("reads %s", (name, provider, expected) => {
    const { shown, ended, failure, outcome } = read(READERS[provider], transcript(name));
    expect(failure).toBeUndefined();
    expect(ended).toBe(true);
    expect(outcome).toMatchObject(expected);
    // Every piece of text was shown as it came, the last showing all of it.
    expect(shown.at(-1) ?? "").toBe(outcome.text);
  });

  it.each([
    [
      "responses-error",
      "chatgpt",
      "limit",
      "subscription_sharing_usage_limit_exceeded",
      "You've reached the usage limit of your plan for this app.",
    ],
    ["anthropic-error", "anthropic", "unavailable", "overloaded_error", "Overloaded"],
    [
      "gemini-error",
      "gemini",
      "unavailable",
      "UNAVAILABLE",
      "The model is overloaded. Please try again later.",
    ],
  ])("reads the error event of %s", (name, provider, kind, code, message) => {
    const { failure } = read(READERS[provider], transcript(name));
    expect(failure).toEqual({ kind, status: null, code, param: null, message, requestId: null });
  });

  it("keeps each recorded echo a valid continuation: Gemini's parts as they came", () => {
    const { outcome } = read(geminiParser, transcript("gemini-tools"));
    const [echo] = outcome.echo as { role: string; parts: Json[] }[];
    expect(echo.role).toBe("model");
    expect(echo.parts).toHaveLength(3);
    expect(echo.parts[1]).toMatchObject({
      thoughtSignature: "CpwBAVKhc7xJZ2VtaW5pLXNpZ25hdHVyZQ==",
    });
  });
});

// ---- the Responses form ----

const delta = (text: unknown) => ({ type: "response.output_text.delta", delta: text });
const done = (item: unknown) => ({ type: "response.output_item.done", item });
const call = (id: string, name: string, args?: string, extra: object = {}) => ({
  type: "function_call",
  call_id: id,
  name,
  ...(args === undefined ? {} : { arguments: args }),
  ...extra,
});
const message = (...texts: string[]) => ({
  type: "message",
  role: "assistant",
  content: texts.map((text) => ({ type: "output_text", text })),
});

describe("responsesParser", () => {
  it.each([
    [
      "an incomplete answer with text is cut",
      [delta("Half"), { type: "response.incomplete" }],
      "cut",
    ],
    [
      "an incomplete answer with a call runs the tool",
      [done(call("c1", "list_characters", "{}")), { type: "response.incomplete" }],
      "tools",
    ],
    ["a completed answer ends", [delta("All"), { type: "response.completed" }], "end"],
    [
      "a refusal after some text is refused",
      [
        delta("Well, "),
        { type: "response.refusal.delta", delta: "no." },
        { type: "response.completed" },
      ],
      "refused",
    ],
    [
      "a refusal that only its finished item tells is refused",
      [
        done({ type: "message", role: "assistant", content: [{ type: "refusal", refusal: "No." }] }),
        { type: "response.completed" },
      ],
      "refused",
    ],
    [
      "a refusal wins over a call",
      [
        done(call("c1", "list_characters", "{}")),
        { type: "response.refusal.done", refusal: "No." },
        { type: "response.completed" },
      ],
      "refused",
    ],
  ])("%s", (_, events, stop) => {
    const { ended, outcome } = read(READERS.chatgpt, events);
    expect(ended).toBe(true);
    expect(outcome.stop).toBe(stop);
  });

  it("keeps the text that came before a refusal, and nothing else", () => {
    const events = [
      delta("Well, "),
      { type: "response.refusal.delta", delta: "I can't help with that." },
      done({ type: "message", role: "assistant", content: [{ type: "refusal", refusal: "No." }] }),
      { type: "response.completed" },
    ];
    const { shown, outcome } = read(READERS.chatgpt, events);
    expect(shown).toEqual(["Well, "]);
    expect(outcome).toEqual({ text: "Well, ", echo: [], calls: [], stop: "refused" });
  });

  it("skips pieces of the wrong type and items that are not objects", () => {
    const events = [
      delta("One"),
      delta(2),
      delta(null),
      delta({ text: "x" }),
      delta(" two"),
      done("a text"),
      done([call("c1", "find_item", "{}")]),
      done(null),
      { type: "response.output_item.done" },
      "not an event",
      null,
      { type: 5 },
    ];
    const { shown, outcome } = read(READERS.openrouter, events);
    expect(shown).toEqual(["One", "One two"]);
    expect(outcome).toEqual({ text: "One two", echo: [], calls: [], stop: "end" });
  });

  it("reads calls with missing members as empty, and missing arguments as {}", () => {
    const { outcome } = read(READERS.chatgpt, [done({ type: "function_call", call_id: 7 })]);
    expect(outcome.calls).toEqual([{ id: "", name: "", args: "{}" }]);
  });

  it("echoes for ChatGPT and OpenAI only what the next request needs, in item order", () => {
    const events = [
      done({ type: "reasoning", id: "rs_1", summary: [] }),
      done({ type: "reasoning", id: "rs_2", encrypted_content: "enc" }),
      done(message("Let me ", "look.")),
      done({ type: "message", role: "assistant", content: [{ type: "output_audio", audio: "" }] }),
      done(
        call("c1", "get_character", '{"name":null}', {
          id: "fc_1",
          status: "completed",
          namespace: "game",
        }),
      ),
      done(call("c2", "find_item", undefined, { id: "fc_2" })),
      done({ type: "web_search_call", id: "ws_1" }),
    ];
    const { outcome } = read(READERS.chatgpt, events);
    expect(outcome.echo).toEqual([
      { type: "reasoning", id: "rs_2", encrypted_content: "enc" },
      { role: "assistant", content: "Let me look." },
      {
        type: "function_call",
        call_id: "c1",
        name: "get_character",
        namespace: "game",
        arguments: '{"name":null}',
      },
      { type: "function_call", call_id: "c2", name: "find_item", arguments: "{}" },
    ]);
    expect(Object.keys(outcome.echo[2] as object)).toEqual([
      "type",
      "call_id",
      "name",
      "namespace",
      "arguments",
    ]);
  });

  it.each([
    [
      "an error event's own error",
      { type: "error", error: { code: "rate_limit_exceeded", message: "Slow down." } },
      "limit",
      "Slow down.",
    ],
    [
      "an error event that is the error",
      { type: "error", code: "server_error", message: "Oops." },
      "unavailable",
      "Oops.",
    ],
    [
      "an error that is a text",
      { type: "error", error: "server_error" },
      "other",
      "The AI reported an error.",
    ],
    [
      "an error that is a list",
      { type: "error", error: [{ code: "server_error" }] },
      "other",
      "The AI reported an error.",
    ],
    ["an error that is null", { type: "error", error: null }, "other", "The AI reported an error."],
    [
      "a failed response",
      {
        type: "response.failed",
        response: { error: { code: "insufficient_quota", message: "Pay up." } },
      },
      "billing",
      "Pay up.",
    ],
    [
      "a failed response without an error",
      { type: "response.failed", response: "gone" },
      "other",
      "The AI reported an error.",
    ],
  ])("fails with %s", (_, event, kind, messageText) => {
    const { failure } = read(READERS.chatgpt, [delta("Some text"), event]);
    expect(failure).toMatchObject({ kind, message: messageText });
  });
});

// ---- the Anthropic form ----

const start = (index: unknown, block?: unknown) => ({
  type: "content_block_start",
  index,
  ...(block === undefined ? {} : { content_block: block }),
});
const blockDelta = (index: unknown, change: object) => ({
  type: "content_block_delta",
  index,
  delta: change,
});
const text = (index: unknown, piece: unknown) =>
  blockDelta(index, { type: "text_delta", text: piece });
const json = (index: unknown, piece: unknown) =>
  blockDelta(index, { type: "input_json_delta", partial_json: piece });
const stopWith = (reason: unknown) => [
  { type: "message_delta", delta: { stop_reason: reason } },
  { type: "message_stop" },
];
const toolUse = (id: string, name = "get_section") => ({ type: "tool_use", id, name, input: {} });

describe("anthropicParser", () => {
  it("drops thinking and tool use before a fallback block and keeps the text", () => {
    const events = [
      start(0, { type: "thinking", thinking: "" }),
      blockDelta(0, { type: "thinking_delta", thinking: "Hmm." }),
      start(1, { type: "text", text: "" }),
      text(1, "Looking."),
      start(2, toolUse("t1")),
      json(2, '{"section":"bags"}'),
      start(3, { type: "fallback", model: "claude-fallback" }),
      start(4, { type: "text", text: "" }),
      text(4, " Your bags are full."),
      ...stopWith("end_turn"),
    ];
    const { outcome } = read(anthropicParser, events);
    expect(outcome).toEqual({
      text: "Looking. Your bags are full.",
      calls: [],
      stop: "end",
      echo: [
        {
          role: "assistant",
          content: [
            { type: "text", text: "Looking." },
            { type: "fallback", model: "claude-fallback" },
            { type: "text", text: " Your bags are full." },
          ],
        },
      ],
    });
  });

  it("keeps tool use after the last fallback block", () => {
    const events = [
      start(0, { type: "fallback" }),
      start(1, toolUse("t0")),
      start(2, { type: "fallback" }),
      start(3, toolUse("t1")),
      json(3, '{"name":"Mira"}'),
      ...stopWith("tool_use"),
    ];
    const { outcome } = read(anthropicParser, events);
    expect(outcome.calls).toEqual([{ id: "t1", name: "get_section", args: '{"name":"Mira"}' }]);
    expect((outcome.echo[0] as { content: Json[] }).content).toEqual([
      { type: "fallback" },
      { type: "fallback" },
      { ...toolUse("t1"), input: { name: "Mira" } },
    ]);
  });

  it.each([
    ["no input", [], {}, "{}"],
    ["broken input", ['{"section":', '"ba'], {}, "{}"],
    [
      "an object",
      ['{"section": "bags",', ' "name": null}'],
      { section: "bags", name: null },
      '{"section":"bags","name":null}',
    ],
    ["a list, passed on as received", ["[1, ", "2]"], {}, "[1, 2]"],
    ["a text, passed on as received", ['"bags"'], {}, '"bags"'],
    ["null, passed on as received", ["null"], {}, "null"],
    ["pieces that are not text", [5, null, '{"a":1}'], { a: 1 }, '{"a":1}'],
  ])("reads tool input streamed as %s", (_, pieces, input, args) => {
    const events = [
      start(0, toolUse("t1")),
      ...pieces.map((piece) => json(0, piece)),
      ...stopWith("tool_use"),
    ];
    const { outcome } = read(anthropicParser, events);
    expect(outcome.calls).toEqual([{ id: "t1", name: "get_section", args }]);
    expect(outcome.echo).toEqual([{ role: "assistant", content: [{ ...toolUse("t1"), input }] }]);
  });

  it("ignores block events whose index is missing, negative, fractional or a text", () => {
    const events = [
      start(undefined, { type: "text", text: "a" }),
      start(-1, { type: "text", text: "b" }),
      start(0.5, { type: "text", text: "c" }),
      start("0", { type: "text", text: "d" }),
      start(0, { type: "text", text: "" }),
      text(undefined, "x"),
      text(-1, "x"),
      text(0.5, "x"),
      text("0", "x"),
      text(0, "kept"),
      ...stopWith("end_turn"),
    ];
    const { outcome } = read(anthropicParser, events);
    expect(outcome.echo).toEqual([
      { role: "assistant", content: [{ type: "text", text: "kept" }] },
    ]);
  });

  it("holds a block at a huge index without making room for the ones below", () => {
    const { outcome } = read(anthropicParser, [
      start(Number.MAX_SAFE_INTEGER, { type: "text", text: "" }),
      text(Number.MAX_SAFE_INTEGER, "far"),
      start(1e300, { type: "text", text: "unsafe" }),
      ...stopWith("end_turn"),
    ]);
    expect(outcome.echo).toEqual([{ role: "assistant", content: [{ type: "text", text: "far" }] }]);
  });

  it("keeps no block that is not an object, and an empty one for a missing block", () => {
    const { outcome } = read(anthropicParser, [
      start(0, "text"),
      start(1, ["text"]),
      start(2, null),
      start(3),
      ...stopWith("end_turn"),
    ]);
    expect(outcome.echo).toEqual([{ role: "assistant", content: [{}] }]);
  });

  it("skips deltas of the wrong type or for blocks never started", () => {
    const events = [
      start(0, { type: "thinking", thinking: "" }),
      blockDelta(0, { type: "thinking_delta", thinking: 5 }),
      blockDelta(0, { type: "thinking_delta", thinking: "ok" }),
      blockDelta(0, { type: "signature_delta", signature: "sig" }),
      start(1, { type: "text", text: "" }),
      text(1, null),
      text(1, "Hi"),
      blockDelta(1, { type: "citations_delta", citation: { cited_text: "a" } }),
      blockDelta(1, { type: "citations_delta", citation: { cited_text: "b" } }),
      text(9, "never started"),
      ...stopWith("end_turn"),
    ];
    const { outcome, shown } = read(anthropicParser, events);
    expect(shown).toEqual(["Hi"]);
    expect(outcome.echo).toEqual([
      {
        role: "assistant",
        content: [
          { type: "thinking", thinking: "ok", signature: "sig" },
          { type: "text", text: "Hi", citations: [{ cited_text: "a" }, { cited_text: "b" }] },
        ],
      },
    ]);
  });

  it.each([
    ["max_tokens", "cut"],
    ["model_context_window_exceeded", "cut"],
  ])("reads %s as %s, with no calls and no echo when a call was cut", (reason, stop) => {
    const events = [
      start(0, { type: "text", text: "" }),
      text(0, "So far"),
      start(1, toolUse("t1")),
      ...stopWith(reason),
    ];
    const { outcome } = read(anthropicParser, events);
    expect(outcome).toEqual({ text: "So far", echo: [], calls: [], stop });
  });

  it("reads an answer without a stop reason by its calls", () => {
    const { ended, outcome } = read(anthropicParser, [start(0, toolUse("t1"))]);
    expect(ended).toBe(false);
    expect(outcome.stop).toBe("tools");
  });
});

// ---- the Gemini form ----

const chunk = (parts: unknown[], finishReason?: string) => ({
  candidates: [{ content: { parts, role: "model" }, ...(finishReason ? { finishReason } : {}) }],
});

describe("geminiParser", () => {
  it("names calls without an id by their place among all kept parts, and keeps given ids", () => {
    const events = [
      chunk([{ text: "Looking." }]),
      chunk([
        { functionCall: { name: "get_character", args: { name: null } } },
        { functionCall: { id: "fc-9", name: "list_characters" } },
        { functionCall: { name: "find_item", args: ["Bar"] } },
      ]),
      chunk([], "STOP"),
    ];
    const { outcome } = read(geminiParser, events);
    expect(outcome.calls).toEqual([
      { id: "local-1", name: "get_character", args: '{"name":null}' },
      { id: "fc-9", name: "list_characters", args: "{}" },
      { id: "local-3", name: "find_item", args: '["Bar"]' },
    ]);
    expect(outcome.stop).toBe("tools");
  });

  it.each([
    [
      "a prompt blocked before any answer",
      [{ promptFeedback: { blockReason: "SAFETY" } }],
      "refused",
    ],
    ["a safety stop", [chunk([{ text: "Well" }], "SAFETY")], "refused"],
    [
      "a recitation stop, even with calls",
      [chunk([{ functionCall: { name: "find_item" } }], "RECITATION")],
      "refused",
    ],
    ["the output limit", [chunk([{ text: "Half" }], "MAX_TOKENS")], "cut"],
    ["a malformed call", [chunk([], "MALFORMED_FUNCTION_CALL")], "cut"],
    [
      "calls beat the output limit",
      [chunk([{ functionCall: { name: "find_item" } }], "MAX_TOKENS")],
      "tools",
    ],
    ["a plain stop", [chunk([{ text: "Done" }], "STOP")], "end"],
  ])("reads %s", (_, events, stop) => {
    const { ended, outcome } = read(geminiParser, events);
    expect(ended).toBe(true);
    expect(outcome.stop).toBe(stop);
    if (stop === "refused") expect([outcome.echo, outcome.calls]).toEqual([[], []]);
  });

  it("reads nothing else from a chunk with an error", () => {
    const { failure, outcome, ended } = read(geminiParser, [
      chunk([{ text: "Partly" }]),
      { error: "quota", ...chunk([{ text: " more" }], "STOP") },
    ]);
    expect(failure).toMatchObject({ kind: "other", message: "The AI reported an error." });
    expect(outcome.text).toBe("Partly");
    expect(ended).toBe(false);
  });

  it("keeps only object parts of the first candidate, and thoughts out of the text", () => {
    const events = [
      {
        candidates: [
          { content: { parts: ["loose", null, { text: "A", thought: true }, { text: 5 }] } },
          chunk([{ text: "second" }]).candidates[0],
        ],
      },
      chunk([{ text: "B" }, { text: "C", thought: false }]),
      { candidates: "none" },
      { candidates: [] },
    ];
    const { outcome, shown } = read(geminiParser, events);
    expect(shown).toEqual(["B", "BC"]);
    expect(outcome.echo).toEqual([
      {
        role: "model",
        parts: [
          { text: "A", thought: true },
          { text: 5 },
          { text: "B" },
          { text: "C", thought: false },
        ],
      },
    ]);
  });
});
