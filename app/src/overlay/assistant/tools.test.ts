import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { FakeBackend } from "../../../test/fake-backend";
import { fakeWindow, removeFakeWindow } from "../../../test/fake-window";
import * as fixtures from "../../../test/fixtures";
import type { CharacterSummary, Json } from "../../shared";
import { characterFacts } from "./bodies";
import { compactItems, EARLIER_LOOKUP, joinAnswer, runTool, type ToolContext } from "./loop";

describe("joinAnswer", () => {
  it.each([
    ["First.", "Second.", "First.\n\nSecond."],
    ["First.\n", "Second.", "First.\nSecond."],
    ["", "Second.", "Second."],
    ["First.", "", "First."],
    ["First.\n\n", "Second.", "First.\n\nSecond."],
    ["First.\r", "Second.", "First.\r\n\nSecond."],
  ])("joins %j and %j", (a, b, joined) => {
    expect(joinAnswer(a, b)).toBe(joined);
  });
});

describe("compactItems", () => {
  const output = (text: unknown): Json => ({
    type: "function_call_output",
    call_id: "c1",
    output: text as Json,
  });

  it.each([
    ["an output of exactly 1,500 characters", output("x".repeat(1500)), output("x".repeat(1500))],
    [
      "an output of 1,501 characters",
      output("x".repeat(1501)),
      { type: "function_call_output", call_id: "c1", output: EARLIER_LOOKUP },
    ],
    // Counted as characters, not as the two halves of each.
    [
      "1,500 characters beyond the basic plane",
      output("🐺".repeat(1500)),
      output("🐺".repeat(1500)),
    ],
    [
      "an output that is not text",
      output({ long: "x".repeat(2000) }),
      output({ long: "x".repeat(2000) }),
    ],
    [
      "another item",
      { type: "message", content: "x".repeat(2000) },
      { type: "message", content: "x".repeat(2000) },
    ],
    ["a text item", "x".repeat(2000), "x".repeat(2000)],
  ])("keeps or shortens %s", (_, item, expected) => {
    expect(compactItems([item])).toEqual([expected]);
  });

  it("writes the note as this exact JSON text and leaves the given list alone", () => {
    expect(JSON.parse(EARLIER_LOOKUP)).toEqual({
      note: "Earlier lookup; call the tool again if you need the details.",
    });
    const items = [output("y".repeat(1501))];
    compactItems(items);
    expect(items).toEqual([output("y".repeat(1501))]);
  });
});

