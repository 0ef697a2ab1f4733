/**
 * One question, from the player's words to an answer: up to eight provider
 * requests, each carrying the whole conversation through `ai_stream` and
 * read with the form's stream reader. When the AI asks for tools the page
 * runs them itself, one after another, and sends the results back in the
 * next request.
 */
import { Channel, commands, errorText, type CharacterSummary, type Json } from "../../shared";
import {
  characterFacts,
  providerAdapter,
  type Conversation,
  type Picture,
  type ToolResult,
} from "./bodies";
import { asAssistantError, assistantError, isAssistantError } from "./errors";
import { isObject, parseJson, type JsonObject } from "./json";
import type { StreamReader } from "./readers";

/** Two pieces of answer text: a blank line between them unless the first ends a line. */
export function joinAnswer(earlier: string, next: string): string {
  return earlier !== "" && next !== "" && !earlier.endsWith("\n")
    ? `${earlier}\n\n${next}`
    : earlier + next;
}

/** Tool outputs of earlier questions longer than this are replaced by a note. */
const LONG_OUTPUT = 1_500;

export const EARLIER_LOOKUP =
  '{"note":"Earlier lookup; call the tool again if you need the details."}';

/** Whether a text has more than `limit` characters (not UTF-16 units). */
function longer(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  let count = 0;
  for (const _ of text) if (++count > limit) return true;
  return false;
}

/** Earlier questions' long tool outputs shortened to a note; everything else as it was. */
export function compactItems(items: readonly Json[]): Json[] {
  return items.map((item) =>
    isObject(item) &&
    item.type === "function_call_output" &&
    typeof item.output === "string" &&
    longer(item.output, LONG_OUTPUT)
      ? { ...item, output: EARLIER_LOOKUP }
      : item,
  );
}

// ---- the question loop ----

/** What the tools may read: the character the question is about, and all of them. */
export interface ToolContext {
  selectedKey: string | null;
  characters: readonly CharacterSummary[];
}

export interface Question {
  conversation: Conversation;
  /** The question as it is to be sent. */
  question: string;
  picture?: Picture | null;
  ctx: ToolContext;
  /** The whole answer text so far, at every streamed piece. */
  onText(text: string): void;
  /** Each tool run's label, as soon as the tool is done. */
  onActivity(label: string): void;
  /** Each request id, just before its request is sent. */
  onRequest(requestId: string): void;
  /**
   * Whether the player pressed Stop. Stop cancels a running request in the
   * backend; between requests it is this check that ends the question.
   */
  stopped?(): boolean;
}

export interface Answer {
  /** The conversation with this question's items appended. */
  conversation: Conversation;
  text: string;
}

const ROUNDS = 8;
/** How long to wait, after `ai_stream` settled, for events still on their way. */
const END_WAIT_STEP_MS = 50;
const END_WAIT_STEPS = 20;

export const GAVE_UP = "I couldn't finish looking that up. Try asking in a simpler way.";

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A provider rejected the reasoning option: the one case worth sending again without it. */
function refusedReasoning(error: unknown): boolean {
  if (!isAssistantError(error) || error.kind !== "invalid") return false;
  const said = `${error.param ?? ""} ${error.message ?? ""}`.toLowerCase();
  return said.includes("include") || said.includes("reasoning");
}

async function endOf(reader: StreamReader): Promise<void> {
  for (let step = 0; step < END_WAIT_STEPS; step += 1) {
    if (reader.ended() || reader.failure()) return;
    await sleep(END_WAIT_STEP_MS);
  }
}

/**
 * Runs one question to its answer. Fails with an assistant error record; a
 * tool never fails the question.
 */
export async function runQuestion(q: Question): Promise<Answer> {
  const adapter = providerAdapter(q.conversation.provider);
  const items = adapter.compactable
    ? compactItems(q.conversation.items)
    : [...q.conversation.items];
  items.push(adapter.user(q.question, q.picture));
  const working: Conversation = { ...q.conversation, items };
  let text = "";
  let reasoning = adapter.reasoning;
  const stopIfAsked = () => {
    if (q.stopped?.()) throw assistantError("cancelled", "Stopped.");
  };

  for (let round = 0; round < ROUNDS;) {
    stopIfAsked();
    const requestId = crypto.randomUUID();
    q.onRequest(requestId);
    const earlier = text;
    const reader = adapter.parser((roundText) => q.onText(joinAnswer(earlier, roundText)));
    // Each message holds the values of the events that came since the last
    // one, in order. Once Stop is pressed nothing more of the answer is read.
    const channel = new Channel<Json>((batch) => {
      if (q.stopped?.() || !Array.isArray(batch)) return;
      for (const event of batch) reader.feed(event);
    });
    try {
      try {
        await commands.stream(requestId, adapter.body(working, reasoning), channel);
      } catch (error) {
        if (reasoning && refusedReasoning(error)) {
          reasoning = false;
          continue;
        }
        throw asAssistantError(error);
      }
      // A stop that came too late for the backend still ends the question.
      stopIfAsked();
      await endOf(reader);
    } finally {
      channel.close();
    }
    const failure = reader.failure();
    if (failure) throw failure;
    const outcome = reader.finish();
    text = joinAnswer(earlier, outcome.text);
    if (outcome.stop === "refused") throw assistantError("refused", "The AI declined to answer.");
    if (!reader.ended() && text === "" && outcome.calls.length === 0) {
      throw assistantError("network", "The answer stopped early. Try again.");
    }
    items.push(...outcome.echo);
    if (outcome.stop !== "tools") {
      if (outcome.stop === "cut" && text === "") {
        throw assistantError("network", "The answer was cut off. Ask again.");
      }
      return { conversation: working, text };
    }
    const results: ToolResult[] = [];
    for (const call of outcome.calls) {
      stopIfAsked();
      const result = await runTool(call.name, call.args, q.ctx);
      q.onActivity(result.label);
      results.push(result);
    }
    items.push(...adapter.results(outcome.calls, results));
    round += 1;
  }
  // The last round's tool results stay in the conversation for the next question.
  return { conversation: working, text: text === "" ? GAVE_UP : text };
}

