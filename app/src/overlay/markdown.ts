/**
 * Answers rendered as Markdown: CommonMark with tables and strikethrough,
 * raw HTML shown as text, written-out addresses and bare e-mail addresses
 * as links (a bare host name stays text), every line break kept, and
 * typographic dashes, ellipses, marks and curly quotes. The renderer's own
 * link check turns away script, file and other addresses it does not trust.
 *
 * The page never navigates: a link in an answer opens in the browser
 * through the backend, which takes only web addresses.
 */
import MarkdownIt from "markdown-it";
import { commands } from "../shared";

const markdown = new MarkdownIt("default", {
  html: false,
  linkify: true,
  breaks: true,
  typographer: true,
  quotes: "“”‘’",
});
markdown.linkify.set({ fuzzyLink: false });

// A picture in an answer is shown as a link to it: the window's policy loads
// no image from elsewhere, and the page fetches nothing an answer names.
markdown.renderer.rules.image = (tokens, index, options, env, renderer) => {
  const token = tokens[index];
  const source = String(token.attrGet("src") ?? "");
  const alt = renderer.renderInlineAsText(token.children ?? [], options, env);
  const escape = markdown.utils.escapeHtml;
  return `<a href="${escape(source)}">${escape(alt === "" ? source : alt)}</a>`;
};

/** The HTML of an answer text; the text's own markup never passes through. */
export function renderMarkdown(text: string): string {
  return markdown.render(text);
}

/** What one more piece of a streamed answer changes: blocks that are now finished, and the open one. */
export interface StreamStep {
  /** The text no longer matches what came before: everything drawn so far goes. */
  restart: boolean;
  /** The HTML of the blocks that ended with this piece; drawn once and kept. */
  finished: string;
  /** The HTML of the block still being written; replaced by the next piece. */
  open: string;
}

const lineStart = (text: string, line: number): number => {
  let at = 0;
  for (let i = 0; i < line; i += 1) at = text.indexOf("\n", at) + 1;
  return at;
};

/**
 * An answer rendered as it streams in, for a cost that follows the block
 * being written rather than the whole answer: the blocks before it are
 * rendered once, when the next block has begun on a line of its own, and
 * never again. (A block whose next block began only on the unfinished last
 * line stays open: "#" may yet become "#tag", which continues the paragraph
 * above it.) Link definitions carry over from the finished blocks; one
 * written after the link that uses it is only seen by the full render that
 * the finished answer gets.
 */
export class MarkdownStream {
  #text = "";
  /** Where the unfinished part of the text begins. */
  #done = 0;
  #env: Record<string, unknown> = {};

  /** Takes the whole answer so far. */
  update(answer: string): StreamStep {
    // The renderer reads every line break as a line feed; so do the line counts here.
    const text = answer.replace(/\r\n?/g, "\n");
    const restart = !text.startsWith(this.#text);
    if (restart) {
      this.#done = 0;
      this.#env = {};
    }
    this.#text = text;
    const tail = text.slice(this.#done);
    // Definitions met in the open part are used but not kept: one still being
    // written ("[site]: h") would otherwise stand for good, the first one winning.
    const env = { ...this.#env, references: { ...(this.#env.references as object | undefined) } };
    const tokens = markdown.parse(tail, env);
    // Each top-level block opens with a token at level 0 that knows its lines.
    const starts = tokens.flatMap((token, index) =>
      token.level === 0 && token.nesting !== -1 && token.map ? [index] : [],
    );
    const lastFullLine = (tail.match(/\n/g) ?? []).length;
    let split = 0;
    for (let i = starts.length - 1; i >= 1; i -= 1) {
      if (tokens[starts[i]].map![0] < lastFullLine) {
        split = starts[i];
        break;
      }
    }
    const render = (part: typeof tokens) => markdown.renderer.render(part, markdown.options, env);
    const finished = split > 0 ? render(tokens.slice(0, split)) : "";
    if (split > 0) {
      const end = lineStart(tail, tokens[split].map![0]);
      // The finished part's definitions are kept for what follows (its blocks only: cheap).
      markdown.block.parse(tail.slice(0, end), markdown, this.#env, []);
      this.#done += end;
    }
    return { restart, finished, open: render(tokens.slice(split)) };
  }
}

/** The absolute address of the link a click in an answer landed in; none outside a link. */
function linkOf(event: Event): { link: HTMLAnchorElement; address?: string } | undefined {
  const target = event.target;
  const link = target instanceof Element ? target.closest("a") : null;
  if (!link) return undefined;
  return link.hasAttribute("href") ? { link, address: link.href } : { link };
}

/**
 * The one handler of clicks in an answer (primary and middle button): a
 * link never navigates the page or opens a view of its own; one with an
 * address is handed to the browser.
 */
export function openAnswerLink(event: MouseEvent): void {
  if (event.type === "auxclick" && event.button !== 1) return;
  const found = linkOf(event);
  if (!found) return;
  event.preventDefault();
  // Failures are not shown: an address the backend refuses simply opens nothing.
  if (found.address) commands.openExternal(found.address).catch(() => {});
}
