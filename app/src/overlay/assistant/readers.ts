/**
 * Stream readers: one per request, fed every event the backend relays from
 * the provider's answer, in order. Each request form has its own reader; all
 * give the same outcome: the request's text, the items that go back into the
 * conversation, the tool calls and how the answer ended.
 *
 * Events come from outside: every member is checked before it is used, and
 * a piece of the wrong type is skipped rather than trusted.
 */
import type { AiError, Json } from "../../shared";
import { errorFromProvider } from "./errors";
import { isObject, member, parseJson, textMember, type JsonObject } from "./json";

/** A tool the AI asked for; `args` is its input as JSON text. */
export interface ToolCall {
  id: string;
  name: string;
  args: string;
}

/**
 * How a request's answer ended: `end` (answered), `tools` (calls to run),
 * `cut` (stopped by a limit) or `refused`.
 */
export type Stop = "end" | "tools" | "cut" | "refused";

export interface RoundOutcome {
  /** The whole text of this request. */
  text: string;
  /** The items to append to the conversation. */
  echo: Json[];
  calls: ToolCall[];
  stop: Stop;
}

export interface StreamReader {
  feed(event: unknown): void;
  /** Whether the provider's end marker was seen. */
  ended(): boolean;
  /** The error an error event carried, if one came. */
  failure(): AiError | undefined;
  finish(): RoundOutcome;
}

/** Called with the whole text so far whenever a piece of text arrives. */
export type TextCallback = (text: string) => void;

const asText = (value: unknown): string => (typeof value === "string" ? value : "");

/** Keeps the first error event; later ones add nothing the user needs. */
function firstFailure() {
  let failure: AiError | undefined;
  return {
    set: (error: unknown) => {
      failure ??= errorFromProvider(error);
    },
    get: () => failure,
  };
}

// ---- the Responses form ----

/**
 * Reads a Responses stream. `echoAll` (OpenRouter) sends every finished item
 * back as it came; otherwise only what the next request needs goes back.
 */
export function responsesParser(onText: TextCallback, echoAll = false): StreamReader {
  let text = "";
  const items: JsonObject[] = [];
  let ended = false;
  let cut = false;
  // A refusal never arrives as output text: only as its own events and as a
  // content part of the finished message.
  let refused = false;
  const failure = firstFailure();

  const calls = (): ToolCall[] =>
    items
      .filter((item) => item.type === "function_call")
      .map((item) => ({
        id: asText(item.call_id),
        name: asText(item.name),
        args: typeof item.arguments === "string" ? item.arguments : "{}",
      }));

  return {
    feed(event) {
      switch (member(event, "type")) {
        case "response.output_text.delta": {
          const delta = member(event, "delta");
          if (typeof delta !== "string") return;
          text += delta;
          onText(text);
          return;
        }
        case "response.output_item.done": {
          const item = member(event, "item");
          if (!isObject(item)) return;
          items.push(item);
          if (holdsRefusal(item)) refused = true;
          return;
        }
        case "response.refusal.delta":
        case "response.refusal.done":
          refused = true;
          return;
        case "response.completed":
          ended = true;
          return;
        case "response.incomplete":
          ended = true;
          cut = true;
          return;
        case "response.failed":
          failure.set(member(member(event, "response"), "error"));
          return;
        case "error":
          failure.set(isObject(event) && Object.hasOwn(event, "error") ? event.error : event);
          return;
      }
    },
    ended: () => ended,
    failure: failure.get,
    finish() {
      if (refused) return { text, echo: [], calls: [], stop: "refused" };
      const found = calls();
      const echo = echoAll ? [...items] : items.flatMap(echoOf);
      const stop: Stop = found.length > 0 ? "tools" : cut ? "cut" : "end";
      return { text, echo, calls: found, stop };
    },
  };
}

/** Whether a finished item is a message that declines to answer. */
function holdsRefusal(item: JsonObject): boolean {
  return (
    item.type === "message" &&
    Array.isArray(item.content) &&
    item.content.some((part) => member(part, "type") === "refusal")
  );
}