describe("runTool", () => {
  const characters = fixtures.copy(fixtures.characters.connected.characters) as CharacterSummary[];
  const ctx: ToolContext = { selectedKey: "Mira-Realm", characters };
  let fake: FakeBackend;

  /** The tool commands sent, with their arguments. */
  const sent = () => fake.calls.map((call) => [call.cmd, call.args]);

  beforeEach(() => {
    fake = fakeWindow({ chars: fixtures.characters.connected });
    fake.script("wow_character", { compute: (args) => ({ key: String(args.key), overview: "…" }) });
    fake.script("wow_section", { compute: (args) => ({ [String(args.section)]: [] }) });
    fake.script("wow_find_item", {
      compute: (args) => [
        { character: "Kesh Emberhide", item: String(args.query), place: "bags", count: 2 },
      ],
    });
  });

  afterEach(() => removeFakeWindow());

  const invalid = (name: string) => ({
    output: JSON.stringify({
      error: `The input for ${name} wasn't valid JSON. Call the tool again with valid input.`,
    }),
    label: "Couldn't look that up",
    isError: true,
  });

  it.each([
    ["", ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ["  \n ", ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ["{}", ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ['{"name":null}', ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ['{"name":"   "}', ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ['{"name":7}', ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
    ['{"name":" KESH EMBERHIDE "}', ["wow_character", { key: "Kesh-Realm" }], "Looked at Kesh"],
    ['{"name":"tamsin the bold"}', ["wow_character", { key: "Tamsin-Realm" }], "Looked at Tamsin"],
    ['{"name":"quickaxe"}', ["wow_character", { key: "Borin-Realm" }], "Looked at Borin"],
    ['{"name":"Mira"}', ["wow_character", { key: "Mira-Realm" }], "Looked at your character"],
  ])("get_character with %j reads the right character", async (args, command, label) => {
    const result = await runTool("get_character", args, ctx);
    expect(sent()).toEqual([command]);
    expect(result).toEqual({
      output: JSON.stringify({ key: (command[1] as { key: string }).key, overview: "…" }),
      label,
      isError: false,
    });
  });

  it("prefers the exact name over a shared first name, and that over a name that holds it", async () => {
    const twins = [
      { ...characters[0], key: "A", name: "Ash Vale" },
      { ...characters[1], key: "B", name: "Ash" },
      { ...characters[2], key: "C", name: "Cash" },
    ];
    const at = { selectedKey: null, characters: twins };
    await runTool("get_character", '{"name":"ash"}', at);
    await runTool("get_character", '{"name":"ash grove"}', at);
    await runTool("get_character", '{"name":"sh"}', at);
    expect(sent()).toEqual([
      ["wow_character", { key: "B" }],
      ["wow_character", { key: "A" }],
      ["wow_character", { key: "A" }],
    ]);
  });

  it("reads the first character when the question is about none", async () => {
    const result = await runTool("get_character", "{}", { selectedKey: null, characters });
    expect(sent()).toEqual([["wow_character", { key: "Doran-Realm" }]]);
    expect(result.label).toBe("Looked at Doran");
  });

  it.each([
    ["get_character", '{"name":"Nobody"}', characters],
    ["get_character", "{}", []],
    ["get_section", '{"section":"bags","name":"Nobody"}', characters],
  ])("%s with %j finds no character", async (tool, args, all) => {
    const result = await runTool(tool, args, { selectedKey: null, characters: all });
    expect(result).toEqual({
      output: '{"error":"No saved character by that name."}',
      label: "Looked for a character",
      isError: true,
    });
    expect(sent()).toEqual([]);
  });

  it.each([
    ["[]", "get_character"],
    ["null", "get_section"],
    ["nul", "find_item"],
    ['"bags"', "get_section"],
    ["42", "list_characters"],
    ["{", "get_character"],
  ])("refuses the arguments %j", async (args, tool) => {
    expect(await runTool(tool, args, ctx)).toEqual(invalid(tool));
    expect(sent()).toEqual([]);
  });

  it.each([
    ['{"section":"spec","name":null}', "Mira-Realm", "spec", "Checked your talents"],
    ['{"section":" mail ","name":"kesh"}', "Kesh-Realm", "mail", "Checked Kesh's mailbox"],
    [
      '{"section":"questsDone","name":"Doran"}',
      "Doran-Realm",
      "questsDone",
      "Checked Doran's finished quests",
    ],
    ['{"section":"moneyDays"}', "Mira-Realm", "moneyDays", "Checked your gold history"],
    ['{"section":"ledger"}', "Mira-Realm", "ledger", "Checked your auction history"],
    ['{"section":"pets"}', "Mira-Realm", "pets", "Checked your pets"],
    ['{"section":"constructor"}', "Mira-Realm", "constructor", "Checked your constructor"],
    ['{"section":"<b>bags</b>"}', "Mira-Realm", "<b>bags</b>", "Checked your <b>bags</b>"],
  ])("get_section with %j", async (args, key, section, label) => {
    const result = await runTool("get_section", args, ctx);
    expect(sent()).toEqual([["wow_section", { key, section }]]);
    expect(result).toEqual({ output: JSON.stringify({ [section]: [] }), label, isError: false });
  });

  it.each(['{"name":null}', '{"section":"  "}', '{"section":5}'])(
    "get_section with %j asks which section",
    async (args) => {
      expect(await runTool("get_section", args, ctx)).toEqual({
        output: '{"error":"Say which section to read, for example bags."}',
        label: "Couldn't look that up",
        isError: true,
      });
    },
  );

  it("lists every character of a fresh answer by its facts", async () => {
    const result = await runTool("list_characters", "", ctx);
    expect(sent()).toEqual([["wow_characters", {}]]);
    expect(JSON.parse(result.output)).toEqual(characters.map((c) => characterFacts(c)));
    expect(result.label).toBe("Looked at all your characters");
  });

  it("finds items, and says so when there are none", async () => {
    const found = await runTool("find_item", '{"query":"  <i>Runecloth</i> "}', ctx);
    expect(sent()).toEqual([["wow_find_item", { query: "<i>Runecloth</i>" }]]);
    expect(found).toEqual({
      output: JSON.stringify([
        { character: "Kesh Emberhide", item: "<i>Runecloth</i>", place: "bags", count: 2 },
      ]),
      label: "Searched your characters for “<i>Runecloth</i>”",
      isError: false,
    });
    fake.script("wow_find_item", { value: [] });
    expect((await runTool("find_item", '{"query":"Thorium"}', ctx)).output).toBe('{"found":0}');
  });

  it.each(['{"query":""}', "{}", '{"query":["Bar"]}'])(
    "find_item with %j asks which item",
    async (args) => {
      expect(await runTool("find_item", args, ctx)).toMatchObject({
        output: '{"error":"Say which item to look for."}',
        isError: true,
      });
    },
  );

  it.each(["get_inventory", "toString", "__proto__"])(
    "refuses the unknown tool %s",
    async (tool) => {
      expect(await runTool(tool, "{}", ctx)).toEqual({
        output: JSON.stringify({ error: `Unknown tool ${tool}` }),
        label: "Couldn't look that up",
        isError: true,
      });
    },
  );

  it.each([
    ["get_character", "{}", "wow_character", "That character has no saved data."],
    ["get_section", '{"section":"guid"}', "wow_section", "That section is private."],
    [
      "list_characters",
      "{}",
      "wow_characters",
      "Choose your World of Warcraft folder in Quillory first.",
    ],
    [
      "find_item",
      '{"query":"Bar"}',
      "wow_find_item",
      { kind: "other", message: "Couldn't read it." },
    ],
  ] as const)(
    "%s turns a failed command into a failed result",
    async (tool, args, command, error) => {
      fake.script(command, { refuse: error });
      expect(await runTool(tool, args, ctx)).toEqual({
        output: JSON.stringify({ error: typeof error === "string" ? error : error.message }),
        label: "Couldn't read your Talvon data",
        isError: true,
      });
    },
  );
});
