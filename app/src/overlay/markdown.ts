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
