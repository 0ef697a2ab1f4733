import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  answer,
  scriptStreams,
  type ScriptedStreams,
  type Step,
  type StreamScript,
} from "../../../test/ai-script";
import type { FakeBackend } from "../../../test/fake-backend";
import { fakeWindow, removeFakeWindow, settle } from "../../../test/fake-window";
import * as fixtures from "../../../test/fixtures";
import type { AiError, CharacterSummary, Json } from "../../shared";
import { characterFacts, type Conversation } from "./bodies";
import { assistantError } from "./errors";
import { EARLIER_LOOKUP, GAVE_UP, runQuestion, type Answer, type Question } from "./loop";

const characters = fixtures.copy(fixtures.characters.connected.characters) as CharacterSummary[];
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

function transcript(name: string): Json[] {
  const file = resolve(import.meta.dirname, "../../../../tests/fixtures/ai", `${name}.events.json`);
  return JSON.parse(readFileSync(file, "utf8")) as Json[];
}

// Responses events, the form most cases use.
const delta = (text: string): Json => ({ type: "response.output_text.delta", delta: text });
const completed: Json = { type: "response.completed" };
const callItem = (id: string, name = "list_characters", args = "{}"): Json => ({
  type: "response.output_item.done",
  item: { type: "function_call", call_id: id, name, namespace: "game", arguments: args },
});
const message = (text: string): Json => ({
  type: "response.output_item.done",
  item: { type: "message", role: "assistant", content: [{ type: "output_text", text }] },
});

/** A round that asks for one tool, with some text first when given. */
const toolRound = (id: string, text?: string): StreamScript =>
  answer([...(text ? [delta(text), message(text)] : []), callItem(id), completed]);
const textRound = (text: string): StreamScript => answer([delta(text), message(text), completed]);
const rejected = (error: unknown): StreamScript => [{ reject: error }];

const record = (kind: string, message: string, param: string | null = null): AiError => ({
  kind,
  status: 400,
  code: null,
  param,
  message,
  requestId: "req_1",
});

let fake: FakeBackend;
let streams: ScriptedStreams;
let seen: { text: string[]; activity: string[]; requests: string[] };

beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeWindow({ chars: fixtures.characters.connected });
  streams = scriptStreams(fake);
  seen = { text: [], activity: [], requests: [] };
});

afterEach(() => {
  removeFakeWindow();
  vi.useRealTimers();
});

function conversation(provider: string, items: Json[] = []): Conversation {
  return {
    provider,
    model: "model-1",
    instructions: "Be brief.",
    items,
    characterKey: "Doran-Realm",
  };
}

/** Runs a question to its end, moving the clock as its waits need. */
async function ask(
  scripts: StreamScript[],
  change: Partial<Question> = {},
): Promise<{ ok?: Answer; error?: unknown }> {
  streams.add(...scripts);
  const running = runQuestion({
    conversation: conversation("chatgpt"),
    question: "How much gold do I have?",
    ctx: { selectedKey: "Doran-Realm", characters },
    onText: (text) => seen.text.push(text),
    onActivity: (label) => seen.activity.push(label),
    onRequest: (id) => seen.requests.push(id),
    ...change,
  }).then(
    (ok) => ({ ok }),
    (error: unknown) => ({ error }),
  );
  await vi.runAllTimersAsync();
  return running;
}

const bodies = () => streams.requests.map((request) => request.body as Record<string, Json>);
const sentItems = (n: number) => bodies()[n].input as Json[];

