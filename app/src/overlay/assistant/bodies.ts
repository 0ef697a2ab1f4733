/**
 * The provider requests the page builds: the instructions, the four game
 * tools, the user turn, the body and the tool results, in each provider's
 * own request form. The backend only adds credentials and sends them.
 *
 * Bodies are built with their keys in a fixed order; the backend passes
 * them on as they are.
 */
import { formatMoney, timeAgo, titleCase, type CharacterSummary, type Json } from "../../shared";
import { isObject, parseJson, type JsonObject } from "./json";
import {
  anthropicParser,
  geminiParser,
  responsesParser,
  type StreamReader,
  type TextCallback,
  type ToolCall,
} from "./readers";

/** One chat with one provider, kept by the page between questions. */
export interface Conversation {
  provider: string;
  /** Sent with every request; the current choice at each question. */
  model: string;
  /** Built once, when the conversation starts. */
  instructions: string;
  /** The history in the provider's own form: user turns, echoed answers, tool results. */
  items: Json[];
  /** The character the conversation is about. */
  characterKey: string | null;
}

/** An image sent with a question: its MIME type and Base64 data. */
export interface Picture {
  mime: string;
  data: string;
}

/** What a tool gave back; `output` is compact JSON text. */
export interface ToolResult {
  output: string;
  /** The line for the activity list; plain text. */
  label: string;
  isError: boolean;
}

/** What one request form needs. */
export interface ProviderAdapter {
  /** Earlier tool outputs may be shortened at the next question. */
  compactable: boolean;
  /** The first request of a question asks for the model's encrypted reasoning. */
  reasoning: boolean;
  user(question: string, picture?: Picture | null): Json;
  body(conversation: Conversation, reasoning: boolean): JsonObject;
  parser(onText: TextCallback): StreamReader;
  results(calls: readonly ToolCall[], results: readonly ToolResult[]): Json[];
}

// ---- instructions ----

const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

/** A date in the computer's zone, the British way: 4 November 2026. */
export function britishDate(when: Date): string {
  return `${when.getDate()} ${MONTHS[when.getMonth()]} ${when.getFullYear()}`;
}

const known = (value: number | null | undefined): value is number =>
  typeof value === "number" && Number.isFinite(value);

const present = (value: string | null | undefined): value is string =>
  typeof value === "string" && value !== "";

/** One character in a line: name, level, race and class, where, gold and how fresh. */
export function characterFacts(
  character: CharacterSummary,
  now: number = Date.now() / 1000,
): string {
  const parts: string[] = [];
  if (present(character.name)) parts.push(character.name);
  if (known(character.level)) parts.push(`level ${character.level}`);
  const kind = [titleCase(character.race), titleCase(character.class)].filter(present).join(" ");
  if (kind !== "") parts.push(kind);
  if (present(character.faction)) parts.push(character.faction);
  if (character.hardcore === true) parts.push("Hardcore");
  if (present(character.zone)) {
    parts.push(
      present(character.subzone)
        ? `in ${character.subzone}, ${character.zone}`
        : `in ${character.zone}`,
    );
  }
  if (known(character.money)) parts.push(formatMoney(character.money));
  parts.push(`data saved ${timeAgo(character.savedAt, now)}`);
  return parts.join(", ");
}

/** How many other characters the instructions name. */
const OTHERS_NAMED = 12;

/**
 * The instructions of a new conversation, for the character asked about
 * (or none), with every character and whether the data is the add-on's
 * sample. `now` is for tests; the date is the computer's local one.
 */