// ---- the tools ----

/** What `get_section`'s activity line calls a section; others by their own name. */
export const sectionLabels: Readonly<Record<string, string>> = Object.freeze({
  bags: "bags",
  bank: "bank",
  mail: "mailbox",
  questLog: "quest log",
  questsDone: "finished quests",
  professions: "professions",
  recipes: "recipes",
  reputation: "reputations",
  lockouts: "lockouts",
  gear: "gear",
  talents: "talents",
  spec: "talents",
  goldLog: "gold history",
  ledger: "auction history",
  moneyDays: "gold history",
  lootHistory: "loot history",
  auctions: "auctions",
});

const sectionLabel = (section: string) =>
  Object.hasOwn(sectionLabels, section) ? sectionLabels[section] : section;

/** A tool that could not do its job: the AI reads why, the player sees the label. */
export function toolFailure(message: string, label?: string): ToolResult {
  return {
    output: JSON.stringify({ error: message }),
    label: label ?? "Couldn't look that up",
    isError: true,
  };
}

const NO_SUCH_CHARACTER = () =>
  toolFailure("No saved character by that name.", "Looked for a character");

const firstWord = (text: string) => text.split(" ")[0];

/**
 * The character a tool's `name` argument means: without a name the one the
 * question is about, else the first; with one the exact name, else the
 * same first name, else a name that holds it.
 */
function findCharacter(name: unknown, ctx: ToolContext): CharacterSummary | undefined {
  const all = ctx.characters;
  if (typeof name !== "string" || name.trim() === "") {
    return all.find((c) => c.key === ctx.selectedKey) ?? all[0];
  }
  const wanted = name.trim().toLowerCase();
  const lower = (c: CharacterSummary) => (typeof c.name === "string" ? c.name.toLowerCase() : "");
  return (
    all.find((c) => lower(c) === wanted) ??
    all.find((c) => firstWord(lower(c)) === firstWord(wanted)) ??
    all.find((c) => lower(c).includes(wanted))
  );
}

const trimmedText = (value: unknown) => (typeof value === "string" ? value.trim() : "");

/** Runs one tool the AI asked for. Never fails: every problem is a failed result. */
export async function runTool(name: string, args: string, ctx: ToolContext): Promise<ToolResult> {
  const trimmed = args.trim();
  const input = parseJson(trimmed === "" ? "{}" : trimmed);
  if (!isObject(input)) {
    return toolFailure(
      `The input for ${name} wasn't valid JSON. Call the tool again with valid input.`,
    );
  }
  if (!Object.hasOwn(TOOL_BODIES, name)) return toolFailure(`Unknown tool ${name}`);
  try {
    return await TOOL_BODIES[name](input, ctx);
  } catch (error) {
    return toolFailure(errorText(error), "Couldn't read your Talvon data");
  }
}

const done = (answer: unknown, label: string): ToolResult => ({
  output: JSON.stringify(answer ?? null),
  label,
  isError: false,
});

const isSelected = (c: CharacterSummary, ctx: ToolContext) => c.key === ctx.selectedKey;

const firstName = (c: CharacterSummary) => firstWord(typeof c.name === "string" ? c.name : "");

const TOOL_BODIES: Readonly<
  Record<string, (input: JsonObject, ctx: ToolContext) => Promise<ToolResult>>
> = {
  async get_character(input, ctx) {
    const character = findCharacter(input.name, ctx);
    if (!character) return NO_SUCH_CHARACTER();
    const label = isSelected(character, ctx)
      ? "Looked at your character"
      : `Looked at ${firstName(character)}`;
    return done(await commands.character(character.key), label);
  },
  async get_section(input, ctx) {
    const section = trimmedText(input.section);
    if (section === "") return toolFailure("Say which section to read, for example bags.");
    const character = findCharacter(input.name, ctx);
    if (!character) return NO_SUCH_CHARACTER();
    const whose = isSelected(character, ctx) ? "your" : `${firstName(character)}'s`;
    return done(
      await commands.section(character.key, section),
      `Checked ${whose} ${sectionLabel(section)}`,
    );
  },
  async list_characters() {
    const payload = await commands.characters();
    const characters = Array.isArray(payload?.characters) ? payload.characters : [];
    return done(
      characters.map((c) => characterFacts(c)),
      "Looked at all your characters",
    );
  },
  async find_item(input) {
    const query = trimmedText(input.query);
    if (query === "") return toolFailure("Say which item to look for.");
    const hits = await commands.findItem(query);
    return done(
      Array.isArray(hits) && hits.length === 0 ? { found: 0 } : hits,
      `Searched your characters for “${query}”`,
    );
  },
};