/** What one finished item sends back to ChatGPT and OpenAI; nothing for most. */
function echoOf(item: JsonObject): Json[] {
  switch (item.type) {
    case "reasoning":
      // Reasoning is only worth sending back when it can be read again.
      return item.encrypted_content !== undefined && item.encrypted_content !== null ? [item] : [];
    case "function_call": {
      const call: JsonObject = {
        type: "function_call",
        call_id: asText(item.call_id),
        name: asText(item.name),
      };
      if (Object.hasOwn(item, "namespace")) call.namespace = item.namespace;
      call.arguments = typeof item.arguments === "string" ? item.arguments : "{}";
      return [call];
    }
    case "message": {
      const parts = Array.isArray(item.content) ? item.content : [];
      const said = parts
        .filter((part) => member(part, "type") === "output_text")
        .map((part) => asText(member(part, "text")))
        .join("");
      return said === "" ? [] : [{ role: "assistant", content: said }];
    }
    default:
      return [];
  }
}

// ---- the Anthropic Messages form ----

/** A block index as the stream gives it: a whole number from 0, else none. */
function blockIndex(event: unknown): number | undefined {
  const index = member(event, "index");
  return typeof index === "number" && Number.isSafeInteger(index) && index >= 0 ? index : undefined;
}

/** The stop reasons that mean the answer was cut by a limit. */
const ANTHROPIC_CUT = new Set(["max_tokens", "model_context_window_exceeded"]);

/**
 * Reads an Anthropic Messages stream: content blocks by index (a map, so an
 * absurd index costs nothing), each tool-use block's input gathered as text.
 */
export function anthropicParser(onText: TextCallback): StreamReader {
  const blocks = new Map<number, JsonObject>();
  const inputs = new Map<number, string>();
  let text = "";
  let stopReason: string | undefined;
  let ended = false;
  const failure = firstFailure();

  const delta = (index: number, change: unknown) => {
    const block = blocks.get(index);
    if (!block) return;
    switch (member(change, "type")) {
      case "text_delta": {
        const piece = textMember(change, "text");
        if (piece === undefined) return;
        block.text = asText(block.text) + piece;
        text += piece;
        onText(text);
        return;
      }
      case "input_json_delta": {
        const piece = textMember(change, "partial_json");
        if (piece !== undefined && inputs.has(index)) inputs.set(index, inputs.get(index) + piece);
        return;
      }
      case "thinking_delta": {
        const piece = textMember(change, "thinking");
        if (piece !== undefined) block.thinking = asText(block.thinking) + piece;
        return;
      }
      case "signature_delta": {
        const signature = textMember(change, "signature");
        if (signature !== undefined) block.signature = signature;
        return;
      }
      case "citations_delta": {
        const citation = member(change, "citation");
        if (citation === undefined) return;
        block.citations = [
          ...(Array.isArray(block.citations) ? block.citations : []),
          citation as Json,
        ];
        return;
      }
    }
  };

  const finish = (): RoundOutcome => {
    const order = [...blocks.keys()].sort((a, b) => a - b);
    // A fallback block means the model was switched mid-answer: what came
    // before it, except text the player has already seen, is not carried on.
    const fallback = order.filter((index) => blocks.get(index)!.type === "fallback").pop();
    const kept: Json[] = [];
    const calls: ToolCall[] = [];
    for (const index of order) {
      const block = blocks.get(index)!;
      if (block.type === "text") {
        if (asText(block.text) !== "") kept.push(block);
        continue;
      }
      if (fallback !== undefined && index < fallback && block.type !== "fallback") continue;
      if (block.type !== "tool_use") {
        kept.push(block);
        continue;
      }
      const { input, args } = toolInput(inputs.get(index) ?? "");
      kept.push({ ...block, input });
      calls.push({ id: asText(block.id), name: asText(block.name), args });
    }
    const echo: Json[] = kept.length > 0 ? [{ role: "assistant", content: kept }] : [];
    if (stopReason === "refusal") return { text, echo: [], calls: [], stop: "refused" };
    if (stopReason !== undefined && ANTHROPIC_CUT.has(stopReason)) {
      return { text, echo: calls.length > 0 ? [] : echo, calls: [], stop: "cut" };
    }
    return { text, echo, calls, stop: calls.length > 0 ? "tools" : "end" };
  };

  return {
    feed(event) {
      switch (member(event, "type")) {
        case "content_block_start": {
          const index = blockIndex(event);
          const block =
            isObject(event) && Object.hasOwn(event, "content_block") ? event.content_block : {};
          if (index === undefined || !isObject(block)) return;
          blocks.set(index, structuredClone(block));
          if (block.type === "tool_use") inputs.set(index, "");
          return;
        }
        case "content_block_delta": {
          const index = blockIndex(event);
          if (index !== undefined) delta(index, member(event, "delta"));
          return;
        }
        case "message_delta": {
          const reason = textMember(member(event, "delta"), "stop_reason");
          if (reason !== undefined) stopReason = reason;
          return;
        }
        case "message_stop":
          ended = true;
          return;
        case "error":
          failure.set(member(event, "error"));
          return;
      }
    },
    ended: () => ended,
    failure: failure.get,
    finish,
  };
}

