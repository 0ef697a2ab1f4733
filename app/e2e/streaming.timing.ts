/**
 * How much main-thread time one streamed piece of an answer costs the
 * overlay page as the answer grows: the page's own work for a piece
 * (reading the event, drawing the answer, laying it out) must not grow
 * with what came before. For answers that are one long block each (a
 * table, a list, lines without a blank line, a code block fenced or
 * indented, a quote of lines or of paragraphs, and such a block as the
 * last of a list's item or of a quote) and a mixed one, prints milliseconds per 8-character piece at 5, 50 and 200 KB of
 * answer, and the ratio of the last to the first; a benchmark, not a test:
 * run with `npm run bench:streaming`.
 */
import { describe, expect, it } from "vitest";
import * as fixtures from "../test/fixtures";
import type { Page } from "playwright-core";
import { settled, useBrowser } from "./browser";

const open = useBrowser();

/** Answers of one shape, as providers write them. */
const SHAPES: [string, string, (i: number) => string][] = [
  ["table", "| Character | Gold |\n|---|---:|\n", (i) => `| Doran ${i} | **${i}g** 7s |\n`],
  ["list", "", (i) => `- Sell the *grey* items of bag ${i} first\n`],
  ["lines", "", (i) => `Doran has **${i}g** in his "bags" -- sell it...\n`],
  ["code", "```lua\n", (i) => `print("gold", ${i}) -- bag\n`],
  ["indented code", "", (i) => `    print("gold", ${i}) -- bag\n`],
  ["quote", "", (i) => `> Doran has **${i}g** in his "bags" -- sell it...\n`],
  ["quote of blocks", "", (i) => `> Doran has **${i}g** in his bags\n>\n`],
  // A long block that is all a quote's last block or a list's open item holds.
  ["quote ending in a long paragraph", "> # Gold\n>\n", (i) => `> Doran has **${i}g** in his bags\n`],
  ["item holding a long paragraph", "- Sell\n", (i) => `  the grey item ${i} now\n`],
  ["code fenced inside a quote", "> Run:\n>\n> ```lua\n", (i) => `> print("gold", ${i}) -- bag\n`],
  ["item holding a long nested list", "- Bags\n", (i) => `  - grey item ${i}\n`],
  // A long block after others in an item, or the last of a quote.
  ["code fenced inside an item", "- Run:\n- ```lua\n", (i) => `  print("gold", ${i}) -- bag\n`],
  ["item holding a long numbered list", "- Bags\n", (i) => `  ${i + 1}. grey item ${i}\n`],
  ["item holding a paragraph then indented code", "- Run this:\n\n", (i) => `      print("gold", ${i}) -- bag\n`],
  ["item holding a paragraph then a fence", "- Run this:\n  ```lua\n", (i) => `  print("gold", ${i}) -- bag\n`],
  ["item holding two paragraphs then a long list", "- Bags\n\n  of gold\n\n", (i) => `  - grey item ${i}\n`],
  ["item holding a paragraph then a long quote", "- Note:\n", (i) => `  > Doran has **${i}g** in his bags\n`],
  ["item holding a paragraph then a long table", "- Gold:\n\n  | Who | Gold |\n  |---|--:|\n", (i) => `  | Doran ${i} | **${i}g** |\n`],
  ["quote ending in a long list", "> # Bags\n>\n", (i) => `> - grey item ${i}\n`],
  ["quote ending in a long table", "> Gold:\n>\n> | Who | Gold |\n> |---|--:|\n", (i) => `> | Doran ${i} | **${i}g** |\n`],
  // Long blocks nested deeper: in an item of a nested list, in a quote in a quote, an item's only block.
  ["long list three levels deep", "- Bags\n  - Grey\n", (i) => `    - grey item ${i}\n`],
  ["long paragraph three levels deep", "- Bags\n  - Grey\n", (i) => `    the grey item ${i} now\n`],
  ["long table in an item of a nested list", "- Gold\n  - Doran:\n\n    | Who | Gold |\n    |---|--:|\n", (i) => `    | Doran ${i} | **${i}g** |\n`],
  ["quoted lines in a quote", "", (i) => `> > Doran has **${i}g** in his bags\n`],
  ["quote of blocks in a quote", "> Note:\n>\n", (i) => `> > Doran has **${i}g** in his bags\n> >\n`],
  ["item holding only a list", "- 1. Sell\n", (i) => `  ${i + 2}. grey item ${i}\n`],
  ["item holding only a quote of blocks", "- > Note:\n  >\n", (i) => `  > Doran has **${i}g** in his bags\n  >\n`],
  ["table whose rows keep getting wider", "| Character | Gold |\n|---|---|\n", (i) => `| ${"w".repeat(i % 400)} | ${i}g |\n`],
  [
    "mixed",
    "",
    (i) =>
      [
        "## Gold across your characters\n\n",
        "Doran has **41g 7s 90c** in his bags, and Kesh keeps most of the family's gold.\n\n",
        "- Sell the grey items first\n- Keep the Healing Potions\n\n",
        "| Character | Gold |\n|---|---:|\n| Doran | 41g |\n| Kesh | 231g |\n\n",
      ][i % 4],
  ],
];

const SIZES = [5_000, 50_000, 200_000];
const PIECE = 8;
const MEASURED = 40;