describe("runQuestion", () => {
  it("answers a question that needs no tools", async () => {
    const { ok } = await ask([textRound("You have **41g**.")]);
    expect(ok?.text).toBe("You have **41g**.");
    expect(seen.text).toEqual(["You have **41g**."]);
    expect(ok?.conversation.items).toEqual([
      { role: "user", content: [{ type: "input_text", text: "How much gold do I have?" }] },
      { role: "assistant", content: "You have **41g**." },
    ]);
  });

  it("runs the tools a round asks for and sends their results in the next request", async () => {
    const { ok } = await ask([toolRound("c1", "Let me check."), textRound("You have **41g**.")]);
    expect(ok?.text).toBe("Let me check.\n\nYou have **41g**.");
    expect(seen.text).toEqual(["Let me check.", "Let me check.\n\nYou have **41g**."]);
    expect(seen.activity).toEqual(["Looked at all your characters"]);
    expect(sentItems(1).slice(-2)).toEqual([
      {
        type: "function_call",
        call_id: "c1",
        name: "list_characters",
        namespace: "game",
        arguments: "{}",
      },
      {
        type: "function_call_output",
        call_id: "c1",
        output: JSON.stringify(characters.map((c) => characterFacts(c))),
      },
    ]);
  });

  it("sends every request under a new id, with a channel of its own", async () => {
    await ask([toolRound("c1"), toolRound("c2"), textRound("Done.")]);
    const ids = streams.requests.map((request) => request.requestId);
    expect(ids).toEqual(seen.requests);
    expect(new Set(ids).size).toBe(3);
    ids.forEach((id) => expect(id).toMatch(UUID_V4));
    expect(new Set(streams.requests.map((request) => request.channel)).size).toBe(3);
  });

  it.each([
    ["without text", undefined, GAVE_UP],
    ["with text", "Checking.", Array(8).fill("Checking.").join("\n\n")],
  ])(
    "stops after eight tool rounds %s, keeping the last round's results",
    async (_, text, expected) => {
      const rounds = Array.from({ length: 9 }, (__, i) => toolRound(`c${i}`, text));
      const { ok } = await ask(rounds);
      expect(streams.requests).toHaveLength(8);
      expect(streams.left).toBe(1);
      expect(ok?.text).toBe(expected);
      expect(ok?.conversation.items.at(-1)).toMatchObject({
        type: "function_call_output",
        call_id: "c7",
      });
      expect(seen.activity).toHaveLength(8);
    },
  );

  it("sends the round again without reasoning when the provider refuses it, once", async () => {
    const refusal = record("invalid", "Unknown parameter: 'include'.", "include");
    const { ok } = await ask([
      rejected(refusal),
      ...Array.from({ length: 9 }, (_, i) => toolRound(`c${i}`)),
    ]);
    expect(streams.requests).toHaveLength(9);
    expect(ok?.text).toBe(GAVE_UP);
    expect(bodies().map((body) => Object.hasOwn(body, "include"))).toEqual([
      true,
      ...Array(8).fill(false),
    ]);
    // The same round: the same items, under a new id.
    expect(bodies()[1].input).toEqual(bodies()[0].input);
    expect(new Set(seen.requests).size).toBe(9);
  });

  it.each([
    [
      "a reasoning message in other letters",
      "chatgpt",
      record("invalid", "REASONING items are not supported"),
      true,
    ],
    ["an include param without a message", "openai", { kind: "invalid", param: "include" }, true],
    ["another invalid request", "chatgpt", record("invalid", "Unknown model."), false],
    [
      "a limit that names include",
      "chatgpt",
      record("limit", "Too many include requests", "include"),
      false,
    ],
    ["a provider without reasoning", "openrouter", record("invalid", "include", "include"), false],
  ])("retries %s: %s", async (_, provider, error, retried) => {
    const result = await ask([rejected(error), textRound("Fine.")], {
      conversation: conversation(provider),
    });
    expect(streams.requests).toHaveLength(retried ? 2 : 1);
    expect(result.ok?.text ?? result.error).toEqual(retried ? "Fine." : error);
  });

  it("retries the reasoning only once", async () => {
    const refusal = record("invalid", "Unsupported: include", "include");
    const { error } = await ask([rejected(refusal), rejected(refusal)]);
    expect(streams.requests).toHaveLength(2);
    expect(error).toEqual(refusal);
  });

  it("passes a cancelled request on without a retry", async () => {
    const stopped = { ...assistantError("cancelled", "Stopped."), param: "include" };
    const { error } = await ask([[{ event: delta("Partly") }, { reject: stopped }]]);
    expect(error).toEqual(stopped);
    expect(streams.requests).toHaveLength(1);
    expect(seen.text).toEqual(["Partly"]);
  });

  it.each([
    [
      "a sentence",
      "Quillory's window isn't connected to the app.",
      "Quillory's window isn't connected to the app.",
    ],
    ["a record without a kind", { message: "Broken pipe" }, "Broken pipe"],
    ["null", null, "Something went wrong."],
  ])("fails a rejection that is %s as other", async (_, rejection, sentence) => {
    const { error } = await ask([rejected(rejection)]);
    expect(error).toEqual(assistantError("other", sentence));
  });

  it("waits for an end marker that comes 600 ms after the stream settled", async () => {
    const late: Step[] = [
      { event: delta("Let me look.") },
      { resolve: true },
      { event: callItem("c1"), after: 600 },
      { event: completed },
    ];
    const { ok } = await ask([late, textRound("Found it.")]);
    expect(streams.requests).toHaveLength(2);
    expect(seen.activity).toEqual(["Looked at all your characters"]);
    expect(ok?.text).toBe("Let me look.\n\nFound it.");
  });

  it("reads the round as it stands when the end marker is more than a second late", async () => {
    const late: Step[] = [
      { event: delta("Let me look.") },
      { resolve: true },
      { event: callItem("c1"), after: 1_100 },
      { event: completed },
    ];
    const { ok } = await ask([late, textRound("Never sent.")]);
    expect(streams.requests).toHaveLength(1);
    expect(ok?.text).toBe("Let me look.");
    expect(seen.activity).toEqual([]);
  });

  it.each<[string, string, StreamScript, AiError]>([
    [
      "a refusal",
      "anthropic",
      answer(transcript("anthropic-refusal")),
      assistantError("refused", "The AI declined to answer."),
    ],
    [
      "a ChatGPT refusal",
      "chatgpt",
      answer(transcript("responses-refusal")),
      assistantError("refused", "The AI declined to answer."),
    ],
    [
      "a blocked prompt",
      "gemini",
      answer(transcript("gemini-refusal")),
      assistantError("refused", "The AI declined to answer."),
    ],
    [
      "an answer that stopped before its end",
      "chatgpt",
      [{ resolve: true }],
      assistantError("network", "The answer stopped early. Try again."),
    ],
    [
      "an answer cut off before any text",
      "anthropic",
      answer([
        { type: "message_delta", delta: { stop_reason: "max_tokens" } },
        { type: "message_stop" },
      ]),
      assistantError("network", "The answer was cut off. Ask again."),
    ],
    [
      "an error event after some text",
      "gemini",
      answer(transcript("gemini-error")),
      assistantError(
        "unavailable",
        "The model is overloaded. Please try again later.",
        "UNAVAILABLE",
      ),
    ],
    [
      "ChatGPT's usage limit",
      "chatgpt",
      answer(transcript("responses-error")),
      assistantError(
        "limit",
        "You've reached the usage limit of your plan for this app.",
        "subscription_sharing_usage_limit_exceeded",
      ),
    ],
  ])("fails %s", async (_, provider, script, expected) => {
    const { error } = await ask([script], { conversation: conversation(provider) });
    expect(error).toEqual(expected);
  });

  it("keeps the text of an answer cut off after some text", async () => {
    const { ok } = await ask([answer(transcript("responses-cut"))]);
    expect(ok?.text).toMatch(/^Your quest log holds \*\*18\*\* quests\./);
  });

  it.each([
    ["chatgpt", "responses", "Looked at your character"],
    ["openrouter", "responses-openrouter", "Looked at all your characters"],
    ["anthropic", "anthropic", "Checked your bags"],
    ["gemini", "gemini", "Searched your characters for “Arcanite Bar”"],
  ])("answers %s from its recorded tool round and text", async (provider, form, label) => {
    fake.script("wow_character", { value: { name: "Doran Ashvale" } });
    fake.script("wow_section", { value: { bags: [] } });
    const tools = form === "responses-openrouter" ? form : `${form}-tools`;
    const text = `${form === "responses-openrouter" ? "responses" : form}-text`;
    const { ok } = await ask([answer(transcript(tools)), answer(transcript(text))], {
      conversation: conversation(provider),
    });
    expect(seen.activity[0]).toBe(label);
    expect(streams.requests).toHaveLength(2);
    expect(ok?.text.length).toBeGreaterThan(0);
    expect(ok?.text).toBe(seen.text.at(-1));
  });

  it("shortens long outputs of earlier questions once, and sends this question's in full", async () => {
    const long = "x".repeat(1_501);
    fake.script("wow_characters", { value: { ...fixtures.characters.connected, problem: long } });
    const earlier: Json[] = [
      { type: "function_call_output", call_id: "old", output: long },
      { type: "function_call_output", call_id: "short", output: "x".repeat(1_500) },
    ];
    const { ok } = await ask([toolRound("c1"), textRound("Done.")], {
      conversation: conversation("openai", earlier),
    });
    for (const n of [0, 1]) {
      expect(sentItems(n).slice(0, 2)).toEqual([
        { type: "function_call_output", call_id: "old", output: EARLIER_LOOKUP },
        earlier[1],
      ]);
    }
    expect(ok?.conversation.items[0]).toEqual({
      type: "function_call_output",
      call_id: "old",
      output: EARLIER_LOOKUP,
    });
    expect(earlier[0]).toEqual({ type: "function_call_output", call_id: "old", output: long });
  });

  it("leaves earlier outputs whole for a provider that cannot shorten them", async () => {
    const earlier: Json[] = [
      { type: "function_call_output", call_id: "old", output: "x".repeat(5_000) },
    ];
    await ask([textRound("Done.")], { conversation: conversation("openrouter", earlier) });
    expect(sentItems(0)[0]).toEqual(earlier[0]);
  });

  it("runs a round's tools strictly one after another", async () => {
    fake.script("wow_character", { pending: true });
    streams.add(
      answer([
        callItem("c1", "get_character", "{}"),
        callItem("c2", "find_item", '{"query":"Bar"}'),
        completed,
      ]),
      textRound("Done."),
    );
    const running = runQuestion({
      conversation: conversation("chatgpt"),
      question: "Q",
      ctx: { selectedKey: "Doran-Realm", characters },
      onText: () => {},
      onActivity: (label) => seen.activity.push(label),
      onRequest: () => {},
    });
    await settle();
    const tools = () => fake.names().filter((name) => name.startsWith("wow_"));
    expect(tools()).toEqual(["wow_character"]);
    fake.waiting("wow_character")[0].resolve({ name: "Doran Ashvale" });
    await vi.runAllTimersAsync();
    expect(tools()).toEqual(["wow_character", "wow_find_item"]);
    expect((await running).text).toBe("Done.");
    expect(seen.activity).toEqual([
      "Looked at your character",
      "Searched your characters for “Bar”",
    ]);
  });

  it("ends the question after the running tool when Stop is pressed between requests", async () => {
    let stop = false;
    fake.script("wow_character", { pending: true });
    streams.add(
      answer([
        delta("Checking."),
        callItem("c1", "get_character", "{}"),
        callItem("c2", "find_item", '{"query":"Bar"}'),
        completed,
      ]),
      textRound("Never sent."),
    );
    const running = runQuestion({
      conversation: conversation("chatgpt"),
      question: "Q",
      ctx: { selectedKey: "Doran-Realm", characters },
      onText: (text) => seen.text.push(text),
      onActivity: (label) => seen.activity.push(label),
      onRequest: (id) => seen.requests.push(id),
      stopped: () => stop,
    }).catch((error: unknown) => error);
    await settle();
    // Stop while the first tool runs: its request has already ended.
    stop = true;
    fake.waiting("wow_character")[0].resolve({ name: "Doran Ashvale" });
    await vi.runAllTimersAsync();
    expect(await running).toEqual(assistantError("cancelled", "Stopped."));
    expect(streams.requests).toHaveLength(1);
    expect(fake.names()).not.toContain("wow_find_item");
    expect(seen.activity).toEqual(["Looked at your character"]);
    expect(seen.text).toEqual(["Checking."]);
  });

  it("sends nothing once Stop was pressed before the first request", async () => {
    const { error } = await ask([textRound("Never sent.")], { stopped: () => true });
    expect(error).toEqual(assistantError("cancelled", "Stopped."));
    expect(streams.requests).toHaveLength(0);
  });

  it("keeps the given conversation as it was", async () => {
    const given = conversation("anthropic", [{ role: "user", content: "Earlier" }]);
    const before = structuredClone(given);
    const { ok } = await ask([answer(transcript("anthropic-text"))], { conversation: given });
    expect(given).toEqual(before);
    expect(ok?.conversation.items).toHaveLength(3);
    expect(ok?.conversation.model).toBe("model-1");
  });
});
