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

/**
 * What the inline parse of one paragraph leaves open across its line
 * breaks, for drawing a long paragraph a line at a time: where each break
 * is, and what could still join text before a break to text after it
 * (emphasis not yet closed or closed after the break, a code span or link
 * not yet finished). Filled only while `tracking` is set, for the
 * paragraph parsed after `skip` others (paragraphs, headings, cells).
 */
interface Tracker {
  breaks: { pos: number; token: number; level: number }[];
  /** Delimiters that may open: their token, and the token of their closer (none yet: Infinity). */
  spans: { from: number; to: number }[];
  /** The first place from which a code span or link may still reach past a break. */
  pending: number;
  sealed: boolean;
  /** The paragraph's own parse, not one of a picture's text inside it. */
  state?: unknown;
  /** How many inline parses come before it; while it is parsed, `armed`. */
  skip: number;
  armed?: boolean;
}
let tracking: Tracker | undefined;

// Counts the inline parses of a block parse, those of a picture's text apart.
const parseInline = markdown.inline.parse;
let inlineDepth = 0;
markdown.inline.parse = function (...args: Parameters<typeof parseInline>) {
  const tracker = tracking;
  if (tracker && inlineDepth === 0) tracker.armed = tracker.skip-- === 0;
  inlineDepth += 1;
  try {
    return parseInline.apply(this, args);
  } finally {
    inlineDepth -= 1;
    if (tracker && inlineDepth === 0) tracker.armed = false;
  }
};

type InlineRule = (state: any, silent: boolean) => boolean; // eslint-disable-line @typescript-eslint/no-explicit-any
const inlineRules = markdown.inline.ruler as unknown as { __rules__: { name: string; fn: InlineRule }[] };
const ruleOf = (name: string): InlineRule => inlineRules.__rules__.find((rule) => rule.name === name)!.fn;

/** `rule` with `watch` called after it, while a paragraph is tracked. */
function watched(name: string, watch: (state: any, start: number, done: boolean, tokens: number) => void) { // eslint-disable-line @typescript-eslint/no-explicit-any
  const rule = ruleOf(name);
  markdown.inline.ruler.at(name, (state, silent) => {
    const start = state.pos;
    const tokens = state.tokens.length;
    if (!silent && tracking?.armed) tracking.state ??= state;
    const done = rule(state, silent);
    if (!silent && tracking && !tracking.sealed && state === tracking.state) watch(state, start, done, tokens);
    return done;
  });
}

const noteBreak = (state: { tokens: { level: number }[] }, pos: number) =>
  tracking!.breaks.push({ pos, token: state.tokens.length - 1, level: state.tokens[state.tokens.length - 1].level });

watched("newline", (state, start, done) => {
  if (done) noteBreak(state, start);
});
watched("escape", (state, start, done) => {
  if (done && state.src.charCodeAt(start + 1) === 0x0a) noteBreak(state, start + 1);
});
watched("backticks", (state, start, done, tokens) => {
  // A run without its closing run yet: a later one may close it.
  if (done && state.tokens.length === tokens) tracking!.pending = Math.min(tracking!.pending, start);
});
for (const name of ["link", "image"]) {
  watched(name, (state, start, done) => {
    if (done) return;
    const open = start + (name === "image" ? 1 : 0);
    if (state.src.charCodeAt(open) !== 0x5b) return;
    // A label not closed yet, or one whose address or reference may still come.
    const end = markdown.helpers.parseLinkLabel(state, open, true);
    const after = state.src.charCodeAt(end + 1);
    if (end < 0 || end + 1 >= state.posMax || after === 0x28 || after === 0x5b) {
      tracking!.pending = Math.min(tracking!.pending, start);
    }
  });
}
markdown.inline.ruler2.after("balance_pairs", "quillory_spans", (state) => {
  if (!tracking?.armed || tracking.sealed) return false;
  tracking.state ??= state;
  if (state !== tracking.state) return false;
  for (const d of state.delimiters) {
    if (d.open) tracking.spans.push({ from: d.token, to: d.end < 0 ? Infinity : state.delimiters[d.end].token });
  }
  tracking.sealed = true;
  return false;
});

/**
 * For each list item parsed, what makes its list loose as the renderer
 * found it: blank lines between its blocks (not `tight`), or one it ends
 * with (`emptyEnd`, which counts when another item follows).
 */
const itemSpacing = new WeakMap<object, { tight: boolean; emptyEnd: boolean }>();
const tokenizeBlocks = markdown.block.tokenize;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
markdown.block.tokenize = function (state: any, startLine: number, endLine: number) {
  const item = state.tokens[state.tokens.length - 1];
  tokenizeBlocks.call(this, state, startLine, endLine);
  if (item?.type === "list_item_open" && item.map?.[0] === startLine && item.map[1] === 0) {
    itemSpacing.set(item, { tight: state.tight, emptyEnd: state.line - startLine > 1 && state.isEmpty(state.line - 1) });
  }
};

/** The HTML of an answer text; the text's own markup never passes through. */
export function renderMarkdown(text: string): string {
  return markdown.render(text);
}

type Token = ReturnType<typeof markdown.parse>[number];
type Env = Record<string, unknown>;

// What a full render does after the block parse, in order: each inline
// token's parse and the passes over its tokens (links, replacements,
// quotes, joined texts).
type CoreRule = { name: string; enabled: boolean; fn: (state: unknown) => void };
const coreRules = (markdown.core.ruler as unknown as { __rules__: CoreRule[] }).__rules__;

/**
 * Parses the inline tokens among `tokens` again, as a full render would
 * with the definitions of `env`: a block drawn before a definition came is
 * rendered again from its own tokens, which nothing else changes.
 */
function inlineAgain(tokens: readonly Token[], env: Env): void {
  for (const token of tokens) if (token.type === "inline") token.children = [];
  const state = new markdown.core.State("", markdown, env);
  state.tokens = tokens as Token[];
  for (const rule of coreRules) {
    if (rule.enabled && rule.name !== "normalize" && rule.name !== "block") rule.fn(state);
  }
}

/** Text in brackets that a definition may give a meaning to (the renderer takes labels of up to 999 characters). */
const LABEL = /\[((?:\\[^]|[^\\[\]]){0,999})\]/g;
/** How far back from its end a label may begin: its brackets and 999 characters, each maybe escaped. */
const LABEL_REACH = 2 * 999 + 2;

/** The labels written in brackets in `text`, as definitions name them (case and spaces folded). */
function labelsOf(text: string, into = new Set<string>()): Set<string> {
  if (!text.includes("[")) return into;
  for (const found of text.matchAll(LABEL)) into.add(markdown.utils.normalizeReference(found[1]));
  return into;
}

/** The labels written in the inline text of `tokens`. */
function labelsIn(tokens: readonly Token[]): Set<string> {
  const labels = new Set<string>();
  for (const token of tokens) if (token.type === "inline") labelsOf(token.content, labels);
  return labels;
}

/**
 * One change to what is drawn of a streamed answer, in order. `add` draws
 * HTML for good where the answer is being written: inside the open
 * container when there is one, else at the top. `enter` draws a long
 * block's frame (its start and end tags, a table's head) and makes the
 * element `depth` levels down its last children the open container, where
 * its rows, items or lines go as they are finished. `close` leaves the
 * container as drawn; `drop` takes it away again, with all it holds, when
 * the block turned out to be another (a list that became loose).
 * `replace` draws again what an `add` with that `unit` drew, in its place:
 * a part drawn before a definition of a label it uses came or changed.
 */
export type StreamOp =
  | { add: string; unit?: number }
  | { enter: string; leave: string; depth: number }
  | { close: true }
  | { drop: true }
  | { replace: number; html: string };

/** What one more piece of a streamed answer changes. */
export interface StreamStep {
  /** The text no longer matches what came before: everything drawn so far goes. */
  restart: boolean;
  ops: StreamOp[];
  /** The HTML still being written, in the open container (or at the top); replaced by the next piece. */
  open: string;
  /** With an open container: the HTML after it (a block begun on the last, unfinished line). */
  after: string;
}

const lineStart = (text: string, line: number): number => {
  let at = 0;
  for (let i = 0; i < line; i += 1) at = text.indexOf("\n", at) + 1;
  return at;
};

const fullLines = (text: string): number => {
  let count = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) count += 1;
  return count;
};

/**
 * Whether a block has begun on whole lines: its first, and for a table
 * the one under it, without which it is no table.
 */
const begun = (token: Token | undefined, lastFullLine: number): boolean =>
  token?.map != null && token.map[0] + (token.type === "table_open" ? 1 : 0) < lastFullLine;

/** The index of the token that closes the block opened at `from`. */
function closeOf(tokens: readonly Token[], from: number): number {
  if (tokens[from].nesting !== 1) return from;
  const level = tokens[from].level;
  for (let i = from + 1; i < tokens.length; i += 1) {
    if (tokens[i].level === level && tokens[i].nesting === -1) return i;
  }
  return tokens.length - 1;
}

/** The blocks directly inside the container opened at `at`. */
function childrenOf(tokens: readonly Token[], at: number): number[] {
  const blocks: number[] = [];
  const end = closeOf(tokens, at);
  for (let i = at + 1; i < end; i = closeOf(tokens, i) + 1) blocks.push(i);
  return blocks;
}

/**
 * The HTML of `tokens[from]` up to `to`, each rendered as it is in the
 * whole (a tag's line feeds follow its neighbours, hidden or not).
 */