/** A question asked on a fresh overlay page, its answer's stream held open: the page and the stream's channel. */
async function asked() {
  const { page, fake } = await open("/overlay.html", {
    state: { settings: fixtures.settings.onboarded, chars: fixtures.characters.connected, ai: fixtures.ai.chatgpt },
    assistant: true,
  });
  await page.locator(".ov-empty h1").waitFor();
  await settled(page);
  fake.script("ai_stream", { pending: true });
  await page.locator("textarea").fill("How much gold do all my characters have?");
  await page.locator("textarea").press("Enter");
  await expect.poll(() => fake.waiting("ai_stream").length).toBe(1);
  const call = fake.waiting("ai_stream")[0];
  const channel = (call.args.onEvent as { channel: number }).channel;
  return { page, call, channel };
}

/**
 * In the page: the text from `from` to `to` in large pieces, unmeasured,
 * then `count` pieces of PIECE characters, each timed from its arrival to
 * the page laid out again. Each message is a list of events, as the
 * backend sends them. The median time and the next message's number.
 */
const feed = (page: Page, text: string, channel: number, from: number, to: number, seq: number, count = MEASURED) =>
  page.evaluate(
    async ({ text, channel, from, to, count, seq, piece }) => {
      const send = (delta: string) =>
        window.__quillory!.dispatch(
          JSON.stringify({ channel, seq: seq++, payload: [{ type: "response.output_text.delta", delta }] }),
        );
      const drawn = async () => {
        for (let i = 0; i < 8; i += 1) await Promise.resolve();
        await new Promise((resolve) => setTimeout(resolve, 0));
        return document.body.offsetHeight;
      };
      for (let at = from; at < to; at += 4096) {
        send(text.slice(at, Math.min(to, at + 4096)));
        await drawn();
      }
      const times: number[] = [];
      for (let i = 0; i < count; i += 1) {
        const start = performance.now();
        send(text.slice(to + i * piece, to + (i + 1) * piece));
        for (let j = 0; j < 8; j += 1) await Promise.resolve();
        void document.body.offsetHeight;
        times.push(performance.now() - start);
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      times.sort((a, b) => a - b);
      return { seq, median: times[Math.floor(times.length / 2)] };
    },
    { text, channel, from, to, count, seq, piece: PIECE },
  );

const report = (name: string, medians: number[], shown: string) => {
  const ratio = medians[medians.length - 1] / Math.max(medians[0], 0.001);
  console.log(
    `streaming ${name}: ${medians.map((m) => m.toFixed(3)).join(" / ")} ms per ${PIECE}-character piece ` +
      `at ${SIZES.map((s) => `${s / 1000} KB`).join(" / ")} (${ratio.toFixed(2)}x; ${shown})`,
  );
};

describe("streaming an answer", () => {
  it.each(SHAPES)("costs about the same per piece of %s at 5, 50 and 200 KB", async (name, head, line) => {
    const { page, call, channel } = await asked();
    let text = head;
    for (let i = 0; text.length < SIZES[SIZES.length - 1] + MEASURED * PIECE * SIZES.length; i += 1) text += line(i);
    const medians: number[] = [];
    let at = 0;
    let seq = 0;
    for (const size of SIZES) {
      const got = await feed(page, text, channel, at, size, seq);
      seq = got.seq;
      at = size + MEASURED * PIECE;
      medians.push(got.median);
    }
    const shown = await page.locator(".ov-assistant .ov-md").last().evaluate((md) => md.textContent?.length ?? 0);
    call.resolve(null as unknown as never);
    report(name, medians, `${shown} characters shown`);
    expect(shown).toBeGreaterThan(SIZES[SIZES.length - 1] / 2);
  });

  // Ten citations used in the first blocks (a paragraph, a list, a table,
  // a quote) and defined only at the end of a long answer: each piece of
  // the definitions changes what the early blocks show.
  it("costs about the same per piece of late definitions at 5, 50 and 200 KB", async () => {
    const cite = (i: number) => `[${i + 1}]`;
    const head =
      `Gold comes from ${cite(0)} and ${cite(1)}, see [the guide][${3}].\n\n` +
      `- Sell the grey items ${cite(3)}\n- Keep the potions ${cite(4)}\n\n` +
      `| Character | Source |\n|---|---|\n| Doran | ${cite(5)} |\n| Kesh | ${cite(6)} |\n\n` +
      `> Bank the rest ${cite(7)}\n> and trade ${cite(8)} ${cite(9)}\n\n`;
    const filler = SHAPES[SHAPES.length - 1][2];
    const definitions = Array.from({ length: 10 }, (_, i) => `${cite(i)}: https://example.com/sources/${i + 1}\n`).join("");
    const medians: number[] = [];
    let shown = 0;
    for (const size of SIZES) {
      const { page, call, channel } = await asked();
      let text = head;
      for (let i = 0; text.length < size; i += 1) text += filler(i);
      text += `\nSources:\n\n${definitions}`;
      const from = text.length - definitions.length;
      const got = await feed(page, text, channel, 0, from, 0, Math.floor(definitions.length / PIECE));
      medians.push(got.median);
      shown = await page.locator(".ov-assistant .ov-md a").count();
      call.resolve(null as unknown as never);
    }
    report("late definitions", medians, `${shown} links shown`);
    expect(shown).toBeGreaterThanOrEqual(9);
  });
});