export function buildInstructions(
  character: CharacterSummary | null | undefined,
  characters: readonly CharacterSummary[],
  sample: boolean,
  now: Date = new Date(),
): string {
  const lines = [
    "You are Talvon, the in-game assistant for World of Warcraft: Forever. The Talvon add-on keeps track of the player's characters, and you can read what it saved with the game tools.",
    "WoW: Forever is a new level-60 game that launched on 4 November 2026. It builds on Classic but changed many things (races such as the Skyborne, zones, dungeons, talents and rules), and it is newer than your training. When a fact may differ in Forever and you are not sure, say so in a few words instead of guessing.",
    "The player is in the middle of playing and reads your answer in a small overlay. Answer in one to four short sentences or a short list. Put names and numbers that matter in **bold**. No introductions or sign-offs.",
    "Use the game tools to read the player's own saved data (gold, bags, bank, mail, gear, quest log and objectives, professions, reputations, lockouts) instead of guessing. The data is as fresh as the player's last /reload or logout; mention its age only when it matters.",
    "Money: 1 gold = 100 silver = 10,000 copper. Write amounts like 12g 34s 56c.",
    "Never ask for passwords, account names or payment details.",
    `Today is ${britishDate(now)}.`,
  ];
  if (sample)
    lines.push("Note: the saved data is a made-up sample for testing, not a real character.");
  lines.push(
    character
      ? `The player is asking about: ${characterFacts(character, now.getTime() / 1000)}.`
      : "No saved character data was found yet (the Talvon add-on hasn't saved anything on this computer).",
  );
  const others = characters
    .filter((other) => !character || other.key !== character.key)
    .slice(0, OTHERS_NAMED)
    .map(
      (other) =>
        `${other.name} (${known(other.level) ? other.level : "?"} ${titleCase(other.class)})`,
    );
  if (others.length > 0) lines.push(`Other characters: ${others.join("; ")}.`);
  return lines.join("\n");
}

// ---- the game tools ----

const NAME: JsonObject = {
  type: ["string", "null"],
  description: "A character name; null for the character the player has selected.",
};

interface Tool {
  name: string;
  description: string;
  parameters: JsonObject;
}

const schema = (properties: JsonObject, required: string[]): JsonObject => ({
  type: "object",
  properties,
  required,
  additionalProperties: false,
});

/** The four tools, in the order every form declares them. */
export const TOOLS: readonly Tool[] = [
  {
    name: "get_character",
    description:
      "Overview of one of the player's characters: identity, level and zone, gold, played time, durability, gear, professions, quest log, reputations, lockouts, plus the names of other saved sections.",
    parameters: schema({ name: NAME }, ["name"]),
  },
  {
    name: "get_section",
    description:
      "One saved section of a character in full, for example bags, bank, mail, questLog, questsDone, professions, recipes, reputation, lockouts, gear, talents, goldLog, ledger or lootHistory.",
    parameters: schema({ section: { type: "string" }, name: NAME }, ["section", "name"]),
  },
  {
    name: "list_characters",
    description:
      "Every character of the player with level, class, zone, gold and when its data was saved.",
    parameters: schema({}, []),
  },
  {
    name: "find_item",
    description:
      "Find an item by (part of) its name in every character's bags, bank, mail, worn gear and auctions.",
    parameters: schema({ query: { type: "string" } }, ["query"]),
  },
];

const GAME_NAMESPACE =
  "Read the player's own World of Warcraft: Forever data, saved on this computer by the Talvon add-on: characters, gold, bags, bank, mail, gear, quests, professions, reputations and lockouts.";

/** The tools in a namespace of their own, strictly checked (ChatGPT and OpenAI). */
const namespacedTools = (): Json[] => [
  {
    type: "namespace",
    name: "game",
    description: GAME_NAMESPACE,
    tools: TOOLS.map((tool) => ({
      type: "function",
      strict: true,
      name: tool.name,
      description: tool.description,
      parameters: structuredClone(tool.parameters),
    })),
  },
];

/** The tools as plain functions (OpenRouter). */
const plainTools = (): Json[] =>
  TOOLS.map((tool) => ({
    type: "function",
    name: tool.name,
    description: tool.description,
    parameters: structuredClone(tool.parameters),
  }));

const anthropicTools = (): Json[] =>
  TOOLS.map((tool) => ({
    name: tool.name,
    description: tool.description,
    input_schema: structuredClone(tool.parameters),
    eager_input_streaming: true,
  }));

const geminiTools = (): Json[] => [
  {
    functionDeclarations: TOOLS.map((tool) => ({
      name: tool.name,
      description: tool.description,
      parameters: geminiSchema(tool.parameters),
    })),
  },
];

/**
 * A JSON Schema as Gemini takes it: no `additionalProperties`, a list of
 * types as its one type other than null plus `nullable`, and the same for
 * every property.
 */
export function geminiSchema(source: JsonObject): JsonObject {
  const out: JsonObject = {};
  for (const [key, value] of Object.entries(source)) {
    if (key === "additionalProperties") continue;
    if (key === "type" && Array.isArray(value)) {
      const type = value.find((entry) => entry !== "null");
      if (type !== undefined) out.type = type;
      if (value.includes("null")) out.nullable = true;
    } else if (key === "properties" && isObject(value)) {
      out.properties = Object.fromEntries(
        Object.entries(value).map(([name, property]) => [
          name,
          isObject(property) ? geminiSchema(property) : property,
        ]),
      );
    } else {
      out[key] = structuredClone(value);
    }
  }
  return out;
}