function renderRange(tokens: Token[], from: number, to: number, env: Env): string {
  const { renderer, options } = markdown;
  let html = "";
  for (let i = from; i < to; i += 1) {
    const token = tokens[i];
    const rule = renderer.rules[token.type];
    if (token.type === "inline") html += renderer.renderInline(token.children ?? [], options, env);
    else html += rule ? rule(tokens, i, options, env, renderer) : renderer.renderToken(tokens, i, options);
  }
  return html;
}

/**
 * A window's first line, an ordered item's, with the number 1 in the same
 * room: read after a paragraph, a list begins only there; the same line
 * when the number cannot be written so (its content would move).
 */
function numberedOne(text: string): string {
  const item = /^( *)(\d{1,9})([.)])( +)(?=\S)/.exec(text);
  if (!item || item[2].length - 1 + item[4].length > 4) return text;
  return `${item[1]}1${item[3]}${" ".repeat(item[2].length - 1 + item[4].length)}${text.slice(item[0].length)}`;
}

/**
 * Where in a window the long block `long` begins, and the token its frame
 * is drawn from: at the top; else down the quotes and items it is in, one
 * `step` for each (the last its own), each the last block of a quote or of
 * a list's one item, beginning on the window line the step names (after
 * the item's lines before it); a quote's one paragraph when `quoted`.
 * None when the window does not hold it so.
 */
function blockAt(tokens: readonly Token[], steps: { long: LongBlock; line: number }[]): { at: number; unit: number } | undefined {
  const first = tokens[0];
  if (!first?.map || first.map[0] !== 0) return undefined;
  let at = 0;
  let unit = 0;
  for (const { long, line } of steps) {
    const holder = long.holder!;
    const container = tokens[at];
    if (long.wrap === "quote") {
      if (container?.type !== "blockquote_open") return undefined;
      unit = at;
    } else {
      const item = tokens[at + 1];
      // A list of one item, the one being written.
      const one =
        item?.type === "list_item_open" && item.markup === holder.mark && closeOf(tokens, at + 1) + 1 === closeOf(tokens, at);
      if (container?.type !== holder.type || !one) return undefined;
      unit = at + 1;
    }
    const blocks = childrenOf(tokens, unit);
    const last = blocks[blocks.length - 1];
    const alone = line !== tokens[unit].map?.[0] || blocks.length === 1;
    if (last === undefined || tokens[last].map?.[0] !== line || !alone) return undefined;
    // In a quote drawn already, the block goes straight in it.
    if (long.wrap === "quote" && long.nested) unit = last;
    at = last;
    if (long.quoted) {
      const one = tokens[at].type === "blockquote_open" && childrenOf(tokens, at).length === 1;
      if (!one || tokens[at + 1].map?.[0] !== line) return undefined;
      at += 1;
    }
  }
  return { at, unit };
}

/**
 * Whether the list opened at `at` is tight: its items' paragraphs are
 * hidden; without any, as its items were found. None when not known.
 */
function listTight(tokens: readonly Token[], at: number): boolean | undefined {
  const level = tokens[at].level + 2;
  const paragraph = tokens.slice(at, closeOf(tokens, at)).find((t) => t.type === "paragraph_open" && t.level === level);
  if (paragraph) return paragraph.hidden;
  let tight = true;
  let emptyEnd = false;
  for (const item of childrenOf(tokens, at)) {
    const spacing = itemSpacing.get(tokens[item]);
    if (spacing === undefined) return undefined;
    if (!spacing.tight || emptyEnd) tight = false;
    emptyEnd = spacing.emptyEnd;
  }
  return tight;
}

/** How many inline parses the blocks of `text` take. */
function inlinesOf(text: string): number {
  const tokens: Token[] = [];
  markdown.block.parse(text, markdown, {}, tokens);
  return tokens.filter((token) => token.type === "inline").length;
}

/** A line without the marks of the quotes `prefix` puts its block in. */
function unquoted(prefix: string | undefined, line: string): string {
  for (const _ of (prefix ?? "").matchAll(/>/g)) line = line.replace(/^ *> ?/, "");
  return line;
}

/** A table's or list's line without the marks of the quotes it is in. */
const rowOf = (long: LongBlock, line: string): string => unquoted(long.wrap === undefined ? undefined : long.prefix, line);

/** How many cells the renderer splits a table row into ("\\|" stays in its cell). */
function tableCells(line: string): number {
  const text = line.trim();
  const parts: boolean[] = [];
  let empty = true;
  for (let i = 0; i < text.length; i += 1) {
    if (text[i] === "|" && text[i - 1] !== "\\") {
      parts.push(empty);
      empty = true;
    } else {
      empty = false;
    }
  }
  parts.push(empty);
  if (parts.length > 0 && parts[0]) parts.shift();
  if (parts.length > 0 && parts[parts.length - 1]) parts.pop();
  return parts.length;
}

/**
 * Whether the quotes of a paragraph's first lines are all paired among
 * themselves: a quote not yet paired, or paired with one after them, may
 * turn out otherwise with the text still to come.
 */
function quotesPaired(tokens: readonly Token[]): boolean {
  let double = 0;
  let single = 0;
  for (const token of tokens) {
    if (token.type !== "text") continue;
    for (const c of token.content) {
      if (c === '"' || c === "'") return false;
      if (c === "“") double += 1;
      else if (c === "”") double -= 1;
      else if (c === "‘") single += 1;
      // Else an apostrophe.
      else if (c === "’" && single > 0) single -= 1;
    }
  }
  return double === 0 && single === 0;
}

/** How many missing cells a table may fill in before the renderer ends it. */
const TABLE_FILL = 0x10000;

/**
 * A long block written piece by piece: a table, a list, a code block
 * (fenced or indented), a quote or a paragraph of many lines. Its frame is
 * drawn once; what it holds is drawn a row, an item, a block or a line at a
 * time, once finished, and only the text from the first
 * unfinished one on is read again with each piece, behind `context` (a
 * table's head, a fence's first line) that puts it where it stands.
 */
interface LongBlock {
  kind: "table" | "list" | "fence" | "code" | "quote" | "paragraph";
  /** Where the block begins in the answer. */
  start: number;
  /** Where the text read again with each piece begins. */
  from: number;
  context: string;
  entered: boolean;
  /** The tag and mark of a list, which its items keep. */
  listType?: string;
  mark?: string;
  /**
   * What the block is the last of: a quote, or an item (the one being
   * written in a list drawn an item at a time, whose tag, mark and
   * tightness are `holder`). Read again from a later line, a paragraph
   * there goes on behind `prefix` (the quote's or item's mark, or the
   * item's indent) and "x".
   */
  wrap?: "quote" | "item";
  holder?: { type: string; mark?: string; tight?: boolean };
  prefix?: string;
  /**
   * In an item, after blocks of its own: the item's lines before the block,
   * read with it until its frame (which draws them) is drawn, and
   * `stand`, which stands for them from then on: the item's mark and an
   * empty heading on a line of their own, as far from the block (a blank
   * line or none), so that what is read again does not grow with them. A
   * heading, not a paragraph: whatever block comes after it begins there,
   * as it began after the item's own blocks (a paragraph, a list numbered
   * from any number, code indented).
   */
  lead?: string;
  stand?: string;
  /** The one paragraph of a quote that is the item's last block, or the quote's. */
  quoted?: boolean;
  /**
   * The long block this one is the last of the open part of, when it is
   * nested: its window begins with the items' lines that put that one
   * where it stands (theirs before it, as drawn), and so on up.
   */
  up?: LongBlock;
  /** In a long list or quote drawn already: its frame is the item's, or the block's own. */
  nested?: boolean;
  /** Whether the list's drawn items are tight (no paragraphs). */
  tight?: boolean;
  /** A table's columns and the cells its drawn rows left out. */
  columns?: number;
  filled?: number;
  /** A paragraph's lines drawn, while they use a label. */
  lines?: Lines;
}

/**
 * The drawn lines of a paragraph drawn a line at a time: its inline text
 * so far, and where each drawn slice of it ends, with its HTML and, when
 * it writes a label, its unit.
 */
interface Lines {
  content: string;
  /** Its last characters, where a label may begin that a line after ends. */
  tail: string;
  slices: { unit?: number; to: number; html: string }[];
  /** The paragraph has ended: its last slice is drawn too. */
  ended: boolean;
  drawn?: Drawn;
}

/**
 * A part drawn for good that writes labels: with a definition of one of
 * them new or changed, `again` renders it again as a full render would now
 * (the HTML of each unit that changed), or says it cannot be alone.
 */
interface Drawn {
  id: number;
  labels: Set<string>;
  again?: (env: Env) => { unit: number; html: string }[] | undefined;
}

/** A row, item or line of a long block: its HTML and the window lines it spans. */
interface Unit {
  html: string;
  begin: number;
  end: number;
  /** An item's or a quote's block's first token. */
  token?: number;
  /** A row's, item's or quote's block's tokens, which it is rendered from. */
  tokens?: Token[];
  /** A paragraph's slice: its inline text. */
  text?: string;
}

/** A long block's parts as read, with its frame. */
interface Units {
  list: Unit[];
  /** How many of them are finished. */
  finished: number;
  frame: { enter: string; leave: string };
  depth: number;
  /** A list's looseness; none while the unfinished last line may still change it. */
  tight?: boolean;
  unsettled?: boolean;
}

