/**
 * Scripted answer streams for the fake backend's `ai_stream`: each request
 * the page sends takes the next script, which sends events on the request's
 * channel after their delays, then resolves or rejects the command. Steps
 * after the settling one still run, so events may arrive after `ai_stream`
 * has resolved, as they can from the real shell.
 *
 * Delays are timers: under fake timers a test moves the clock; in the
 * Chromium tier they run in real time.
 */
import type { Json } from "../src/shared/ipc";
import { refuse, type FakeBackend } from "./fake-backend";

/** One step of a request's answer; `after` waits that many ms before it. */
export type Step =
  | { event: Json; after?: number }
  /** Several events in one message, as the backend sends what came within a frame. */
  | { events: Json[]; after?: number }
  | { resolve: true; after?: number }
  /** Rejects `ai_stream` with `reject` as its error value, as the backend's record or anything else. */
  | { reject: unknown; after?: number };

/** One request's answer. Without a settling step the command resolves after the last event. */
export type StreamScript = Step[];

/** A request the page sent. */
export interface SentRequest {
  requestId: string;
  body: Json;
  /** The channel the page passed. */
  channel: number;
}

export interface ScriptedStreams {
  /** Every request so far, in the order sent. */
  readonly requests: SentRequest[];
  /** Adds scripts for the requests that follow. */
  add(...scripts: StreamScript[]): void;
  /** How many scripts no request has taken yet. */
  readonly left: number;
}

/** What a request gets when no script is left for it: a failure the test sees. */
export const UNSCRIPTED = {
  kind: "other",
  status: null,
  code: null,
  param: null,
  message: "No answer was scripted for this request.",
  requestId: null,
};

/** The events of an answer one after another, `gap` ms apart, then the command resolves. */
export function answer(events: readonly Json[], gap = 0): StreamScript {
  return [...events.map((event) => ({ event, after: gap })), { resolve: true }];
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

const channelOf = (value: unknown): number => {
  const id = (value as { channel?: unknown } | null)?.channel;
  if (typeof id !== "number") throw new Error("ai_stream was called without a channel");
  return id;
};

/** Makes `fake` answer every `ai_stream` with the next of `scripts`. */
export function scriptStreams(fake: FakeBackend, scripts: StreamScript[] = []): ScriptedStreams {
  const queue = [...scripts];
  const requests: SentRequest[] = [];

  fake.script("ai_stream", {
    compute: async (args, backend) => {
      const request: SentRequest = {
        requestId: String(args.requestId),
        body: structuredClone(args.body) as Json,
        channel: channelOf(args.onEvent),
      };
      requests.push(request);
      const steps = queue.shift();
      if (!steps) return refuse(UNSCRIPTED);
      let seq = 0;
      const play = async (step: Step) => {
        if (step.after) await sleep(step.after);
        // The backend's messages are lists of event values.
        if ("event" in step) await backend.sendOnChannel(request.channel, seq++, [step.event]);
        if ("events" in step) await backend.sendOnChannel(request.channel, seq++, step.events);
      };
      const settles = steps.findIndex((step) => !("event" in step) && !("events" in step));
      const before = settles < 0 ? steps : steps.slice(0, settles);
      for (const step of before) await play(step);
      if (settles < 0) return null;
      const settle = steps[settles];
      if (settle.after) await sleep(settle.after);
      // What follows the settling step arrives after the page has its answer.
      void (async () => {
        for (const step of steps.slice(settles + 1)) await play(step);
      })().catch(() => {});
      if ("reject" in settle) return refuse(settle.reject);
      return null;
    },
  });

  return {
    requests,
    add: (...more) => void queue.push(...more),
    get left() {
      return queue.length;
    },
  };
}

// ---- answers in each request form ----

/** A Claude answer (Anthropic Messages events) that streams `pieces` as its text. */
export function anthropicText(...pieces: string[]): Json[] {
  return [
    { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
    ...pieces.map((text) => ({
      type: "content_block_delta",
      index: 0,
      delta: { type: "text_delta", text },
    })),
    { type: "message_delta", delta: { stop_reason: "end_turn" } },
    { type: "message_stop" },
  ];
}

/** A Claude answer that asks for one tool, with some text first when given. */
export function anthropicTool(id: string, name: string, input: Json, text?: string): Json[] {
  const at = text === undefined ? 0 : 1;
  return [
    ...(text === undefined
      ? []
      : [
          { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
          { type: "content_block_delta", index: 0, delta: { type: "text_delta", text } },
        ]),
    {
      type: "content_block_start",
      index: at,
      content_block: { type: "tool_use", id, name, input: {} },
    },
    {
      type: "content_block_delta",
      index: at,
      delta: { type: "input_json_delta", partial_json: JSON.stringify(input) },
    },
    { type: "message_delta", delta: { stop_reason: "tool_use" } },
    { type: "message_stop" },
  ];
}

/** A ChatGPT or OpenAI answer (Responses events) that streams `pieces` as its text. */
export function responsesText(...pieces: string[]): Json[] {
  return [
    ...pieces.map((delta) => ({ type: "response.output_text.delta", delta })),
    {
      type: "response.output_item.done",
      item: {
        type: "message",
        role: "assistant",
        content: [{ type: "output_text", text: pieces.join("") }],
      },
    },
    { type: "response.completed" },
  ];
}