/**
 * A tool-use block's input from the text streamed for it: an object as it
 * parsed; broken or missing input as {}; any other JSON value is passed on
 * as received, for the tool to refuse.
 */
function toolInput(buffer: string): { input: JsonObject; args: string } {
  const parsed = buffer === "" ? undefined : parseJson(buffer);
  if (parsed === undefined) return { input: {}, args: "{}" };
  if (isObject(parsed)) return { input: parsed, args: JSON.stringify(parsed) };
  return { input: {}, args: buffer };
}

// ---- the Gemini form ----

/** Finish reasons that mean Gemini would not answer. */
const GEMINI_REFUSED = new Set([
  "SAFETY",
  "BLOCKLIST",
  "PROHIBITED_CONTENT",
  "SPII",
  "RECITATION",
  "IMAGE_SAFETY",
  "BLOCKED",
]);

const GEMINI_CUT = new Set(["MAX_TOKENS", "MALFORMED_FUNCTION_CALL"]);

/** Reads a Gemini stream: every chunk's parts of the first candidate, kept in order. */
export function geminiParser(onText: TextCallback): StreamReader {
  const parts: JsonObject[] = [];
  let text = "";
  let finishReason: string | undefined;
  const failure = firstFailure();

  const calls = (): ToolCall[] =>
    parts.flatMap((part, position) => {
      const call = part.functionCall;
      if (!isObject(call)) return [];
      return [
        {
          // Calls without an id get one of ours, which is never sent back.
          id: typeof call.id === "string" ? call.id : `local-${position}`,
          name: asText(call.name),
          args: JSON.stringify(call.args === undefined ? {} : call.args),
        },
      ];
    });

  return {
    feed(chunk) {
      if (isObject(chunk) && Object.hasOwn(chunk, "error")) {
        failure.set(chunk.error);
        return;
      }
      if (textMember(member(chunk, "promptFeedback"), "blockReason") !== undefined) {
        finishReason = "BLOCKED";
      }
      const candidates = member(chunk, "candidates");
      const first: unknown = Array.isArray(candidates) ? candidates[0] : undefined;
      const content = member(member(first, "content"), "parts");
      for (const part of Array.isArray(content) ? content : []) {
        if (!isObject(part)) continue;
        parts.push(part);
        if (typeof part.text === "string" && part.thought !== true) {
          text += part.text;
          onText(text);
        }
      }
      const reason = textMember(first, "finishReason");
      if (reason !== undefined) finishReason = reason;
    },
    ended: () => finishReason !== undefined,
    failure: failure.get,
    finish() {
      if (finishReason !== undefined && GEMINI_REFUSED.has(finishReason)) {
        return { text, echo: [], calls: [], stop: "refused" };
      }
      const found = calls();
      const echo: Json[] = parts.length > 0 ? [{ role: "model", parts: [...parts] }] : [];
      const stop: Stop =
        found.length > 0
          ? "tools"
          : finishReason !== undefined && GEMINI_CUT.has(finishReason)
            ? "cut"
            : "end";
      return { text, echo, calls: found, stop };
    },
  };
}