/**
 * An answer rendered as it streams in, for a cost that does not grow with
 * the answer: the blocks before the one being written are rendered once,
 * when the next block has begun on a line of its own, and never again; a
 * long table, list or code block is drawn a row, an item or a line at a
 * time in the same way. (A block whose next block began only on the
 * unfinished last line stays open: "#" may yet become "#tag", which
 * continues the paragraph above it.) Link definitions carry over from the
 * finished blocks; one written after a drawn part (block, row, item, line)
 * that uses its label draws that part again in its place, while it is
 * being written, for a cost that follows the parts using it. A part that
 * cannot be rendered again alone (a table's head, an item's text above
 * its list, lines of a paragraph whose cut the new link crosses) draws the
 * answer again whole, as a restart.
 */
export class MarkdownStream {
  #text = "";
  /** The answer as it came, before its line breaks were read. */
  #raw = "";
  /** Where the unfinished part of the text begins. */
  #done = 0;
  #env: Env = {};
  #long: LongBlock | undefined;
  /**
   * The long blocks nested in the open part of `#long`, each the last of
   * the open item or block of the one before: the last is read again with
   * each piece; when it ends or loses its shape, the one before reads its
   * open part whole.
   */
  #inners: LongBlock[] = [];
  /** The envs of this piece's parses, each with where its text begins in the answer. */
  #copies: { env: Env; from: number }[] = [];
  /** The definitions the drawn parts were rendered with, those still being written among them. */
  #drawnWith: Record<string, unknown> = {};
  /** The drawn parts that write labels, in the order drawn, and by label. */
  #drawn: Drawn[] = [];
  #users = new Map<string, Set<Drawn>>();
  /** For each open container (`enter`), the first unit that may be in it. */
  #marks: number[] = [];
  #nextUnit = 0;

  /** Takes the whole answer so far. */
  update(answer: string): StreamStep {
    const text = this.#lineFeeds(answer);
    const restart = !text.startsWith(this.#text);
    if (restart) this.#reset();
    this.#text = text;
    let step = this.#step();
    const again = this.#drawnAgain();
    if (again === undefined) {
      // A drawn part would render otherwise now and cannot alone: all is drawn again.
      this.#reset();
      step = this.#step();
      // What it was drawn with now (from the start, so nothing to draw again).
      this.#drawnAgain(false);
      return { ...step, restart: true };
    }
    step.ops.push(...again);
    return { ...step, restart };
  }

  /** What this piece changes, from where the drawing stands. */
  #step(): StreamStep {
    this.#copies = [];
    const ops: StreamOp[] = [];
    let step: { open: string; after: string } | undefined;
    while (step === undefined && this.#inners.length > 0) step = this.#nested(ops);
    step ??= (this.#long ? this.#continue(ops) : undefined) ?? this.#top(ops);
    return { restart: false, ops, ...step };
  }

  #reset(): void {
    this.#done = 0;
    this.#env = {};
    this.#long = undefined;
    this.#inners = [];
    this.#drawnWith = {};
    this.#drawn = [];
    this.#users.clear();
    this.#marks = [];
  }

  /**
   * The labels whose definition differs now from the one the drawn parts
   * were rendered with (one still being written changes with each piece,
   * or one was not there yet); with `redraw`, the drawn parts that write
   * one of them rendered again as a full render would now: a `replace` for
   * each that changed, none when one cannot be alone.
   */
  #drawnAgain(redraw = true): StreamOp[] | undefined {
    const last = this.#copies[this.#copies.length - 1];
    const env = last?.env ?? {};
    const now = (env.references ?? {}) as Record<string, unknown>;
    const before = this.#drawnWith;
    this.#drawnWith = now;
    const parts = new Set<Drawn>();
    for (const label of new Set([...Object.keys(now), ...Object.keys(before)])) {
      if (JSON.stringify(now[label]) === JSON.stringify(before[label])) continue;
      for (const drawn of this.#users.get(label) ?? []) parts.add(drawn);
    }
    if (!redraw || parts.size === 0) return [];
    const ops: StreamOp[] = [];
    for (const drawn of [...parts].sort((a, b) => a.id - b.id)) {
      const again = drawn.again?.(env);
      if (again === undefined) return undefined;
      for (const { unit, html } of again) ops.push({ replace: unit, html });
    }
    return ops;
  }

  /** Keeps `labels` of a part drawn for good, which `again` renders again; none: it cannot be alone. */
  #use(labels: Set<string>, again?: Drawn["again"], kept?: Drawn): Drawn {
    let drawn = kept;
    if (!drawn) {
      drawn = { id: this.#nextUnit++, labels: new Set(), again };
      this.#drawn.push(drawn);
    }
    for (const label of labels) {
      if (drawn.labels.has(label)) continue;
      drawn.labels.add(label);
      let users = this.#users.get(label);
      if (!users) this.#users.set(label, (users = new Set()));
      users.add(drawn);
    }
    return drawn;
  }

  /**
   * Pushes `op`, opening, closing or dropping a container: the parts drawn
   * in a container dropped are gone, with what they write.
   */
  #push(ops: StreamOp[], op: StreamOp): void {
    ops.push(op);
    if ("enter" in op) this.#marks.push(this.#nextUnit);
    else if ("close" in op) this.#marks.pop();
    else if ("drop" in op) {
      const mark = this.#marks.pop() ?? 0;
      while (this.#drawn.length > 0 && this.#drawn[this.#drawn.length - 1].id >= mark) {
        const gone = this.#drawn.pop()!;
        for (const label of gone.labels) this.#users.get(label)?.delete(gone);
      }
    }
  }