// ---- the three request forms ----

/** The compact JSON of a tool's output as an object, for Gemini. */
function outputObject(output: string): JsonObject {
  const parsed = parseJson(output);
  if (parsed === undefined) return { result: output };
  return isObject(parsed) ? parsed : { result: parsed };
}

/** Claude models that may be switched to a fallback model mid-answer. */
const FALLBACK_MODELS = /^claude-(opus-5|sonnet-5-5|fable-5)/;

function responsesAdapter(provider: "chatgpt" | "openai" | "openrouter"): ProviderAdapter {
  const namespaced = provider !== "openrouter";
  return {
    compactable: namespaced,
    reasoning: namespaced,
    user: (question, picture) => {
      const content: Json[] = [{ type: "input_text", text: question }];
      if (picture) {
        const address = `data:${picture.mime};base64,${picture.data}`;
        content.push({ type: "input_image", image_url: address, detail: "auto" });
      }
      return { role: "user", content };
    },
    body: (conversation, reasoning) => ({
      model: conversation.model,
      instructions: conversation.instructions,
      input: [...conversation.items],
      tools: namespaced ? namespacedTools() : plainTools(),
      tool_choice: "auto",
      parallel_tool_calls: true,
      ...(reasoning ? { include: ["reasoning.encrypted_content"] } : {}),
    }),
    parser: (onText) => responsesParser(onText, !namespaced),
    results: (calls, results) =>
      calls.map((call, i) => ({
        type: "function_call_output",
        call_id: call.id,
        output: results[i].output,
      })),
  };
}

const anthropicAdapter: ProviderAdapter = {
  compactable: false,
  reasoning: false,
  user: (question, picture) => {
    // The picture comes before the words.
    const content: Json[] = [];
    if (picture) {
      content.push({
        type: "image",
        source: { type: "base64", media_type: picture.mime, data: picture.data },
      });
    }
    content.push({ type: "text", text: question });
    return { role: "user", content };
  },
  body: (conversation) => ({
    model: conversation.model,
    max_tokens: 32000,
    system: conversation.instructions,
    messages: [...conversation.items],
    tools: anthropicTools(),
    tool_choice: { type: "auto" },
    output_config: { effort: "low" },
    cache_control: { type: "ephemeral" },
    ...(FALLBACK_MODELS.test(conversation.model) ? { fallbacks: "default" } : {}),
  }),
  parser: anthropicParser,
  results: (calls, results) =>
    calls.length === 0
      ? []
      : [
          {
            role: "user",
            content: calls.map((call, i) => ({
              type: "tool_result",
              tool_use_id: call.id,
              content: results[i].output,
              ...(results[i].isError ? { is_error: true } : {}),
            })),
          },
        ],
};

const geminiAdapter: ProviderAdapter = {
  compactable: false,
  reasoning: false,
  user: (question, picture) => {
    const parts: Json[] = [{ text: question }];
    if (picture) parts.push({ inlineData: { mimeType: picture.mime, data: picture.data } });
    return { role: "user", parts };
  },
  body: (conversation) => ({
    model: conversation.model,
    systemInstruction: { parts: [{ text: conversation.instructions }] },
    contents: [...conversation.items],
    tools: geminiTools(),
    toolConfig: { functionCallingConfig: { mode: "AUTO" } },
  }),
  parser: geminiParser,
  results: (calls, results) =>
    calls.length === 0
      ? []
      : [
          {
            role: "user",
            parts: calls.map((call, i) => ({
              functionResponse: {
                // Ids we made up for Gemini's id-less calls are ours alone.
                ...(call.id.startsWith("local-") ? {} : { id: call.id }),
                name: call.name,
                response: outputObject(results[i].output),
              },
            })),
          },
        ],
};

/**
 * The request form of a provider. Every id but Claude's and Gemini's gets the
 * Responses form; an id we do not know gets its plainest variant (plain
 * tools, no reasoning, everything echoed), as OpenRouter does.
 */
export function providerAdapter(provider: string): ProviderAdapter {
  switch (provider) {
    case "anthropic":
      return anthropicAdapter;
    case "gemini":
      return geminiAdapter;
    case "chatgpt":
    case "openai":
      return responsesAdapter(provider);
    default:
      return responsesAdapter("openrouter");
  }
}
