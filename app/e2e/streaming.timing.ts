/**
 * How much main-thread time one streamed piece of an answer costs the
 * overlay page, early in a long answer and late in it: the page's own work
 * for a piece (reading the event, drawing the answer, laying it out) must
 * not grow with what came before. Prints milliseconds per piece at 5 KB and
 * at 100 KB of answer, and their ratio; a benchmark, not a test: run with
 * `npm run bench:streaming`.
 */
import { describe, expect, it } from "vitest";
import * as fixtures from "../test/fixtures";
import type { Json } from "../src/shared/ipc";
import { settled, useBrowser } from "./browser";

const open = useBrowser();

/** An answer as providers write them: headings, paragraphs, lists and a table now and then. */
function answerText(bytes: number): string {
  const blocks = [
    "## Gold across your characters\n\n",
    "Doran has **41g 7s 90c** in his bags, and Kesh keeps most of the family's gold. ",
    "Selling the *Linen Cloth* at the auction house is worth it while prices hold.\n\n",
    "- Sell the grey items first\n- Keep the Healing Potions\n- Bank the Tigerseye\n\n",
    "| Character | Gold |\n|---|---:|\n| Doran | 41g |\n| Kesh | 231g |\n\n",
  ];
  let text = "";
  for (let i = 0; text.length < bytes; i += 1) text += blocks[i % blocks.length];
  return text.slice(0, bytes);
}

const PIECE = 8;
const MEASURED = 60;

describe("streaming an answer", () => {
  it("costs about the same per piece at 5 KB and at 100 KB", async () => {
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

    const text = answerText(100_000 + MEASURED * PIECE);
    // In the page: the pieces up to `from` unmeasured, in large pieces, then
    // `count` pieces of PIECE characters, each timed from its arrival to the
    // page laid out again.
    const feed = (from: number, to: number, count: number, seq: number) =>
      page.evaluate(
        async ({ text, channel, from, to, count, seq, piece }) => {
          const send = (delta: string) =>
            window.__quillory!.dispatch(
              JSON.stringify({ channel, seq: seq++, payload: { type: "response.output_text.delta", delta } }),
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
        { text, channel, from, to, count, seq, piece: PIECE } as { text: string; channel: number; from: number; to: number; count: number; seq: number; piece: number },
      );

    const early = await feed(0, 5_000, MEASURED, 0);
    const lateStart = 5_000 + MEASURED * PIECE;
    const late = await feed(lateStart, 100_000, MEASURED, early.seq);
    const shown = await page.locator(".ov-assistant .ov-md").last().evaluate((md) => md.textContent?.length ?? 0);
    call.resolve(null as unknown as never);
    const ratio = late.median / Math.max(early.median, 0.001);
    console.log(
      `streaming: ${early.median.toFixed(3)} ms per ${PIECE}-character piece at 5 KB, ` +
        `${late.median.toFixed(3)} ms at 100 KB (${ratio.toFixed(2)}x; ${shown} characters shown)`,
    );
    expect(shown).toBeGreaterThan(80_000);
    void (null as unknown as Json);
  });
});