  /**
   * Draws top-level blocks for good, each that writes a label a unit of
   * its own, rendered again from its tokens when a definition changes.
   */
  #addBlocks(ops: StreamOp[], tokens: Token[], env: Env): void {
    let plain = "";
    for (let i = 0; i < tokens.length; ) {
      const end = closeOf(tokens, i) + 1;
      const block = tokens.slice(i, end);
      const html = this.#render(block, env);
      const unit = this.#tokensUnit(block, html);
      if (unit === undefined) plain += html;
      else {
        if (plain !== "") ops.push({ add: plain });
        plain = "";
        ops.push({ add: html, unit });
      }
      i = end;
    }
    if (plain !== "") ops.push({ add: plain });
  }

  /** Draws the finished rows, items, blocks or lines of `long` for good, each that writes a label a unit of its own. */
  #addUnits(ops: StreamOp[], long: LongBlock, units: Unit[]): void {
    let plain = "";
    for (const part of units) {
      const unit =
        long.kind === "paragraph" ? this.#line(long, part) : part.tokens ? this.#tokensUnit(part.tokens, part.html) : undefined;
      if (unit === undefined) plain += part.html;
      else {
        if (plain !== "") ops.push({ add: plain });
        plain = "";
        ops.push({ add: part.html, unit });
      }
    }
    if (plain !== "") ops.push({ add: plain });
  }

  /** The unit of a part rendered from `tokens` alone, when it writes a label. */
  #tokensUnit(tokens: Token[], html: string): number | undefined {
    const labels = labelsIn(tokens);
    if (labels.size === 0) return undefined;
    const unit = this.#nextUnit;
    let drawn = html;
    this.#use(labels, (env) => {
      inlineAgain(tokens, env);
      const now = this.#render(tokens, env);
      if (now === drawn) return [];
      drawn = now;
      return [{ unit, html: now }];
    });
    return unit;
  }

  /**
   * Keeps a drawn slice of a paragraph drawn a line at a time; its unit
   * when it writes a label. The paragraph's labels are looked for across
   * its slices (one may run over a line break).
   */
  #line(long: LongBlock, part: Unit): number | undefined {
    const lines = (long.lines ??= { content: "", tail: "", slices: [], ended: false });
    lines.content += part.text!;
    const unit = labelsOf(part.text!).size > 0 ? this.#nextUnit++ : undefined;
    lines.slices.push({ unit, to: lines.content.length, html: part.html });
    // From a little before: a label may have begun on a line drawn before.
    const recent = lines.tail + part.text!;
    lines.tail = recent.slice(-LABEL_REACH);
    this.#useLines(lines, labelsOf(recent));
    return unit;
  }

  /**
   * Keeps the labels that may begin in the drawn lines of the paragraph
   * `long` and end in its open part (`open`): a definition of one makes a
   * link across a drawn line's end.
   */
  #openLines(long: LongBlock, open: Unit | undefined): void {
    const lines = long.lines;
    if (lines === undefined || open?.text === undefined || !open.text.includes("]")) return;
    this.#useLines(lines, labelsOf(lines.tail + open.text));
  }

  #useLines(lines: Lines, labels: Set<string>): void {
    if (labels.size > 0) lines.drawn = this.#use(labels, (env) => this.#linesAgain(lines, env), lines.drawn);
  }

  /**
   * The drawn slices of a paragraph that changed, rendered again as a full
   * render would now: its text parsed again whole (up to a line of its own
   * when it goes on), each cut still one where nothing runs across it (a
   * new link may hold a line break, or take emphasis or quotes apart from
   * their pairs); none when one is not, or a slice that changed is no unit.
   */
  #linesAgain(lines: Lines, env: Env): { unit: number; html: string }[] | undefined {
    const source = lines.ended ? lines.content : `${lines.content}x`;
    const state = new markdown.core.State(source, markdown, env);
    const inline = new state.Token("inline", "", 0);
    inline.content = source;
    inline.map = [0, 1];
    const tracker: Tracker = { breaks: [], spans: [], pending: Infinity, sealed: false, skip: 0 };
    tracking = tracker;
    try {
      inlineAgain([inline], env);
    } finally {
      tracking = undefined;
    }
    const children = inline.children ?? [];
    const breaks = children.flatMap((t, i) => (t.type === "softbreak" || t.type === "hardbreak" ? [i] : []));
    if (breaks.length !== tracker.breaks.length) return undefined;
    const ordinal = new Map(tracker.breaks.map((mark, b) => [mark.pos, b]));
    const changed: { unit: number; html: string }[] = [];
    let from = 0;
    for (const [n, slice] of lines.slices.entries()) {
      let to = children.length;
      if (!lines.ended || n + 1 < lines.slices.length) {
        const b = ordinal.get(slice.to - 1);
        if (b === undefined) return undefined;
        const mark = tracker.breaks[b];
        if (mark.level > 0 || mark.pos >= tracker.pending) return undefined;
        if (tracker.spans.some((span) => span.from < mark.token && span.to > mark.token)) return undefined;
        to = breaks[b] + 1;
        if (!quotesPaired(children.slice(from, to))) return undefined;
      }
      const html = markdown.renderer.renderInline(children.slice(from, to), markdown.options, env);
      if (html !== slice.html) {
        if (slice.unit === undefined) return undefined;
        slice.html = html;
        changed.push({ unit: slice.unit, html });
      }
      from = to;
    }
    return changed;
  }

  /**
   * The answer with every line break a line feed, as the renderer reads
   * them (and so do the line counts here); only what came since the last
   * piece is read, from a carriage return that may have been half of one.
   */
  #lineFeeds(answer: string): string {
    const last = this.#raw;
    this.#raw = answer;
    if (last === "" || !answer.startsWith(last)) return answer.replace(/\r\n?/g, "\n");
    const from = last.endsWith("\r") ? last.length - 1 : last.length;
    const kept = this.#text.length - (last.length - from);
    return this.#text.slice(0, kept) + answer.slice(from).replace(/\r\n?/g, "\n");
  }

  /** An env for one parse: definitions met in it are used but not kept. */
  #envCopy(from: number): Env {
    // One still being written ("[site]: h") would otherwise stand for good, the first one winning.
    const env = { ...this.#env, references: { ...(this.#env.references as object | undefined) } };
    this.#copies.push({ env, from });
    return env;
  }

  #render(tokens: Token[], env: Env): string {
    return markdown.renderer.render(tokens, markdown.options, env);
  }

  /** Keeps the definitions of finished text for what follows (its blocks only: cheap). */
  #keep(finished: string): void {
    if (/\[/.test(finished)) markdown.block.parse(finished, markdown, this.#env, []);
  }

  /** The text from the first unfinished top-level block on. */
  #top(ops: StreamOp[]): { open: string; after: string } {
    const text = this.#text;
    const tail = text.slice(this.#done);
    const env = this.#envCopy(this.#done);
    const tokens = markdown.parse(tail, env);
    // Each top-level block opens with a token at level 0 that knows its lines.
    const starts = tokens.flatMap((token, index) =>
      token.level === 0 && token.nesting !== -1 && token.map ? [index] : [],
    );
    const lastFullLine = fullLines(tail);
    let split = 0;
    for (let i = starts.length - 1; i >= 1; i -= 1) {
      if (begun(tokens[starts[i]], lastFullLine)) {
        split = starts[i];
        break;
      }
    }
    const base = this.#done;
    if (split > 0) {
      this.#addBlocks(ops, tokens.slice(0, split), env);
      const end = lineStart(tail, tokens[split].map![0]);
      this.#keep(tail.slice(0, end));
      this.#done += end;
    }
    const first = tokens[split];
    const start = first?.map ? base + lineStart(tail, first.map[0]) : -1;
    // A long block is read again from its own start: only blank lines may
    // come before it in the open part, not a link definition it may use.
    const drawnInParts =
      start >= 0 && !this.#text.slice(this.#done, start).includes("[");
    const long = drawnInParts ? this.#longBlock(tokens, split, start) : undefined;
    if (long) {
      this.#long = long;
      const step = this.#continue(ops);
      if (step) return step;
      // Ended already (nothing was drawn of it as open): read on from there.
      if (this.#done > base) return this.#top(ops);
    }
    return { open: this.#render(tokens.slice(split), env), after: "" };
  }

  /** The long block that begins with `first`, when it is one that is drawn in parts. */
  #longBlock(tokens: Token[], at: number, start: number): LongBlock | undefined {
    const first = tokens[at];
    const text = this.#text.slice(start);
    const nl = text.indexOf("\n");
    switch (first.type) {
      case "table_open": {
        const second = text.indexOf("\n", nl + 1);
        if (nl < 0 || second < 0) return undefined;
        return {
          kind: "table",
          start,
          from: start + second + 1,
          context: text.slice(0, second + 1),
          entered: false,
          columns: tableCells(text.slice(0, nl)),
          filled: 0,
        };
      }
      case "bullet_list_open":
      case "ordered_list_open":
        return { kind: "list", start, from: start, context: "", entered: false, listType: first.type };
      case "paragraph_open":
        // Read again from a later line, the paragraph goes on from a line of
        // its own ("x"); its first line must begin as it would there.
        if (/^[ \t]*\s/.test(text)) return undefined;
        return { kind: "paragraph", start, from: start, context: "", entered: false };
      case "fence":
        if (nl < 0) return undefined;
        return { kind: "fence", start, from: start + nl + 1, context: text.slice(0, nl + 1), entered: false };
      case "code_block":
        return { kind: "code", start, from: start, context: "", entered: false };
      case "blockquote_open": {
        // A quote that holds one paragraph yet (lines of quoted text) is
        // drawn a line at a time; once it holds more, a block at a time.
        const inner = tokens[at + 1];
        const lone = inner?.type === "paragraph_open" && tokens[closeOf(tokens, at + 1) + 1] === tokens[closeOf(tokens, at)];
        if (lone && !/^[ \t]*\s/.test(text.replace(/^ {0,3}> ?/, ""))) {
          return { kind: "paragraph", wrap: "quote", prefix: "> ", start, from: start, context: "", entered: false };
        }
        return { kind: "quote", start, from: start, context: "", entered: false };
      }
      default:
        return undefined;
    }
  }

  /**
   * `long` read again from its first unfinished part: the window read
   * (`base` is where it stands in the answer: its text at `at` is the
   * answer at `base + at`), its tokens and its parts.
   */
  #read(long: LongBlock) {
    const lead = this.#head(long);
    let rest = this.#text.slice(long.from);
    // Its first item once its frame is drawn: in the window, after a paragraph.
    if (long.kind === "list" && long.lead !== undefined && long.entered && long.listType === "ordered_list_open") {
      rest = numberedOne(rest);
    }
    const source = lead + long.context + rest;
    const base = long.from - long.context.length - lead.length;
    const env = this.#envCopy(long.from);
    // Behind the item's blocks before it, the paragraph is not the first parsed.
    const skip = long.kind === "paragraph" && lead !== "" ? inlinesOf(lead) : 0;
    const tracker: Tracker = { breaks: [], spans: [], pending: Infinity, sealed: false, skip };
    tracking = long.kind === "paragraph" ? tracker : undefined;
    let tokens: Token[];
    try {
      tokens = markdown.parse(source, env);
    } finally {
      tracking = undefined;
    }
    const lastFullLine = fullLines(source);
    const units = this.#units(long, tokens, source, lastFullLine, tracker, this.#steps(long), skip);
    return { source, base, env, tokens, lastFullLine, units };
  }

  /** The item's lines before `long` in its window: as they are until its frame is drawn. */
  #lead(long: LongBlock): string {
    return long.lead === undefined ? "" : long.entered ? long.stand! : long.lead;
  }

  /** The lines a window of `long` begins with: the leads of the items it is in, outermost first. */
  #head(long: LongBlock): string {
    return (long.up ? this.#head(long.up) : "") + this.#lead(long);
  }

  /** The steps down to `long` in its window (see `blockAt`), outermost first. */
  #steps(long: LongBlock | undefined): { long: LongBlock; line: number }[] {
    if (long?.wrap === undefined) return [];
    return [...this.#steps(long.up), { long, line: fullLines(this.#head(long)) }];
  }

  /**
   * The open long block read again from its first unfinished part; none
   * when it has ended or lost its shape (the caller then reads on from the
   * top).
   */
  #continue(ops: StreamOp[]): { open: string; after: string } | undefined {
    const long = this.#long!;
    // One in its open part is looked for again below.
    this.#inners = [];
    const text = this.#text;
    const { source, base, env, tokens, lastFullLine, units } = this.#read(long);
    if (!units) {
      // Not the block it was: it is drawn again from its start.
      if (long.entered) this.#push(ops, { drop: true });
      this.#long = undefined;
      return undefined;
    }
    const end = closeOf(tokens, 0);
    const next = tokens[end + 1];
    const ended = begun(next, lastFullLine);
    if (ended && !long.entered) this.#addBlocks(ops, tokens.slice(0, end + 1), env);
    const { nested, deep } = this.#child(long, tokens, units, source, base, lastFullLine, ended);
    // Drawn as a frame (the list or quote) once it holds a finished part, or such a block of some lines.
    if (!ended && !long.entered && units.finished === 0 && !deep) {
      return { open: this.#render(tokens, env), after: "" };
    }
    if (!long.entered && !ended) {
      this.#enter(ops, long, units, tokens);
      long.entered = true;
      long.tight = units.tight;
    }
    if (long.entered) {
      const finished = ended ? units.list.length : units.finished;
      const kept = units.list.slice(0, finished);
      this.#addUnits(ops, long, kept);
      if (!ended) {
        if (long.kind === "paragraph") this.#openLines(long, units.list[finished]);
        if (kept.length > 0) this.#advance(long, base + lineStart(source, kept[kept.length - 1].end));
        const open = units.list.slice(finished).map((unit) => unit.html).join("");
        this.#nest(long, nested);
        return { open, after: this.#render(tokens.slice(end + 1), env) };
      }
      if (long.lines) long.lines.ended = true;
      this.#push(ops, { close: true });
    }
    // The block has ended: what follows is read from the top.
    const to = base + lineStart(source, next!.map![0]);
    // A list or quote holds definitions; any block may have some after it,
    // before the next; a quote drawn as lines, after its lines (they take
    // no token: it is all one paragraph's still).
    const own = long.wrap === "quote" ? tokens[1] : tokens[0];
    const gap = long.kind === "list" || long.kind === "quote" ? long.from : base + lineStart(source, own.map![1]);
    this.#keep(text.slice(gap, to));
    this.#long = undefined;
    this.#done = to;
    return undefined;
  }

  /**
   * Draws the frame of `long` for good: labels in it (a table's head, an
   * item's text above its list) cannot be drawn again alone.
   */
  #enter(
    ops: StreamOp[],
    long: LongBlock,
    units: { list: Unit[]; frame: { enter: string; leave: string }; depth: number },
    tokens: Token[],
  ): void {
    this.#push(ops, { ...units.frame, depth: units.depth });
    // The blocks before it of the items it is in, drawn in the frames.
    const head = this.#head(long);
    const labels = labelsOf(head);
    // From now on its stand is read in place of its own blocks before it: their definitions are kept.
    if (long.lead !== undefined) this.#keep(head);
    if (long.kind === "table" || long.kind === "list") {
      const first = units.list[0]?.tokens?.[0];
      for (const label of labelsIn(tokens.slice(0, first ? tokens.indexOf(first) : tokens.length))) labels.add(label);
    }
    if (labels.size > 0) this.#use(labels);
  }

  /**
   * The open item or last block of `long` (a list or quote as read), when
   * it is a long block of its own and `long` has not ended; `deep` when it
   * has some lines, enough to draw `long` as a frame.
   */
  #child(
    long: LongBlock,
    tokens: Token[],
    units: Units | undefined,
    source: string,
    base: number,
    lastFullLine: number,
    ended: boolean,
  ) {
    const last = units?.list[units.finished];
    const nested =
      !ended && last?.token !== undefined && units!.finished + 1 === units!.list.length
        ? this.#innerBlock(long, tokens, last.token, base + lineStart(source, last.begin))
        : undefined;
    return { nested, deep: nested !== undefined && lastFullLine - last!.begin >= 3 && !units!.unsettled };
  }

  /** Reads `nested` with each piece from now on, when it begins where `long` is read again. */
  #nest(long: LongBlock, nested: LongBlock | undefined): void {
    if (nested?.start === long.from) this.#inners.push({ ...nested, holder: { ...nested.holder!, tight: long.tight }, up: long });
  }

  /** Reads `long` from `to` on, its parts before drawn for good. */
  #advance(long: LongBlock, to: number): void {
    const done = this.#text.slice(long.from, to);
    // In an item, behind its blocks before: definitions there are the item's.
    if (long.kind === "list" || long.kind === "quote") this.#keep(this.#head(long) + long.context + done);
    if (long.kind === "table") {
      for (const line of done.split("\n").slice(0, -1)) long.filled! += long.columns! - tableCells(rowOf(long, line));
    }
    long.from = to;
    if (long.kind === "paragraph") long.context = `${long.prefix ?? ""}x\n`;
  }

  /**
   * The long block that is the last of the open item or block of `outer`,
   * which begins at `start` (the item's or block's token at `at`): a
   * paragraph or code fenced, the item's only block or the quote's last;
   * as the item's only block also a list or a quote of blocks; in a quote
   * also indented code, a list, a table, a quote of blocks or a quote's one
   * paragraph; in an item after blocks of its own also indented code, a
   * list, a table, a quote or a quote's one paragraph.
   * `outer` may be nested in turn: its lines then begin with the marks
   * and indents of what it is in (`prefix`), the same on each (else none).
   */
  #innerBlock(outer: LongBlock, tokens: Token[], at: number, start: number): LongBlock | undefined {
    // What the quotes and items `outer` is in put before each of its lines.
    const pad = outer.wrap === undefined ? "" : outer.prefix!;
    let text = this.#text.slice(start);
    if (!text.startsWith(pad)) return undefined;
    // Read after its item's lines before it, an ordered list is numbered from 1 (see `#read`).
    if (outer.lead !== undefined && outer.listType === "ordered_list_open") text = numberedOne(text);
    const holder = { type: outer.listType!, mark: outer.mark, tight: outer.tight };
    const inner = { kind: "paragraph", nested: true, start, from: start, context: "", entered: false, holder } as const;
    /** A quote of one paragraph at `last`, whose text begins `quote`: that paragraph, behind the quote's mark. */
    const quotedAt = (last: number, quote: string) =>
      tokens[last].type === "blockquote_open" &&
      tokens[last + 1].type === "paragraph_open" &&
      closeOf(tokens, last + 1) + 1 === closeOf(tokens, last) &&
      /^ {0,3}> ?/.exec(quote)?.[0];
    if (outer.kind === "quote") {
      const mark = /^ {0,3}> ?/.exec(text.slice(pad.length))?.[0];
      if (mark === undefined) return undefined;
      const quote = quotedAt(at, text.slice(pad.length + mark.length));
      const quoted = typeof quote === "string";
      const prefix = pad + mark + (quoted ? quote : "");
      const block = quoted ? tokens[at + 1] : tokens[at];
      return this.#ownBlock({ ...inner, wrap: "quote", prefix, quoted }, block, text, true);
    }
    const blocks = childrenOf(tokens, at);
    const mark = /^ {0,3}(?:[-+*]|\d{1,9}[.)]) {1,4}(?=\S)/.exec(text.slice(pad.length))?.[0];
    if (mark === undefined || blocks.length === 0 || tokens[blocks[0]].map?.[0] !== tokens[at].map?.[0]) return undefined;
    const last = blocks[blocks.length - 1];
    const line = tokens[last].map![0] - tokens[at].map![0];
    const lead = text.slice(0, lineStart(text, line));
    const own = text.slice(lead.length);
    const indent = pad + (line === 0 ? mark : " ".repeat(mark.length));
    if (!own.startsWith(indent)) return undefined;
    const quote = quotedAt(last, own.slice(indent.length));
    const quoted = typeof quote === "string";
    const prefix = indent + (quoted ? quote : "");
    const block = quoted ? tokens[last + 1] : tokens[last];
    if (line === 0) {
      // The item's only block, on its mark's line.
      if (block.type === "paragraph_open" || block.type === "fence") {
        return this.#ownBlock({ ...inner, wrap: "item", prefix, quoted }, block, own, true);
      }
      if (block.type !== "blockquote_open" && !block.type.endsWith("_list_open")) return undefined;
      // A list or quote of blocks: read again from a later part, behind the mark and an empty heading, which stand for its start.
      const stand = `${pad}${mark}#\n`;
      return this.#ownBlock({ ...inner, wrap: "item", prefix: pad + " ".repeat(mark.length), lead: "", stand }, block, own, false);
    }
    // After blocks of its own: the mark again, and a blank line if one comes before the block.
    const blank = /^[ \t]*$/.test(unquoted(pad, lead.slice(lead.lastIndexOf("\n", lead.length - 2) + 1, -1)));
    const stand = `${pad}${mark}#\n${blank ? `${pad.trimEnd()}\n` : ""}`;
    const led: LongBlock = { ...inner, wrap: "item", prefix, quoted, lead, stand, from: start + lead.length };
    return this.#ownBlock(led, block, own, false);
  }

  /** `inner`, whose text begins at its block's first line (`text`), made the long block `block` is. */
  #ownBlock(inner: LongBlock, block: Token, text: string, first: boolean): LongBlock | undefined {
    const nl = text.indexOf("\n");
    switch (block.type) {
      case "paragraph_open":
        // As at the top: it must begin as it would after "x".
        return /^\s/.test(text.slice(inner.prefix!.length)) ? undefined : inner;
      case "fence":
        if (nl < 0) return undefined;
        return { ...inner, kind: "fence", from: inner.from + nl + 1, context: text.slice(0, nl + 1) };
      case "code_block":
        return first && inner.wrap === "item" ? undefined : { ...inner, kind: "code" };
      case "bullet_list_open":
      case "ordered_list_open":
        return first && inner.wrap === "item" ? undefined : { ...inner, kind: "list", listType: block.type };
      case "table_open": {
        const second = text.indexOf("\n", nl + 1);
        if (nl < 0 || second < 0) return undefined;
        const columns = tableCells(rowOf(inner, text.slice(0, nl)));
        return { ...inner, kind: "table", from: inner.from + second + 1, context: text.slice(0, second + 1), columns, filled: 0 };
      }
      case "blockquote_open":
        return (first && inner.wrap === "item") || inner.quoted ? undefined : { ...inner, kind: "quote" };
      default:
        return undefined;
    }
  }

  /**
   * The innermost open long block nested in the long list or quote, read
   * again from its first unfinished part (and, when it is a list or quote,
   * the long block in its own open part found for the next piece); none
   * when it has nothing finished yet, has ended or lost its shape: then the
   * list or quote it is in reads its open part whole again, which is taken
   * away first if drawn.
   */
  #nested(ops: StreamOp[]): { open: string; after: string } | undefined {
    const inner = this.#inners[this.#inners.length - 1];
    const { source, base, env, tokens, lastFullLine, units } = this.#read(inner);
    const end = closeOf(tokens, 0);
    const ended = !units || begun(tokens[end + 1], lastFullLine);
    const { nested, deep } = this.#child(inner, tokens, units, source, base, lastFullLine, ended);
    if (ended || (!inner.entered && units.finished === 0 && !deep)) {
      if (inner.entered) this.#push(ops, { drop: true });
      this.#inners.pop();
      return undefined;
    }
    if (!inner.entered) {
      this.#enter(ops, inner, units, tokens);
      inner.entered = true;
      inner.tight = units.tight;
    }
    const kept = units.list.slice(0, units.finished);
    if (kept.length > 0) {
      this.#addUnits(ops, inner, kept);
      this.#advance(inner, base + lineStart(source, kept[kept.length - 1].end));
    }
    if (inner.kind === "paragraph") this.#openLines(inner, units.list[units.finished]);
    const open = units.list.slice(units.finished).map((unit) => unit.html).join("");
    this.#nest(inner, nested);
    return { open, after: this.#render(tokens.slice(end + 1), env) };
  }

  /**
   * The parts of the block at the window's start, with its frame; none when
   * the window does not begin with the block it should.
   */
  #units(
    long: LongBlock,
    tokens: Token[],
    source: string,
    lastFullLine: number,
    tracker: Tracker,
    steps: { long: LongBlock; line: number }[],
    before: number,
  ): Units | undefined {
    const env = {};
    // A block that is the last a quote or an item holds: its own tokens inside theirs.
    const found = blockAt(tokens, steps);
    if (found === undefined) return undefined;
    const { at, unit } = found;
    const head = steps.length === 0 ? 0 : steps[steps.length - 1].line;
    const block = tokens[at];
    const blockEnd = closeOf(tokens, at);
    if (long.wrap === "item") {
      // The item's paragraphs, as tight as the list it is in.
      const level = tokens[unit].level + 1;
      const tight = long.holder!.tight === true;
      for (const t of tokens.slice(unit + 1, closeOf(tokens, unit))) {
        if (t.level !== level || !t.type.startsWith("paragraph_")) continue;
        if (tight && !t.hidden) return undefined;
        t.hidden = tight;
      }
    }
    /** A frame inside the quote's or item's own, unless that is drawn. */
    const wrapped = (frame: { enter: string; leave: string }, depth: number) => {
      // The item or quote, with its blocks before this one (and the quote it is in).
      let levels = 0;
      for (let i = unit; i < at; i += 1) if (tokens[i].nesting === 1 && closeOf(tokens, i) > at) levels += 1;
      return {
        frame: {
          enter: renderRange(tokens, unit, at, env) + frame.enter,
          leave: frame.leave + renderRange(tokens, blockEnd + 1, closeOf(tokens, unit) + 1, env),
        },
        depth: depth + levels,
      };
    };
    switch (long.kind) {
      case "table": {
        if (block.type !== "table_open") return undefined;
        const body = tokens.findIndex((token, i) => i > at && token.type === "thead_close") + 1;
        const list: Unit[] = [];
        for (let i = body; i < blockEnd; i += 1) {
          if (tokens[i].type !== "tr_open") continue;
          const close = closeOf(tokens, i);
          const row = tokens.slice(i, close + 1);
          list.push({ html: this.#render(row, env), begin: tokens[i].map![0], end: tokens[i].map![1], tokens: row });
          i = close;
        }
        // The renderer ends a table that leaves out too many cells: past a
        // safe count of them, the window could not tell where.
        if (Math.max(long.filled!, 0) + long.columns! * (lastFullLine + 1) > TABLE_FILL) return undefined;
        const top = renderRange(tokens, at, body, env);
        return {
          list,
          // A row is finished with its line.
          finished: list.filter((unit) => unit.end <= lastFullLine).length,
          ...wrapped({ enter: `${top}<tbody>\n`, leave: "</tbody>\n</table>\n" }, 2),
        };
      }
      case "list": {
        if (block.type !== long.listType) return undefined;
        const mark = tokens[at + 1]?.markup;
        if (long.mark !== undefined && mark !== long.mark) return undefined;
        long.mark ??= mark;
        const listEnd = closeOf(tokens, at);
        const level = block.level + 2;
        // Tight: every paragraph of its items hidden; loose: none is.
        const windowTight = listTight(tokens, at);
        if (windowTight === undefined) return undefined;
        let settled = true;
        if (!long.entered && !windowTight) {
          // Loose only by what the unfinished last line may still undo (a
          // blank line before an item it begins): not known yet.
          const whole = markdown.parse(source.slice(0, lineStart(source, lastFullLine)), {});
          const again = blockAt(whole, steps);
          settled = again !== undefined && whole[again.at].type === block.type && listTight(whole, again.at) === false;
        }
        // Blank lines between the drawn items and these make the whole list loose.
        const lineBefore = this.#text.slice(this.#text.lastIndexOf("\n", long.from - 2) + 1, long.from - 1);
        const tight = windowTight && !(long.entered && /^[ \t]*$/.test(rowOf(long, lineBefore)));
        if (long.tight === true && !tight) return undefined;
        if (long.tight === false && windowTight) {
          for (const t of tokens.slice(at, listEnd)) if (t.level === level && t.type.startsWith("paragraph_")) t.hidden = false;
        }
        const list: Unit[] = [];
        for (let i = at + 1; i < listEnd; i += 1) {
          const close = closeOf(tokens, i);
          list.push({
            html: this.#render(tokens.slice(i, close + 1), env),
            begin: tokens[i].map![0],
            end: tokens[i].map![1],
            token: i,
            tokens: tokens.slice(i, close + 1),
          });
          i = close;
        }
        // An item is finished when the next has begun on a whole line.
        let finished = 0;
        while (settled && finished + 1 < list.length && list[finished + 1].begin < lastFullLine) finished += 1;
        return {
          list,
          finished,
          ...wrapped({ enter: renderRange(tokens, at, at + 1, env), leave: renderRange(tokens, listEnd, listEnd + 1, env) }, 1),
          tight,
          unsettled: !settled,
        };
      }
      case "paragraph": {
        const paragraph = block;
        if (paragraph?.type !== "paragraph_open" || paragraph.map?.[0] !== head) return undefined;
        // The one tracked: as many parsed before it as counted.
        if (tokens.slice(0, at).filter((t) => t.type === "inline").length !== before) return undefined;
        const inline = tokens[at + 1];
        const children = inline.children ?? [];
        const breaks = children.flatMap((t, i) => (t.type === "softbreak" || t.type === "hardbreak" ? [i] : []));
        if (breaks.length !== tracker.breaks.length) return undefined;
        // The line each break ends.
        const lineOf = new Map<number, number>();
        for (let at = inline.content.indexOf("\n"), line = 0; at >= 0; at = inline.content.indexOf("\n", at + 1)) {
          lineOf.set(at, line++);
        }
        const skip = long.context === "" ? 0 : 1;
        const last = Math.min(paragraph.map[1], lastFullLine);
        // The last break after which the paragraph can be cut: the line
        // after it whole, and nothing before it that reaches past it.
        let cut = -1;
        for (let b = skip; b < breaks.length; b += 1) {
          const mark = tracker.breaks[b];
          const line = lineOf.get(mark.pos);
          // The line after it must be whole and the paragraph's, which the
          // line under that decides (it may make it a table's head).
          if (line === undefined || head + line + 1 >= last || head + line + 2 >= lastFullLine) break;
          if (mark.pos >= tracker.pending) break;
          if (mark.level > 0) continue;
          if (tracker.spans.some((span) => span.from < mark.token && span.to > mark.token)) continue;
          cut = b;
        }
        const from = skip === 0 ? 0 : breaks[0] + 1;
        const list: Unit[] = [];
        const html = (a: number, b: number) =>
          markdown.renderer.renderInline(children.slice(a, b), markdown.options, env);
        // Where each slice's inline text begins: after the break ending the one before.
        const start = skip === 0 ? 0 : tracker.breaks[0].pos + 1;
        if (cut >= 0) {
          const kept = children.slice(from, breaks[cut] + 1);
          if (quotesPaired(kept)) {
            const end = head + lineOf.get(tracker.breaks[cut].pos)! + 1;
            const text = inline.content.slice(start, tracker.breaks[cut].pos + 1);
            list.push({ html: html(from, breaks[cut] + 1), begin: head + skip, end, text });
          }
        }
        const rest = list.length > 0 ? breaks[cut] + 1 : from;
        const begin = list.length > 0 ? list[0].end : head + skip;
        const text = inline.content.slice(list.length > 0 ? tracker.breaks[cut].pos + 1 : start);
        list.push({ html: html(rest, children.length), begin, end: paragraph.map[1], text });
        // In a tight list's item the paragraph has no element of its own (drawn so only as the item's one block).
        const bare = long.wrap === "item" && !long.quoted && long.holder!.tight === true;
        if (bare && long.lead !== undefined) return undefined;
        return {
          list,
          finished: list.length - 1,
          ...(bare ? { frame: { enter: "<li>", leave: "</li>\n" }, depth: 1 } : wrapped({ enter: "<p>", leave: "</p>\n" }, 1)),
        };
      }
      case "code": {
        if (block.type !== "code_block") return undefined;
        const escape = markdown.utils.escapeHtml;
        const list = block.content
          .split(/(?<=\n)/)
          .filter((line) => line !== "")
          .map((line, i) => ({ html: escape(line), begin: head + i, end: head + i + 1 }));
        return {
          list,
          // Its last line stays open: the block is read again from a line of
          // code, never from a blank one, which would begin no block.
          finished: Math.max(0, list.length - 1),
          ...wrapped({ enter: "<pre><code>", leave: "</code></pre>\n" }, 2),
        };
      }
      case "quote": {
        if (block.type !== "blockquote_open") return undefined;
        const starts = childrenOf(tokens, at);
        // Nothing drawn yet and one paragraph again ("> #" went on as "> #tag"): drawn a line at a time.
        if (!long.entered && starts.length === 1 && tokens[at + 1].type === "paragraph_open") return undefined;
        const list = starts.map((i, n) => ({
          html: this.#render(tokens.slice(i, closeOf(tokens, i) + 1), env),
          begin: tokens[i].map![0],
          // Up to the next block: the quote is read again from its first line.
          end: n + 1 < starts.length ? tokens[starts[n + 1]].map![0] : tokens[i].map![1],
          token: i,
          tokens: tokens.slice(i, closeOf(tokens, i) + 1),
        }));
        // A block is finished when the next has begun on a whole line.
        let finished = 0;
        while (finished + 1 < list.length && begun(tokens[starts[finished + 1]], lastFullLine)) finished += 1;
        return {
          list,
          finished,
          ...wrapped({ enter: renderRange(tokens, at, at + 1, env), leave: renderRange(tokens, blockEnd, blockEnd + 1, env) }, 1),
        };
      }
      case "fence": {
        if (block.type !== "fence") return undefined;
        const lines = block.content.split(/(?<=\n)/);
        const escape = markdown.utils.escapeHtml;
        const list = lines
          .filter((line) => line !== "")
          .map((line, i) => ({ html: escape(line), begin: head + i + 1, end: head + i + 2 }));
        const frame = this.#render([Object.assign(Object.create(Object.getPrototypeOf(block)), block, { content: "" })], env);
        const cut = frame.lastIndexOf("</code></pre>");
        return {
          list,
          // A line is finished with its line feed.
          finished: list.filter((unit) => unit.end <= lastFullLine).length,
          ...wrapped({ enter: frame.slice(0, cut), leave: frame.slice(cut) }, 2),
        };
      }
    }
  }
}

/** How many nodes a part of a streaming answer holds before the next part begins. */
const PART_NODES = 48;

/**
 * How many rows, items, blocks or lines (in nodes) a chunk of a long block
 * holds before the next chunk begins; a code block's chunk is one text of
 * as many lines.
 */
const CHUNK_NODES = 48;

/**
 * The layout-only wrapper of a long block's finished rows, items or lines
 * while it streams. Each chunk is a box of its own (a table of the table's
 * rows, a block in a paragraph, code block, list or quote), so a piece
 * lays out the open chunk and not all the block holds: a table is laid out
 * whole with any change, in one paragraph or code block every line is in
 * one inline layout, and one list or quote lays out all its children. The
 * style sheet keeps the look as without them; the finished answer is drawn
 * without them.
 */
export const CHUNK_CLASS = "ov-md-chunk";

/**
 * The open long block drawn in chunks: the block's element in the part, the
 * element its chunks go in, the chunk being filled, how many nodes stay in
 * the container (its frame's and the chunks), and its frame, which each
 * row is read in (a row is HTML only inside its table).
 */
interface OpenBlock {
  top: Element;
  /** Where chunks go: the block's own container (a table's go beside it, a code block's in its pre). */
  holder: Element;
  /** A table's rows go in tables of their own, once it has more than a chunk. */
  table: boolean;
  split: SplitTable | undefined;
  /** The element the open row, item or line is drawn in, after the chunks. */
  inner: Element;
  /** Where finished rows, items or lines go now. */
  chunk: Element | undefined;
  /** Nodes in the chunk being filled (lines in a code block's text). */
  filled: number;
  kept: number;
  frame: { enter: string; leave: string; depth: number };
}

/**
 * An answer drawn in its block as it streams: each piece redraws only what
 * is being written, the open block at the end of the last part (finished
 * blocks are kept in parts, so the layout a piece causes stays small too),
 * or in a long table, list, code block, quote or paragraph the open row,
 * item, block or line (finished ones are kept in chunks, for the same
 * reason).
 */
export class AnswerDrawing {
  readonly box: Element;
  #renderer = new MarkdownStream();
  /** The nodes of the last part that stay. */
  #kept = 0;
  /** The open long blocks, each in the open part of the one before. */
  #blocks: OpenBlock[] = [];
  get #block(): OpenBlock | undefined {
    return this.#blocks[this.#blocks.length - 1];
  }
  readonly #chunkNodes: number;
  /** The nodes each unit drew, and the block it is in (its frame reads it again). */
  #units = new Map<number, { nodes: ChildNode[]; block?: OpenBlock }>();
  /** The tables drawn split, whose ghost rows are chosen again when fonts come in. */
  #tables: SplitTable[] = [];
  readonly #fontsIn = () => this.#measureAgain();

  /** `chunkNodes`: the size of a long block's chunks (small ones show their seams in tests). */
  constructor(box: Element, chunkNodes = CHUNK_NODES) {
    this.box = box;
    this.#chunkNodes = chunkNodes;
  }

  /** The finished answer, rendered whole. */
  finish(text: string): void {
    this.box.replaceChildren();
    add(this.box, renderMarkdown(text));
    this.#renderer = new MarkdownStream();
    this.#kept = 0;
    this.#blocks = [];
    this.#forget();
  }

  /** Nothing drawn to keep track of any more. */
  #forget(): void {
    this.#units.clear();
    this.#tables = [];
    globalThis.document?.fonts?.removeEventListener("loadingdone", this.#fontsIn);
  }

  /** The answer so far. */
  draw(text: string): void {
    const step = this.#renderer.update(text);
    let part = this.box.lastElementChild;
    if (step.restart || part === null || !part.classList.contains("ov-md-part")) {
      this.box.replaceChildren();
      this.#blocks = [];
      this.#forget();
      part = this.#newPart();
    }
    if (this.#block) trim(this.#block.inner, this.#block.kept);
    trim(part, this.#kept);
    for (const op of step.ops) {
      if ("add" in op) {
        const block = this.#block;
        let nodes: ChildNode[];
        if (block) {
          nodes = this.#keepFinished(op.add);
        } else {
          const before = part.childNodes.length;
          add(part, op.add);
          nodes = Array.from(part.childNodes).slice(before);
          this.#kept = part.childNodes.length;
          if (this.#kept >= PART_NODES) part = this.#newPart();
        }
        if (op.unit !== undefined) this.#units.set(op.unit, { nodes, block });
      } else if ("replace" in op) {
        this.#replace(op.replace, op.html, part);
      } else if ("enter" in op) {
        // In the open part of the open block, after what it keeps, if there is one.
        const outer = this.#block;
        add(outer?.inner ?? part, op.enter + op.leave);
        const top = (outer?.inner ?? part).lastElementChild!;
        const inner = innerOf(top, op.depth);
        // A code block's chunks are blocks in it, around copies of its code element.
        const table = inner.tagName === "TBODY";
        const holder = inner.tagName === "CODE" ? inner.parentElement! : inner;
        const chunk = table ? inner : undefined;
        const kept = inner.childNodes.length;
        this.#blocks.push({ top, holder, table, split: undefined, inner, chunk, filled: 0, kept, frame: op });
        if (outer) {
          outer.kept = outer.inner.childNodes.length;
          // Its finished rows, items or blocks go after this one from now on.
          outer.chunk = undefined;
        } else {
          this.#kept = part.childNodes.length;
        }
      } else if ("close" in op) {
        this.#blocks.pop();
        const outer = this.#block;
        if (outer) {
          outer.kept = outer.inner.childNodes.length;
          outer.chunk = undefined;
        } else if (this.#kept >= PART_NODES) {
          part = this.#newPart();
        }
      } else if (this.#block) {
        const { top } = this.#blocks.pop()!;
        const outer = this.#block;
        const parent = outer?.inner ?? part;
        const at = Array.prototype.indexOf.call(parent.childNodes, top);
        trim(parent, at);
        if (outer) outer.kept = at;
        else this.#kept = at;
        for (const [unit, { nodes }] of this.#units) if (!this.box.contains(nodes[0])) this.#units.delete(unit);
      }
    }
    if (this.#block) {
      const open = this.#nodes(step.open);
      this.#block.inner.append(...open);
      this.#block.split?.show(open.find((node): node is Element => node instanceof Element));
      add(part, step.after);
    } else {
      add(part, step.open);
    }
  }

  /**
   * Draws again, in its place, what unit `id` drew; the counts of nodes
   * kept in the last part and in open blocks follow, and a split table's
   * ghost rows.
   */
  #replace(id: number, html: string, part: Element): void {
    const unit = this.#units.get(id);
    if (!unit || unit.nodes.length === 0) return;
    const nodes = unit.block ? this.#nodes(html, unit.block.frame) : nodesOf(html);
    const parent = unit.nodes[0].parentNode;
    unit.nodes[0].before(...nodes);
    for (const node of unit.nodes) node.remove();
    const more = nodes.length - unit.nodes.length;
    if (parent === part) this.#kept += more;
    for (const block of this.#blocks) if (parent === block.inner) block.kept += more;
    const split = unit.block?.split;
    if (split) {
      const rows = (list: Node[]) => list.filter((node): node is Element => node instanceof Element);
      split.replaced(rows(unit.nodes), rows(nodes));
      // The open block's are shown with its open row after the piece.
      if (unit.block !== this.#block) split.show(undefined);
    }
    unit.nodes = nodes;
  }

  /** Fonts came in: the ghost rows of split tables are chosen again, measured in them. */
  #measureAgain(): void {
    for (const split of this.#tables) {
      const block = this.#block?.split === split ? this.#block : undefined;
      const open = block?.inner.childNodes[block.kept];
      split.measureAgain(open instanceof Element ? open : undefined);
    }
  }

  /** Keeps finished rows, items or lines in the chunk being filled, or in a new one; the nodes drawn. */
  #keepFinished(html: string): ChildNode[] {
    const block = this.#block!;
    const nodes = this.#nodes(html);
    if (nodes.length === 0) return nodes;
    if (block.chunk === undefined || block.filled >= this.#chunkNodes) {
      block.chunk = this.#newChunk(block);
      block.filled = 0;
    }
    const chunk = block.chunk;
    block.split?.finished(nodes.filter((node): node is Element => node instanceof Element));
    if (chunk.tagName === "CODE") {
      // A code block's lines are text only: one text a chunk.
      const text = nodes.map((node) => node.textContent).join("");
      if (chunk.firstChild === null) chunk.append("");
      (chunk.firstChild as Text).appendData(text);
      block.filled += text.split("\n").length - 1;
    } else {
      chunk.append(...nodes);
      block.filled += nodes.length;
    }
    block.kept = block.inner.childNodes.length;
    return nodes;
  }

  /**
   * A new chunk for the open block's finished rows, items or lines, after
   * those it has: for a table a table of its own, where the open row goes
   * too; in a paragraph a block of lines; in a code block a block holding
   * a copy of its code element, before the one with the open line (its
   * lines sit in the code block's own line boxes, as they would without
   * it); else a block of items or blocks. Returns where they go.
   */
  #newChunk(block: OpenBlock): Element {
    const { holder, inner } = block;
    if (block.table) {
      const table = holder.parentElement!;
      if (!block.split) {
        block.split = new SplitTable(table);
        if (this.#tables.push(block.split) === 1) globalThis.document?.fonts?.addEventListener("loadingdone", this.#fontsIn);
      }
      block.inner = block.split.add();
      // Beside the tables before it, among the nodes the part or the block around keeps.
      const outer = this.#blocks[this.#blocks.length - 2];
      if (outer === undefined) this.#kept += 1;
      else if (outer.inner === table.parentElement) outer.kept += 1;
      return block.inner;
    }
    // In a paragraph, or an item of a tight list, a chunk holds lines of text.
    const tag = holder.tagName === "P" || holder.tagName === "LI" ? "span" : "div";
    const chunk = document.createElement(tag);
    chunk.className = CHUNK_CLASS;
    if (inner.tagName === "CODE") {
      const code = inner.cloneNode(false) as Element;
      chunk.append(code);
      inner.before(chunk);
      return code;
    }
    holder.append(chunk);
    return chunk;
  }

  /** The nodes of rows, items or lines of the open block, read inside its frame (or that of the block they are in). */
  #nodes(html: string, frame = this.#block?.frame): ChildNode[] {
    if (html === "" || !frame) return [];
    const scratch = document.createElement("div");
    add(scratch, frame.enter + html + frame.leave);
    const own = innerOf(scratch.firstElementChild!, frame.depth);
    // The frame's own nodes there (a line feed) are in the page already.
    const empty = document.createElement("div");
    add(empty, frame.enter + frame.leave);
    const skip = innerOf(empty.firstElementChild!, frame.depth).childNodes.length;
    return Array.from(own.childNodes).slice(skip);
  }

  #newPart(): Element {
    const part = document.createElement("div");
    part.className = "ov-md-part";
    this.box.append(part);
    this.#kept = 0;
    return part;
  }
}

/**
 * A long table drawn as several while it streams, one after another, each
 * a chunk of its rows: one table is laid out whole whenever a row of it
 * changes. They look as one: each holds, first in it, as rows that take no
 * room ("ghosts"), the rows that set its columns' widths (the head, and
 * for each column the rows whose cells are widest at their narrowest and
 * at their widest, the open row among them when it is), so every table
 * gets the widths the whole table gets. A piece re-lays out only the last
 * table, and all of them only when the widest rows change.
 */
class SplitTable {
  readonly #tables: Element[];
  /** For each column and measure, the row widest there and its width. */
  readonly #widest = new Map<string, { row: Element; width: number }>();
  /** The ghost rows every table holds. */
  #ghosts: Element[] = [];
  /** The rows drawn for good, the head's first. */
  readonly #rows: Element[] = [];

  constructor(first: Element) {
    this.#tables = [first];
    this.finished(Array.from(first.querySelectorAll(":scope > thead > tr, :scope > tbody > tr")));
    this.show(undefined);
  }

  /** A table after the last, for the rows to come: the body they go in. */
  add(): Element {
    const table = document.createElement("table");
    table.className = CHUNK_CLASS;
    // The ghosts in a body of their own: the rows' body keeps only rows drawn.
    const body = document.createElement("tbody");
    table.append(document.createElement("tbody"), body);
    this.#tables[this.#tables.length - 1].after(table);
    this.#tables.push(table);
    SplitTable.#place(table, this.#ghosts);
    return body;
  }

  /** Rows drawn for good: the widest of them set the widths from now on. */
  finished(rows: Element[]): void {
    this.#rows.push(...rows);
    this.#take(rows);
  }

  /**
   * Rows drawn again in place of `old`: they set the widths where those
   * did, or where they are wider; all are measured again only when one
   * that set a width is narrower now (a link's text without its brackets).
   */
  replaced(old: Element[], rows: Element[]): void {
    const at = this.#rows.indexOf(old[0]);
    if (at < 0) return;
    this.#rows.splice(at, old.length, ...rows);
    const widths = this.#measure(rows);
    for (const [key, widest] of this.#widest) {
      const i = old.indexOf(widest.row);
      if (i < 0) continue;
      const width = old.length === rows.length ? widths[i].get(key) ?? -1 : -1;
      if (width < widest.width) {
        this.#widest.clear();
        this.#take(this.#rows);
        return;
      }
      this.#widest.set(key, { row: rows[i], width });
    }
    this.#take(rows, widths);
  }

  /** Every row measured again (in fonts come in since), and the ghosts shown that set the widths now. */
  measureAgain(open: Element | undefined): void {
    this.#widest.clear();
    this.#take(this.#rows);
    this.show(open);
  }

  /** Takes the widest of `rows` where they are wider than those that set the widths. */
  #take(rows: Element[], widths = this.#measure(rows)): void {
    rows.forEach((row, i) => {
      for (const [key, width] of widths[i]) {
        if (width > (this.#widest.get(key)?.width ?? -1)) this.#widest.set(key, { row, width });
      }
    });
  }

  /** After each piece: every table holds the rows that set the widths now, the open one among them. */
  show(open: Element | undefined): void {
    const rows = new Set(Array.from(this.#widest.values(), (widest) => widest.row));
    if (open) {
      for (const [key, width] of this.#measure([open])[0]) {
        if (width > (this.#widest.get(key)?.width ?? -1)) rows.add(open);
      }
    }
    const ghosts = Array.from(rows, (row) => row.cloneNode(true) as Element);
    const same = ghosts.length === this.#ghosts.length && ghosts.every((row, i) => row.isEqualNode(this.#ghosts[i]));
    if (same) return;
    this.#ghosts = ghosts;
    for (const table of this.#tables) SplitTable.#place(table, ghosts);
  }

  /**
   * Puts `ghosts` in the first section of `table` (the head, or a body of
   * their own), first: after a row with borders (the head's) they would
   * take half its border with them.
   */
  static #place(table: Element, ghosts: Element[]): void {
    const section = table.firstElementChild!;
    for (const old of Array.from(section.querySelectorAll(":scope > tr.ov-md-ghost"))) old.remove();
    section.prepend(
      ...ghosts.map((row) => {
        const ghost = row.cloneNode(true) as Element;
        ghost.classList.add("ov-md-ghost");
        return ghost;
      }),
    );
  }

  /**
   * Each row's cells' widths at their narrowest and widest, by column, read
   * in tables of their own, out of sight in the last table (which a piece
   * lays out anyway; beside the others, the part would be laid out again).
   */
  #measure(rows: Element[]): Map<string, number>[] {
    if (rows.length === 0) return [];
    const tables = rows.map((row) =>
      (["min", "max"] as const).map((measure) => {
        const table = document.createElement("table");
        table.className = `ov-md-measure-${measure}`;
        const body = document.createElement("tbody");
        body.append(row.cloneNode(true));
        table.append(body);
        return table;
      }),
    );
    const host = document.createElement("div");
    host.className = "ov-md-measure";
    host.append(...tables.flat());
    this.#tables[this.#tables.length - 1].append(host);
    const widths = tables.map((pair) => {
      const byColumn = new Map<string, number>();
      pair.forEach((table, m) =>
        table.querySelectorAll("th, td").forEach((cell, column) =>
          byColumn.set(`${m}:${column}`, cell.getBoundingClientRect().width),
        ),
      );
      return byColumn;
    });
    host.remove();
    return widths;
  }
}

// The one place the page sets HTML: the renderer's output, which passes
// none of the answer's own markup through.
const add = (target: Element, html: string) => target.insertAdjacentHTML("beforeend", html);

/** The nodes of `html` read on its own. */
const nodesOf = (html: string): ChildNode[] => {
  const scratch = document.createElement("div");
  add(scratch, html);
  return Array.from(scratch.childNodes);
};

/** The element `depth` levels down the last children of `top`, `top` itself at 1. */
const innerOf = (top: Element, depth: number): Element => {
  let inner = top;
  for (let level = 1; level < depth; level += 1) inner = inner.lastElementChild!;
  return inner;
};

const trim = (target: Element, kept: number) => {
  while (target.childNodes.length > kept) target.lastChild!.remove();
};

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
