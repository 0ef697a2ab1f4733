import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import MarkdownIt from "markdown-it";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FakeBackend } from "../../test/fake-backend";
import { fakeWindow, removeFakeWindow, settle } from "../../test/fake-window";
import { AnswerDrawing, CHUNK_CLASS, MarkdownStream, openAnswerLink, renderMarkdown, type StreamStep } from "./markdown";

describe("renderMarkdown", () => {
  it.each([
    [
      "raw HTML as text",
      "<b>bold</b> <script>alert(1)</script>",
      "<p>&lt;b&gt;bold&lt;/b&gt; &lt;script&gt;alert(1)&lt;/script&gt;</p>\n",
    ],
    [
      "a script, a file and a page address as plain text",
      "[run](javascript:alert(1)) [file](file:///etc/passwd) [page](data:text/html,hi)",
      "<p>[run](javascript:alert(1)) [file](file:///etc/passwd) [page](data:text/html,hi)</p>\n",
    ],
    [
      "a bare host as text, written-out addresses as links",
      "example.com, www.example.com, https://example.com/a?b=1 and ftp://files.example.org",
      '<p>example.com, www.example.com, <a href="https://example.com/a?b=1">https://example.com/a?b=1</a> and <a href="ftp://files.example.org">ftp://files.example.org</a></p>\n',
    ],
    [
      "an address starting with //",
      "//cdn.example.com/x",
      '<p><a href="//cdn.example.com/x">//cdn.example.com/x</a></p>\n',
    ],
    [
      "an e-mail address as a mail link",
      "Write to kesh@example.com.",
      '<p>Write to <a href="mailto:kesh@example.com">kesh@example.com</a>.</p>\n',
    ],
    [
      "a table with strikethrough",
      "| Item | Price |\n|---|---|\n| Bar | ~~5g~~ 4g |",
      "<table>\n<thead>\n<tr>\n<th>Item</th>\n<th>Price</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td>Bar</td>\n<td><s>5g</s> 4g</td>\n</tr>\n</tbody>\n</table>\n",
    ],
    [
      "curly quotes and typographic replacements",
      "\"Go\" and 'stay' -- now --- or ... later (c) (tm) (r) +-",
      "<p>“Go” and ‘stay’ – now — or … later © ™ ® ±</p>\n",
    ],
    ["every line break kept", "one\ntwo", "<p>one<br>\ntwo</p>\n"],
    [
      "a picture as a link to it, named by its text",
      "![the map](https://maps.example.com/elwynn.png)",
      '<p><a href="https://maps.example.com/elwynn.png">the map</a></p>\n',
    ],
    [
      "a picture without text as a link named by its address",
      "![](data:image/png;base64,AAAA)",
      '<p><a href="data:image/png;base64,AAAA">data:image/png;base64,AAAA</a></p>\n',
    ],
    [
      "a picture with markup in its text",
      '![<img src=x onerror="alert(1)">](https://example.com/a.png)',
      '<p><a href="https://example.com/a.png">&lt;img src=x onerror=&quot;alert(1)&quot;&gt;</a></p>\n',
    ],
  ])("renders %s", (_, text, html) => {
    expect(renderMarkdown(text)).toBe(html);
  });

  it("renders a long table and a megabyte of text", () => {
    const rows = Array.from({ length: 5_000 }, (_, i) => `| ${i} | <i>${i}</i> |`).join("\n");
    const table = renderMarkdown(`| n | v |\n|---|---|\n${rows}`);
    expect(table.match(/<tr>/g)).toHaveLength(5_001);
    expect(table).not.toContain("<i>");
    const megabyte = renderMarkdown("word ".repeat(200_000));
    expect(megabyte.length).toBeGreaterThan(1_000_000);
  });
});

describe("links in an answer", () => {
  let fake: FakeBackend;
  afterEach(() => {
    removeFakeWindow();
    document.body.innerHTML = "";
  });

  /** An answer block with the page's handlers, holding `html`. */
  function answer(html: string): HTMLElement {
    fake = fakeWindow();
    const block = document.createElement("div");
    block.className = "ov-md";
    block.innerHTML = html;
    block.addEventListener("click", openAnswerLink);
    block.addEventListener("auxclick", openAnswerLink);
    document.body.append(block);
    return block;
  }

  const press = (target: Element, type: "click" | "auxclick", button = 0) => {
    const event = new MouseEvent(type, { bubbles: true, cancelable: true, button });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  };

  it.each([
    ["a click", "click", 0],
    ["a middle click", "auxclick", 1],
  ] as const)("%s inside a link opens its address in the browser, not in the page", async (_, type, button) => {
    const block = answer(renderMarkdown("See [the **guide**](https://example.com/guide?a=1)."));
    expect(press(block.querySelector("strong")!, type, button)).toBe(true);
    await settle();
    expect(fake.calls).toEqual([{ cmd: "open_external", args: { url: "https://example.com/guide?a=1" } }]);
  });

  it("opens nothing for a right click, a click outside links or a link without an address", async () => {
    const block = answer(
      `${renderMarkdown("Go to https://example.com now.")}<a id="bare">no address</a>`,
    );
    expect(press(block.querySelector("a[href]")!, "auxclick", 2)).toBe(false);
    expect(press(block.querySelector("p")!, "click")).toBe(false);
    expect(press(block.querySelector("#bare")!, "click")).toBe(true);
    await settle();
    expect(fake.calls).toEqual([]);
  });

  it("hands a relative address over whole, for the backend to refuse", async () => {
    const block = answer(renderMarkdown("[here](/somewhere)"));
    press(block.querySelector("a")!, "click");
    await settle();
    expect(fake.calls).toEqual([
      { cmd: "open_external", args: { url: new URL("/somewhere", document.baseURI).href } },
    ]);
  });
});

describe("the page's own HTML", () => {
  const source = join(import.meta.dirname, "..");
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return files(path);
      return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
    });
  const SETS_HTML = /dangerouslySetInnerHTML|\.innerHTML\b|\.outerHTML\b|insertAdjacentHTML|document\.write/;

  it("is set in one place only: an answer's rendered Markdown", () => {
    const places = files(source).flatMap((path) =>
      readFileSync(path, "utf8")
        .split("\n")
        .filter((line) => SETS_HTML.test(line))
        .map((line) => `${relative(source, path)}: ${line.trim()}`),
    );
    expect(places).toEqual([
      'overlay/markdown.ts: const add = (target: Element, html: string) => target.insertAdjacentHTML("beforeend", html);',
    ]);
  });
});

/** A repeatable random count below `n`, from `seed`. */
function randomOf(seed: number): (n: number) => number {
  return (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
}

describe("MarkdownStream", () => {
  /** The HTML a step leaves drawn, kept as the page keeps it. */
  function drawing() {
    // What is drawn for good, op by op, and which of them each unit drew.
    let kept: string[] = [];
    let units = new Map<number, number>();
    // The open containers, innermost last: where each began and its end tags.
    let open: { at: number; leave: string }[] = [];
    return (step: StreamStep): string => {
      if (step.restart) [kept, open, units] = [[], [], new Map()];
      for (const op of step.ops) {
        if ("add" in op) {
          if (op.unit !== undefined) units.set(op.unit, kept.length);
          kept.push(op.add);
        } else if ("replace" in op) {
          const at = units.get(op.replace);
          expect(at !== undefined && at < kept.length, `unit ${op.replace} is drawn`).toBe(true);
          kept[at!] = op.html;
        } else if ("enter" in op) {
          open.push({ at: kept.length, leave: op.leave });
          kept.push(op.enter);
        } else if ("close" in op) kept.push(open.pop()!.leave);
        else kept.length = open.pop()!.at;
      }
      return kept.join("") + step.open + open.map((container) => container.leave).reverse().join("") + step.after;
    };
  }

  /** Feeds `text` in pieces of `size` characters; the drawn HTML after each piece, as the page keeps it. */
  function stream(text: string, size: number): { drawn: string[] } {
    const renderer = new MarkdownStream();
    const draw = drawing();
    const drawn: string[] = [];
    for (let end = size; end < text.length + size; end += size) {
      drawn.push(draw(renderer.update(text.slice(0, end))));
    }
    return { drawn };
  }

  const ANSWERS: [string, string][] = [
    ["paragraphs and a list", "First **bold** line\nnext line\n\n- one\n- two\n\n  still two\n\nAfter the list."],
    ["a heading mark that turns into text", "Intro line\n#tag is not a heading\n\n# Heading\n\nText."],
    ["a rule that turns into emphasis", "Intro\n***bold*** after\n\n***\n\nEnd."],
    ["a fenced code block", "Look:\n\n```lua\nprint(1)\n\nprint(2)\n```\n\nDone -- really..."],
    ["a table", "Gold:\n\n| Character | Gold |\n|---|---:|\n| Doran | 41g |\n| Kesh | 231g |\n\nTotal below."],
    ["a quote and an ordered list", "> quoted\nlazy line\n\n1. first\n2. second\n\n3. third\n\n\"Quotes\" and (c)."],
    ["a link defined before its use", "[site]: https://example.com\n\nSee [the site][site].\n\nAnd more."],
    ["line breaks of every kind", "one\r\ntwo\rthree\n\nfour"],
    ["a long table", `Gold:\n\n| Who | Gold |\n|:--|--:|\n${"| Doran | **41g** |\n| Kesh \\| Tor | 2 | 3 |\n|\n".repeat(3)}\nAfter.`],
    ["a table ended by a list", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n- item\n- next\n"],
    ["a tight list", "- one *a*\n- two\n  more\n- three\n\n- four\n\nText."],
    ["numbered items with blank lines", "1. first\n\n2. second\n\n3. third\n\n   still third\n4) other list\n"],
    ["lists that change their marker", "* a\n* b\n+ c\n+ d\n1. e\n2. f\n"],
    ["a list with a nested list and code", "- a\n  - b\n  - c\n- d\n\n      code\n- e\n"],
    ["a long fence", "```lua\nlocal a = 1 -- <b>\n\nprint(a)\n``\n~~~\n```\nafter\n"],
    ["an indented fence never closed", "  ~~~\n  one\n two\nthree\n"],
    ["indented code with blank lines", "Code:\n\n    local a = 1 -- <b>\n\n      print(a)\n  \n\tb()\n\n  after\n"],
    ["a quote of blocks", "> # Gold\n> Doran has **41g**\nlazy \"line\"\n>\n> - one\n> - two\n>\n>     code\n> ```\n> fence\n> ```\n> > deeper\n\nAfter."],
    ["a quote ended by a lazy-looking line", "> one\n>\n> two\n---\n> three\n> ***\n# four\n"],
    ["quoted lines", "> Doran has **41g**\n> in his \"bags\"\nlazy *line\n> still* quoted\n> > deeper\n> back\n\nAfter."],
    ["quoted lines that turn into blocks", "> one\n> two\n> three\n>\n> - four\n> five\n> six\n---\n"],
    ["a quote with a definition", "> [site]: https://example.com\n>\n> See [site].\n>\n> [site] again\n\n[site]"],
    ["a definition after the blocks that use it", "See [site] and [the site][Site].\n\n- [site]\n\n[site]: https://example.com\n\nAfter [site]."],
    ["definitions right after long blocks", "    code\n[a]: https://a.example\n===\n\n```\nx\n```\n[b]: https://b.example\n# [a] [b]\n"],
    ["a definition in a quote after its use", "> see [q]\n>\n> [q]: https://example.com\n\n[q]"],
  ];

  // Whatever the pieces, each step draws what the whole text so far renders to.
  it.each(ANSWERS)("draws %s exactly as a full render, piece by piece", (_, text) => {
    for (const size of [1, 3, 8]) {
      const { drawn } = stream(text, size);
      drawn.forEach((html, i) => {
        const sofar = text.slice(0, Math.min(text.length, (i + 1) * size));
        expect(html, `${size}-character pieces, after ${JSON.stringify(sofar)}`).toBe(renderMarkdown(sofar));
      });
    }
  });

  it("renders a finished block once: what it parses stays near the open block's size", () => {
    const renderer = new MarkdownStream();
    const block = "A paragraph of an answer, with **some** words in it.\n\n";
    const parse = vi.spyOn(MarkdownIt.prototype, "parse");
    let text = "";
    for (let i = 0; i < 200; i += 1) {
      text += block;
      renderer.update(text);
    }
    const longest = Math.max(...parse.mock.calls.map(([source]) => String(source).length));
    expect(longest).toBeLessThanOrEqual(2 * block.length);
  });

  // Hostile and ordinary pieces of Markdown, joined at random: whatever the
  // answer and however it is cut, each step draws what a full render draws.
  it("draws random answers exactly as a full render, piece by piece", () => {
    const bits = [
      "word ", "Doran ", "*", "**", "_", "~~", "`", "```", "```lua\n", "~~~\n", "[", "]", "](", "](https://example.com)",
      "[site]", "\"", "'", "it's ", "(c) ", "... ", "-- ", "\\", "\n", "\n", "\n", "\n\n", "  ", "\t", "    ",
      "- ", "* ", "+ ", "1. ", "2) ", "> ", "# ", "---", "===", "| a | b |\n|---|--:|\n", "| ", " |", "|\n",
      "https://x.example/a_b ", "<b>", "&amp; ", "![p](q)", "\\\n", "a|b ",
      "\n> ", "\n> ", "\n>\n", "> > ", "\n    ", "\n    ", "\n\n    ", "[site]: https://example.com\n",
    ];
    let seed = 7;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    for (let round = 0; round < 400; round += 1) {
      let text = "";
      while (text.length < 160) text += bits[random(bits.length)];
      const renderer = new MarkdownStream();
      const draw = drawing();
      for (let end = 0; end < text.length; ) {
        end = Math.min(text.length, end + 1 + random(9));
        const sofar = text.slice(0, end);
        expect(draw(renderer.update(sofar)), JSON.stringify(sofar)).toBe(renderMarkdown(sofar));
      }
    }
  });

  /**
   * Runs of one kind of line (table rows, items, quoted lines, code, lazy
   * lines, definitions...) with strays among them, so that blocks end,
   * change shape or take a definition right where a chunk or a window
   * begins; CR LF now and then. `seed` picks them.
   */
  function lineMixes(seed: number, count: number, length: number, lines = LINE_KINDS): string[] {
    const random = randomOf(seed);
    return Array.from({ length: count }, () => {
      let text = "";
      while (text.length < length) {
        const line = lines[random(lines.length)];
        const n = 1 + random(8);
        for (let i = 0; i < n; i += 1) text += random(5) === 0 ? lines[random(lines.length)] : line.replace(/\d/, String(i));
      }
      return random(4) === 0 ? text.replace(/\n/g, "\r\n") : text;
    });
  }
  const LINE_KINDS = [
    "| a | b |\n", "|---|:-:|\n", "| 1 | 2 |\n", "| 1 |\n", "| 1 | 2 | 3 |\n", "| x \\| y | z |\n", "a | b\n", "plain line\n",
    "\n", "- item\n", "- item *a\n", "  - nested\n", "    - deeper\n", "1. one\n", "2. two\n", "  continued\n", "lazy\n",
    "> quote\n", "> - q item\n", "> > deep\n", ">\n", "> ```\n", ">     code\n", "```\n", "~~~\n", "    code\n", "\tcode\n",
    "[d]: https://example.com\n", "> [d]: https://example.com\n", "see [d] now\n", "# head\n", "---\n", "***\n", "text **b\n",
    "b** done\n", "`code\n", "span`\n", '"q\n', 'q"\n', "line  \n", "back\\\n", "  \n", "<b>x</b>\n", "===\n", "* star\n", "3) paren\n",
  ];

  /** Streams `text` in pieces of up to `small` or `large` characters, at random: each step draws a full render. */
  function streamsExactly(text: string, random: (n: number) => number, small: number, large: number): void {
    const renderer = new MarkdownStream();
    const draw = drawing();
    for (let end = 0; end < text.length; ) {
      end = Math.min(text.length, end + 1 + random(random(2) ? small : large));
      const sofar = text.slice(0, end);
      expect(draw(renderer.update(sofar)), JSON.stringify(sofar)).toBe(renderMarkdown(sofar));
    }
  }

  it("draws random mixes of lines exactly as a full render, piece by piece", () => {
    const random = randomOf(3);
    for (const text of lineMixes(3, 400, 300)) streamsExactly(text, random, 3, 14);
  }, 60_000);

  /**
   * An answer of one shape (`line` after `head`, to some 360 characters)
   * with, one time in `odds`, a stray line after one of its lines, behind
   * that line's own marks (a quote's, an item's indent) or not; CR LF one
   * time in four.
   */
  function withStrays(head: string, line: (i: number) => string, strays: string[], random: (n: number) => number, odds: number) {
    let text = head;
    for (let i = 0; text.length < 360; i += 1) {
      text += line(i);
      if (random(odds) === 0) {
        const mark = random(2) === 0 ? "" : line(i).replace(/[^> ][^]*$/, "");
        text += mark + strays[random(strays.length)];
      }
    }
    return random(4) === 0 ? text.replace(/\n/g, "\r\n") : text;
  }

  // Long blocks that are all a quote's last block or a list's open item
  // holds, with hostile lines among theirs (inside the quote or item, or
  // not), cut at random: each step draws what a full render draws.
  it("draws random long blocks in quotes and items exactly as a full render, piece by piece", () => {
    const strays = [
      "\n", "  \n", ">\n", "- next\n", "* other\n", "1. next\n", "  - nested\n", "```\n", "~~~\n", "    code\n", "===\n",
      "---\n", "| a | b |\n", "|---|---|\n", "[d]: https://example.com\n", "see [d]\n", "text **b\n", "`span\n", '"q\n',
      "lazy\n", "> > deep\n", "back\\\n", "line  \n", "# head\n", "<b>x</b>\n", "\tcode\n",
    ];
    const random = randomOf(13);
    const nested = SHAPES.slice(SHAPES.findIndex(([name]) => name === "a quote ending in a long paragraph"));
    for (let round = 0; round < 20 * nested.length; round += 1) {
      const [, head, line] = nested[round % nested.length];
      streamsExactly(withStrays(head, line, strays, random, 8), random, 4, 16);
    }
  }, 60_000);

  /**
   * Cells as wide as their text, as the page has no layout here: a long
   * table's rows that set its widths change as rows come (the open one
   * among them), and its ghost rows with them.
   */
  function widthsByText() {
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      return { width: (this.textContent ?? "").length } as DOMRect;
    });
  }
  afterEach(async () => {
    vi.restoreAllMocks();
    // The test runner's own messages come through between these long tests.
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  /**
   * What the page shows as HTML: the streaming parts and a long block's
   * chunks taken away (a table of a long table's rows joins the body of the
   * table before it, the lines of a code block's chunk join its code
   * element), with the ghost rows of a table, and nothing else.
   */
  function shown(box: Element): string {
    const copy = box.cloneNode(true) as Element;
    for (const ghost of Array.from(copy.querySelectorAll("table > * > tr.ov-md-ghost"))) ghost.remove();
    // Last first: a code block's chunks go before its code element in turn.
    for (const chunk of Array.from(copy.getElementsByClassName(CHUNK_CLASS)).reverse()) {
      if (chunk.tagName === "TABLE") {
        // Its first body held only ghosts.
        expect(chunk.children).toHaveLength(2);
        expect(chunk.firstElementChild!.childNodes).toHaveLength(0);
        chunk.previousElementSibling!.lastElementChild!.append(...chunk.lastElementChild!.childNodes);
      } else if (chunk.parentElement!.tagName === "PRE") {
        const own = chunk.parentElement!.lastElementChild!;
        expect(chunk.children).toHaveLength(1);
        expect(chunk.firstElementChild!.outerHTML.replace(/>[^]*</, "><")).toBe((own.cloneNode(false) as Element).outerHTML);
        own.prepend(...chunk.firstElementChild!.childNodes);
      } else chunk.replaceWith(...chunk.childNodes);
      chunk.remove();
    }
    return Array.from(copy.children, (part) => part.innerHTML).join("");
  }

  /**
   * Every ghost row of a split table is a copy of a row it shows now
   * (none stale from before a row was drawn again), and they set each
   * column as wide as the widest row shown there (cells as wide as their
   * text, as `widthsByText` measures them).
   */
  function ghostsCurrent(box: Element): void {
    const rows = Array.from(box.querySelectorAll("tr:not(.ov-md-ghost)"), (row) => row.outerHTML);
    for (const ghost of Array.from(box.querySelectorAll("tr.ov-md-ghost"))) {
      const copy = ghost.cloneNode(true) as Element;
      copy.classList.remove("ov-md-ghost");
      copy.removeAttribute("class");
      expect(rows, "a ghost row of a row shown").toContain(copy.outerHTML);
    }
    const widest = (list: Element[]) =>
      list.reduce<number[]>((most, row) => {
        Array.from(row.children, (cell, i) => (most[i] = Math.max(most[i] ?? 0, (cell.textContent ?? "").length)));
        return most;
      }, []);
    for (const first of Array.from(box.querySelectorAll(`table:not(.${CHUNK_CLASS})`))) {
      const tables = [first];
      while (tables.at(-1)!.nextElementSibling?.matches(`table.${CHUNK_CLASS}`)) tables.push(tables.at(-1)!.nextElementSibling!);
      if (tables.length === 1) continue;
      const all = tables.flatMap((table) => Array.from(table.querySelectorAll(":scope > * > tr")));
      const ghosts = Array.from(first.querySelectorAll(":scope > * > tr.ov-md-ghost"));
      const shownRows = all.filter((row) => !row.matches(".ov-md-ghost"));
      expect(widest(ghosts), "the ghost rows set the columns' widths").toEqual(widest(shownRows));
    }
  }

  // The page's drawing: the same document as a full render, node for node.
  it("draws in the page what a full render draws, piece by piece", () => {
    widthsByText();
    const box = document.createElement("div");
    const full = document.createElement("div");
    // Small chunks: their rows, items, blocks and lines fill several.
    const drawing = new AnswerDrawing(box, 3);
    const long = SHAPES.map(([, head, line]) => head + Array.from({ length: 9 }, (_, i) => line(i)).join(""));
    const mixed = SHAPES.map(([, head, line]) => head + Array.from({ length: 4 }, (_, i) => line(i)).join(""));
    for (const text of [...ANSWERS.map(([, answer]) => answer), ...long, mixed.join("\n")]) {
      for (let end = 4; end < text.length + 4; end += 4) {
        const sofar = text.slice(0, end);
        drawing.draw(sofar);
        full.innerHTML = renderMarkdown(sofar);
        expect(shown(box), JSON.stringify(sofar)).toBe(full.innerHTML);
      }
      if (long.includes(text)) {
        expect(box.querySelectorAll(`.${CHUNK_CLASS}`).length, text).toBeGreaterThan(1);
      }
      drawing.finish(text);
      full.innerHTML = renderMarkdown(text);
      expect(box.innerHTML).toBe(full.innerHTML);
    }
  }, 60_000);

  /** Draws `text` in pieces of up to `most` characters, at random: the page shows a full render at every step. */
  function drawsExactly(drawing: AnswerDrawing, box: Element, text: string, random: (n: number) => number, most: number) {
    const full = document.createElement("div");
    for (let end = 0; end < text.length; ) {
      end = Math.min(text.length, end + 1 + random(most));
      const sofar = text.slice(0, end);
      drawing.draw(sofar);
      full.innerHTML = renderMarkdown(sofar);
      expect(shown(box), JSON.stringify(sofar)).toBe(full.innerHTML);
    }
  }

  // Long blocks of random lines with hostile bits in them, cut at random:
  // the page shows a full render at every step, across chunks.
  it("draws random long blocks in the page exactly as a full render", () => {
    widthsByText();
    const bits = ["*", "**", "`", "[", "](", "\"", "\\", "<b>", "|", "\n", "\n\n", "    ", "> ", "- ", "1. ", "```\n", "  \n"];
    let seed = 11;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const box = document.createElement("div");
    const drawing = new AnswerDrawing(box, 2);
    for (let round = 0; round < 2 * SHAPES.length; round += 1) {
      const [, head, line] = SHAPES[round % SHAPES.length];
      let text = head;
      for (let i = 0; text.length < 500; i += 1) {
        text += line(i);
        if (random(12) === 0) text = text.slice(0, -1) + bits[random(bits.length)] + "\n";
      }
      drawsExactly(drawing, box, text, random, 12);
      drawing.finish(text);
    }
  }, 60_000);

  // The same in the page, in chunks of one to three, with answers replaced
  // midway now and then; the finished answer is then drawn whole.
  it("draws random mixes of lines in the page exactly as a full render", () => {
    drawsMixesInPage(lineMixes(5, 80, 250), randomOf(5));
  }, 60_000);

  /** Draws `texts` in the page as the test above says; `check` looks at the page after each step too. */
  function drawsMixesInPage(texts: string[], random: (n: number) => number, check = (_: Element) => {}): void {
    widthsByText();
    const box = document.createElement("div");
    const full = document.createElement("div");
    texts.forEach((text, round) => {
      const drawing = new AnswerDrawing(box, 1 + random(3));
      const other = texts[(round + 1) % texts.length];
      for (let end = 0; end < text.length; ) {
        end = Math.min(text.length, end + 1 + random(10));
        // Another answer for a while, then this one again: each a restart.
        const sofar = random(40) === 0 ? other.slice(0, end) : text.slice(0, end);
        drawing.draw(sofar);
        full.innerHTML = renderMarkdown(sofar);
        expect(shown(box), JSON.stringify(sofar)).toBe(full.innerHTML);
        check(box);
      }
      drawing.finish(text);
      full.innerHTML = renderMarkdown(text);
      expect(box.innerHTML).toBe(full.innerHTML);
    });
  }

  /** Long answers of one block each, as providers write them. */
  const SHAPES: [string, string, (i: number) => string][] = [
    ["a table", "| Character | Gold |\n|:---|---:|\n", (i) => `| Doran ${i} | **${i}g** 7s |\n`],
    ["a list", "", (i) => `- Sell the *grey* items ${i} first\n`],
    ["numbered items with blank lines", "", (i) => `${i + 1}. Bank the **Tigerseye** ${i}\n\n`],
    ["lines", "", (i) => `Doran has **${i}g** in his "bags" -- sell it...\n`],
    ["code", "```lua\n", (i) => `print("gold", ${i}) -- <b>\n`],
    ["indented code", "", (i) => `    print("gold", ${i}) -- <b>\n${i % 5 === 0 ? "\n" : ""}`],
    ["quoted lines", "", (i) => `> Doran has **${i}g** in his "bags" -- sell it...\n${i % 3 === 0 ? "and a lazy line\n" : ""}`],
    ["a quote of blocks", "", (i) => `> Doran has **${i}g** in his bags\nand "more" -- later\n>\n${i % 7 === 0 ? "> - a list\n>\n" : ""}`],
    // A long block that is all the last block of a quote, or the open item of a list, holds.
    ["a quote ending in a long paragraph", "> # Gold\n>\n", (i) => `> Doran has **${i}g** in his "bags"\n${i % 4 === 0 ? "a lazy line\n" : ""}`],
    ["an item holding a long paragraph", "- Sell\n- Keep\n", (i) => `  the *grey* item ${i} -- now\n`],
    ["a list's one item holding a long paragraph", "- Sell\n", (i) => `  the grey item ${i} now\n`],
    ["a quote holding only code", "> ```lua\n", (i) => `> print("gold", ${i}) -- <b>\n`],
    ["an item holding a long nested list", "- Bags\n", (i) => `  - grey *item* ${i}\n`],
    ["an item holding a long loose list", "- Keep\n- Bags\n  of gold\n", (i) => `  * grey item ${i}\n\n`],
    ["a loose numbered item holding a long paragraph", "1. Bank\n\n2. Keep\n", (i) => `   the **Tigerseye** ${i}\n`],
    ["code fenced inside a quote", "> Run:\n>\n> ```lua\n", (i) => `> print("gold", ${i}) -- <b>\n`],
    ["indented code inside a quote", "> Run:\n>\n", (i) => `>     print("gold", ${i}) -- <b>\n${i % 5 === 0 ? ">\n" : ""}`],
  ];

  /** The characters parsed for each of `count` 8-character pieces once `size` characters have come. */
  function parsedPerPiece(head: string, line: (i: number) => string, size: number, count = 16): number[] {
    let text = head;
    for (let i = 0; text.length < size + count * 8 + 100; i += 1) text += line(i);
    const renderer = new MarkdownStream();
    for (let end = 4096; end < size; end += 4096) renderer.update(text.slice(0, end));
    // A few pieces first: a block nested in others is read whole once for each of them.
    for (let end = size - 32; end <= size; end += 8) renderer.update(text.slice(0, end));
    const parse = vi.spyOn(MarkdownIt.prototype, "parse");
    const costs: number[] = [];
    for (let i = 1; i <= count; i += 1) {
      parse.mockClear();
      renderer.update(text.slice(0, size + i * 8));
      costs.push(parse.mock.calls.reduce((sum, [source]) => sum + String(source).length, 0));
    }
    parse.mockRestore();
    return costs;
  }

  // The work a piece costs follows the row, item or line being written, not the answer.
  /** The most a piece of `line`s after `head` parses at 5, 50 and 200 KB is about the same, and small. */
  function parsesFlat(head: string, line: (i: number) => string): void {
    const [small, middle, large] = [5_000, 50_000, 200_000].map((size) => Math.max(...parsedPerPiece(head, line, size)));
    expect(middle).toBeLessThanOrEqual(2 * small);
    expect(large).toBeLessThanOrEqual(2 * small);
    expect(small).toBeLessThan(1_000);
  }

  /**
   * Draws each of `shapes` (12 of its lines after its head) in the page in
   * pieces of up to 8 characters and chunks of 1 to 3: the page shows a
   * full render at every step, its finished parts across several chunks.
   */
  function drawsShapesInPage(shapes: [string, string, (i: number) => string][], random: (n: number) => number): void {
    widthsByText();
    const box = document.createElement("div");
    for (const [name, head, line] of shapes) {
      const drawing = new AnswerDrawing(box, 1 + random(3));
      const text = head + Array.from({ length: 12 }, (_, i) => line(i)).join("");
      drawsExactly(drawing, box, text, random, 8);
      expect(box.querySelectorAll(`.${CHUNK_CLASS}`).length, name).toBeGreaterThan(1);
      drawing.finish(text);
    }
  }

  /** Each shape with labels in its head and lines, defined after it: the page shows a full render at every step. */
  function drawsLateDefinitionsInPage(shapes: [string, string, (i: number) => string][]): void {
    widthsByText();
    const box = document.createElement("div");
    const full = document.createElement("div");
    const late = "\nAfter it.\n\n[d3]: https://example.com/3\n[d0]: https://example.com/0\n> [d2]: https://example.com/q\n\n[D1]: https://example.com/1\n";
    for (const [name, head, line] of shapes) {
      const drawing = new AnswerDrawing(box, 2);
      const lines = Array.from({ length: 9 }, (_, i) => line(i).replace("\n", ` [d${i % 4}]\n`)).join("");
      const text = head.replace(/\n/g, " [d1]\n") + lines + late;
      for (let end = 3; end < text.length + 3; end += 3) {
        const sofar = text.slice(0, end);
        drawing.draw(sofar);
        full.innerHTML = renderMarkdown(sofar);
        expect(shown(box), `${name}: ${JSON.stringify(sofar)}`).toBe(full.innerHTML);
        ghostsCurrent(box);
      }
      drawing.finish(text);
    }
  }

  it.each(SHAPES)("parses about as much per piece of %s at 5, 50 and 200 KB", (_, head, line) => parsesFlat(head, line));

  // Long blocks deeper in a list's open item or a quote's last block: code
  // fenced in an item, a numbered list after an item's paragraph, an item's
  // last block after blocks of its own, a quote's last list or table.
  describe("long blocks after others in an item or a quote", () => {
    const DEEPER: [string, string, (i: number) => string][] = [
      ["code fenced inside an item", "- Run:\n- ```lua\n", (i) => `  print("gold", ${i}) -- <b>\n${i % 5 === 0 ? "\n" : ""}`],
      ["code fenced inside a loose item", "1. Bank\n\n2. ```lua\n", (i) => `   print("gold", ${i}) -- <b>\n`],
      ["an item holding a long numbered list", "- Bags\n", (i) => `  ${i + 1}. grey *item* ${i}\n`],
      ["an item holding a numbered list after a blank line", "- Keep\n\n- Bags\n\n", (i) => `  ${i + 7}) grey item ${i}\n`],
      ["an item holding a paragraph then indented code", "- Run this:\n\n", (i) => `      print("gold", ${i}) -- <b>\n${i % 5 === 0 ? "\n" : ""}`],
      ["an item holding a paragraph then a fence", "- Run this:\n  ```lua\n", (i) => `  print("gold", ${i}) -- <b>\n`],
      ["an item holding two paragraphs then a long list", "- Bags\n\n  of *gold*\n\n", (i) => `  - grey *item* ${i}\n`],
      ["an item holding a paragraph then a long quote", "- Note:\n", (i) => `  > Doran has **${i}g** in his "bags"\n${i % 4 === 0 ? "a lazy line\n" : ""}`],
      ["an item holding a paragraph then a quote of blocks", "- Note:\n\n", (i) => `  > Doran has **${i}g**\n  >\n`],
      ["an item holding a paragraph then a long table", "- Gold:\n\n  | Who | Gold |\n  |---|--:|\n", (i) => `  | Doran ${i} | **${i}g** |\n`],
      ["an item holding a definition then a long list using it", "- See [bag]:\n\n  [bag]: https://example.com/bag\n\n", (i) => `  - grey [item ${i}][bag]\n`],
      ["a loose item holding a paragraph then a long paragraph", "1. Bank\n\n2. Keep\n\n", (i) => `   the **Tigerseye** ${i}\n`],
      ["an item holding one quote of lines", "- Sell\n- > Doran\n", (i) => `  > has **${i}g** in his "bags"\n`],
      ["a quote ending in a long list", "> # Bags\n>\n", (i) => `> - grey *item* ${i}\n`],
      ["a quote ending in a long numbered list", "> Bags:\n>\n", (i) => `> ${i + 1}. grey item ${i}\n`],
      ["a quote ending in a long table", "> Gold:\n>\n> | Who | Gold |\n> |---|--:|\n", (i) => `> | Doran ${i} | **${i}g** |\n`],
    ];

    it.each(DEEPER)("parses about as much per piece of %s at 5, 50 and 200 KB", (_, head, line) => parsesFlat(head, line));

    // Hostile lines among theirs (inside the item or quote, or not): numbers
    // of other widths, other marks, blank lines, lines that end or change the
    // block, the item or the list; CR LF now and then; pieces of 1 to 14
    // characters. Each step draws what a full render draws.
    it("draws them exactly as a full render, piece by piece, whatever comes among their lines", () => {
      const strays = [
        "\n", "  \n", ">\n", "  >\n", "- next\n", "* other\n", "1. next\n", "  1. one\n", "  12. twelve\n", "  100) wide\n",
        "  3.     code\n", "  7.\n", "  - nested\n", "    - deeper\n", "  ```\n", "```\n", "  ~~~\n", "      code\n", "    code\n",
        "  ===\n", "  ---\n", "  | a | b |\n", "  |---|---|\n", "| a |\n", "  [d]: https://example.com\n", "  see [d]\n",
        "  text **b\n", "  `span\n", '  "q\n', "lazy\n", "  > > deep\n", "  back\\\n", "  line  \n", "  # head\n", "\tcode\n",
        "> - q\n", "> 12. q\n", "> |---|\n",
      ];
      const random = randomOf(17);
      for (let round = 0; round < 24 * DEEPER.length; round += 1) {
        const [, head, line] = DEEPER[round % DEEPER.length];
        streamsExactly(withStrays(head, line, strays, random, 7), random, 3, 13);
      }
    }, 60_000);

    // Labels in their lines and in the blocks before them, defined after
    // them: the page shows a full render at every step.
    it("draws late definitions of labels in them in the page exactly", () => drawsLateDefinitionsInPage(DEEPER), 60_000);

    // The page: the same document as a full render at every step, across chunks.
    it("draws them in the page as a full render draws them", () => drawsShapesInPage(DEEPER, randomOf(19)), 60_000);
  });

  // Long blocks at any depth: in an item of a list in an item, in a quote in
  // a quote, as the only block of an item, and so on down.
  describe("long blocks nested at any depth", () => {
    const DEEPEST: [string, string, (i: number) => string][] = [
      ["a long list three levels deep", "- Bags\n  - Grey\n", (i) => `    - grey *item* ${i}\n`],
      ["a long list four levels deep", "- Bags\n  - Grey\n    - Cloth\n", (i) => `      - grey item ${i}\n`],
      ["a long numbered list three levels deep", "- Bags\n  1. Grey\n", (i) => `     ${i + 1}. grey item ${i}\n`],
      ["a long paragraph three levels deep", "- Bags\n  - Grey\n", (i) => `    the *grey* item ${i} -- now\n`],
      ["a long table in an item of a nested list", "- Gold\n  - Doran:\n\n    | Who | Gold |\n    |---|--:|\n", (i) => `    | Doran ${i} | **${i}g** |\n`],
      ["code fenced in an item of a nested list", "- Run\n  - this:\n    ```lua\n", (i) => `    print("gold", ${i}) -- <b>\n`],
      ["quoted lines in a quote", "", (i) => `> > Doran has **${i}g** in his "bags"\n${i % 4 === 0 ? "> lazy line\n" : ""}`],
      ["a quote of blocks in a quote", "> Note:\n>\n", (i) => `> > Doran has **${i}g**\n> >\n`],
      ["a long list in an item in a quote", "> - Bags\n", (i) => `>   - grey *item* ${i}\n`],
      ["an item holding only a list", "- 1. Sell\n", (i) => `  ${i + 2}. grey item ${i}\n`],
      ["an item holding only a quote of blocks", "- > Note:\n  >\n", (i) => `  > Doran has **${i}g**\n  >\n`],
      ["a loose list of items holding only lists", "- Keep\n\n- * Sell\n", (i) => `  * grey *item* ${i}\n`],
    ];

    it.each(DEEPEST)("parses about as much per piece of %s at 5, 50 and 200 KB", (_, head, line) => parsesFlat(head, line));

    it("draws late definitions of labels in them in the page exactly", () => drawsLateDefinitionsInPage(DEEPEST), 60_000);

    const STRAYS = [
      "\n", "  \n", "    \n", ">\n", "> >\n", "- next\n", "  - mid\n", "    - deep\n", "      - deeper\n", "        - deepest\n",
      "1. one\n", "    1. one\n", "     12. twelve\n", "    100) wide\n", "    ```\n", "```\n", "    ~~~\n", "        code\n",
      "          code\n", "    ===\n", "    ---\n", "    | a | b |\n", "    |---|---|\n", "| a |\n", "    [d]: https://example.com\n",
      "    see [d]\n", "    text **b\n", "    `span\n", '    "q\n', "lazy\n", "    > quote\n", "> > > deeper\n", ">   - q\n",
      "> > - q\n", "> > |---|\n", "    back\\\n", "    line  \n", "    # head\n", "\tcode\n", "\t\t- tab\n", "- 1. one\n",
      "- > q\n", "  * star\n", "  3) paren\n",
    ];

    /** An answer of `shape` that goes on, one time in two, as another from some line on: the nesting changes midway. */
    function shifting(random: (n: number) => number, round: number): string {
      const [, head, line] = DEEPEST[round % DEEPEST.length];
      const text = withStrays(head, line, STRAYS, random, 7);
      if (random(2) === 0) return text;
      const [, , other] = DEEPEST[random(DEEPEST.length)];
      const cut = text.lastIndexOf("\n", 120 + random(120)) + 1;
      return text.slice(0, cut) + withStrays("", other, STRAYS, random, 7).slice(0, 240);
    }

    // Hostile lines among theirs at every depth (behind their marks or not),
    // blocks and nestings that change midway, CR LF now and then, pieces of
    // 1 to 14 characters: each step draws what a full render draws.
    it("draws them exactly as a full render, piece by piece, whatever comes among their lines", () => {
      const random = randomOf(23);
      for (let round = 0; round < 30 * DEEPEST.length; round += 1) streamsExactly(shifting(random, round), random, 3, 13);
    }, 60_000);

    // The page: the same document as a full render at every step, across chunks.
    it("draws them in the page as a full render draws them", () => drawsShapesInPage(DEEPEST, randomOf(29)), 60_000);

    /**
     * Items whose depth wanders from 0 to 4 as they come, with lines of other
     * blocks among them (a paragraph going on, a table, a fence, indented
     * code, a quote, a lazy line, a blank line) and other marks; all in a
     * quote now and then, with CR LF one time in five.
     */
    function wandering(random: (n: number) => number): string {
      const quote = ["", "> ", "> > ", "  > "][random(4)];
      const marks = ["- ", "1. ", "* ", "10) "];
      let text = "";
      let depth = random(3);
      while (text.length < 400) {
        if (random(5) === 0) depth = Math.max(0, Math.min(4, depth + random(3) - 1));
        const indent = "  ".repeat(depth);
        const others = [
          "", `${indent}  goes on ${random(9)}`, `${indent}  | a | b |\n${indent}  |---|---|`, `${indent}  \`\`\``,
          `${indent}      code`, `${indent}  > q`, "lazy",
        ];
        const kind = random(14);
        const line = kind < others.length ? others[kind] : `${indent}${marks[random(2) === 0 ? 0 : random(marks.length)]}item *${random(99)}*`;
        text += line.split("\n").map((part) => `${quote}${part}\n`).join("");
      }
      return random(5) === 0 ? text.replace(/\n/g, "\r\n") : text;
    }

    it("draws items of wandering depth exactly as a full render, in the page too", () => {
      widthsByText();
      const random = randomOf(37);
      const box = document.createElement("div");
      for (let round = 0; round < 200; round += 1) {
        if (round % 10 === 0) drawsExactly(new AnswerDrawing(box, 1 + random(3)), box, wandering(random), random, 14);
        else streamsExactly(wandering(random), random, 3, 14);
      }
    }, 60_000);

    it("draws them in the page as a full render draws them when their nesting changes midway", () => {
      widthsByText();
      const box = document.createElement("div");
      const random = randomOf(31);
      for (let round = 0; round < 2 * DEEPEST.length; round += 1) {
        const drawing = new AnswerDrawing(box, 1 + random(3));
        const text = shifting(random, round);
        drawsExactly(drawing, box, text, random, 12);
        drawing.finish(text);
      }
    }, 60_000);
  });

  it("starts again when the text is replaced", () => {
    const renderer = new MarkdownStream();
    renderer.update("First\n\nSecond\n\nThird");
    const step = renderer.update("Other");
    expect(step).toEqual({ restart: true, ops: [], open: "<p>Other</p>\n", after: "" });
  });

  // Shapes an attack on the nested reading found: one threw, the others
  // were read whole with every piece.
  describe("shapes found by attack", () => {
    it("draws an item's quote behind a tab exactly, piece by piece", () => {
      const text = "- 5\n\t>q\n- next\n\t> more";
      for (const size of [1, 3, 8]) {
        stream(text, size).drawn.forEach((html, i) => {
          const sofar = text.slice(0, Math.min(text.length, (i + 1) * size));
          expect(html, JSON.stringify(sofar)).toBe(renderMarkdown(sofar));
        });
      }
    });

    const FOUND: [string, string, (i: number) => string][] = [
      // A list whose items hold no paragraph: its tightness was not known.
      ["a list's one item holding only fenced code", "- ```lua\n", (i) => `  print("gold", ${i}) -- <b>\n`],
      // Numbers that cannot be written as "1" in the same room, or a tab after them.
      ["an item holding a numbered list past 9999", "- Bags\n  1. first\n", (i) => `  ${10_000 + i}. grey *item* ${i}\n`],
      ["an item holding a numbered list with a tab after its numbers", "- Bags\n", (i) => `  ${i + 1}.\tgrey *item* ${i}\n`],
      // A paragraph after a heading: behind a paragraph standing for the item's blocks it would join it.
      ["a loose item's heading, then a long paragraph", "- Keep\n\n- # Bags\n", (i) => `  the words ${i}\n`],
      // Three levels down.
      ["a quote's list whose item holds a long list", "> - Keep\n> - Bags\n", (i) => `>   - grey *item* ${i}\n`],
      ["a quote's list whose item holds a long table", "> - Keep\n> - Gold:\n>\n>   | Who | Gold |\n>   |---|--:|\n", (i) => `>   | Doran ${i} | **${i}g** |\n`],
      ["an item's quote holding a long table", "- Keep\n- Gold:\n  > | Who | Gold |\n  > |---|--:|\n", (i) => `  > | Doran ${i} | **${i}g** |\n`],
      ["an item's quote of blocks on its mark's line", "- Keep\n- > Bags\n", (i) => `  > - grey *item* ${i}\n`],
    ];

    it.each(FOUND)("parses about as much per piece of %s at 5, 50 and 200 KB", (_, head, line) => parsesFlat(head, line));

    // Links in an item's blocks before its long list: what stands for them
    // in the window keeps their definitions, not their text.
    it("parses about as much per piece of a long list after an item's long lead holding links, however long the lead", () => {
      const [small, middle, large] = [5_000, 50_000, 200_000].map((size) => {
        const lead = `- See [the guide][g]:\n${"  more [words](https://example.com/w) of the lead\n".repeat(Math.ceil(size / 48))}\n  [g]: https://example.com/g\n`;
        return Math.max(...parsedPerPiece(lead, (i) => `  - grey [item ${i}][g]\n`, lead.length + 2_000));
      });
      expect(middle).toBeLessThanOrEqual(2 * small);
      expect(large).toBeLessThanOrEqual(2 * small);
    });

    it("draws a long list after an item's lead holding its definitions exactly, piece by piece", () => {
      const random = randomOf(37);
      for (const blank of ["", "\n"]) {
        const lead = `- See [the guide][g]:\n  more [words](https://example.com/w)\n${blank}  [g]: https://example.com/g\n${blank}`;
        const text = lead + Array.from({ length: 30 }, (_, i) => `  - grey [item ${i}][g] and [h]\n`).join("") + "\n[h]: /h\n";
        for (let round = 0; round < 6; round += 1) streamsExactly(text, random, 3, 13);
      }
    });
    it("draws them in the page as a full render draws them", () => drawsShapesInPage(FOUND, randomOf(31)), 60_000);
  });

  describe("a label used early and defined late", () => {
    // Labels used in every kind of part drawn for good: a paragraph, a
    // table row, a list item, a quote's block, a paragraph drawn a line at
    // a time (alone, in a quote and in an item), an item's list, headings;
    // written in other cases and spacing than their definitions.
    const USES = [
      "Gold from [D1] and [the bank][d2].\n\n",
      "| Who | From |\n|---|---|\n| Doran | [d3] |\n| Kesh | [ D4 ] |\n\n",
      "- Sell [d5]\n- Keep [D6][]\n\n",
      "> # Bank [d7]\n>\n> More [d8]\n\n",
      "Lines \"of\" [d9]\nand *more* [d10]\nand ![a map][d1]\nand more\nand more\nand more\n\n",
      "> quoted [d2]\n> lines [d3] 'here'\n\n",
      "- Bags\n  - grey [d4]\n  - green [d5]\n\n",
    ];
    const filler = (i: number) =>
      ["Doran has **41g** in his bags.\n\n", "- Sell the grey items\n- Keep the potions\n\n", "| a | b |\n|---|---|\n| 1 | 2 |\n\n"][i % 3];
    const DEFINITIONS = Array.from(
      { length: 10 },
      (_, i) => `[d${i + 1}]: https://example.com/sources/${i + 1} "Source ${i + 1}"\n`,
    ).join("");
    const answer = (size: number) => {
      let text = USES.join("");
      for (let i = 0; text.length < size; i += 1) text += filler(i);
      return `${text}Sources:\n\n${DEFINITIONS}`;
    };

    /** For each 8-character piece of the definitions: characters parsed (block and inline) and nodes of the page replaced. */
    function workPerPiece(size: number): { parsed: number[]; nodes: number[]; restarts: number } {
      const text = answer(size);
      const box = document.createElement("div");
      const drawing = new AnswerDrawing(box);
      const from = text.length - DEFINITIONS.length;
      // The parts using labels as they stream, drawn a row, item or line at a time; the rest in large pieces.
      const uses = USES.join("").length;
      for (let end = 8; end < uses; end += 8) drawing.draw(text.slice(0, end));
      for (let end = uses; end < from; end += 4096) drawing.draw(text.slice(0, end));
      drawing.draw(text.slice(0, from));
      const parse = vi.spyOn(MarkdownIt.prototype, "parse");
      const inline = vi.spyOn(Object.getPrototypeOf(new MarkdownIt().inline), "parse");
      const update = vi.spyOn(MarkdownStream.prototype, "update");
      const observer = new MutationObserver(() => {});
      observer.observe(box, { childList: true, subtree: true, characterData: true });
      const work = { parsed: [] as number[], nodes: [] as number[], restarts: 0 };
      for (let end = from + 8; end < text.length + 8; end += 8) {
        parse.mockClear();
        inline.mockClear();
        drawing.draw(text.slice(0, end));
        const sources = [...parse.mock.calls, ...inline.mock.calls].map(([source]) => String(source).length);
        work.parsed.push(sources.reduce((sum, n) => sum + n, 0));
        work.nodes.push(observer.takeRecords().reduce((sum, r) => sum + r.addedNodes.length + r.removedNodes.length, 0));
        if ((update.mock.results.at(-1)!.value as StreamStep).restart) work.restarts += 1;
      }
      observer.disconnect();
      vi.restoreAllMocks();
      const full = document.createElement("div");
      full.innerHTML = renderMarkdown(text);
      expect(box.querySelectorAll("a[href^='https://example.com/sources/']").length).toBe(full.querySelectorAll("a").length);
      return work;
    }

    // Each piece of a definition draws again the parts that use its label,
    // in place: what it costs follows them, not the answer before it.
    it("costs as much per piece at 5, 50 and 200 KB, drawing again only the parts that use the label", () => {
      widthsByText();
      const [small, middle, large] = [5_000, 50_000, 200_000].map(workPerPiece);
      for (const work of [small, middle, large]) expect(work.restarts).toBe(0);
      const most = (list: number[]) => Math.max(...list);
      expect(most(middle.parsed)).toBeLessThanOrEqual(2 * most(small.parsed));
      expect(most(large.parsed)).toBeLessThanOrEqual(2 * most(small.parsed));
      expect(most(large.parsed)).toBeLessThan(2_000);
      expect(most(large.nodes)).toBeLessThanOrEqual(2 * most(small.nodes));
      expect(most(large.nodes)).toBeLessThan(200);
    });

    // A paragraph drawn a line at a time is parsed again whole; where the
    // new link runs across a drawn line's end, or takes emphasis or quotes
    // apart from their pairs there, it is all drawn again.
    it.each([
      ["a label across a drawn line's end", "Lines one\nsee [x] [a\nb] here\nthree\nfour\nfive\n\n[A  B]: https://example.com\n"],
      ["a label from a drawn line into the open one", "- [e]: https://example.com/e\n[d\ne] across\n\n[d e]: https://example.com\n"],
      ["a definition in quoted lines, for what comes after", "- Bags [d]\n  - grey\n---\n> quote [d]\n>\n> [d]: https://example.com\n[e]: /e\n- item [d]\n"],
      ["a label across a drawn line's end, used again", "Lines one\nsee [x] [a\nb] here [a b]\nthree\nfour\nfive\n\n[A  B]: https://example.com\n"],
      ["emphasis taken apart by the link", "Lines *x [d*] y\nz* two [d*]\nthree\nfour\nfive\n\n[d*]: https://example.com\n"],
      ["quotes taken apart by the link", 'Lines "x [d"] y\nz" two [d"]\nthree\nfour\nfive\n\n[d"]: https://example.com\n'],
      ["a label in a line of its own", "Lines one\n[d] it's \"two\"\nthree\nfour\nfive\n\n[d]: https://example.com\n"],
      ["quoted lines", "> see [d]\n> two\n> three\n> four\n\n[d]: https://example.com\n"],
      ["an item's lines", "- Bags\n- see [d]\n  two\n  three\n  four\n\n[d]: https://example.com\n"],
      ["a definition still being written after the open part", "see [d]\n\nmore [d]\n[d]: https://example.com/a\n"],
      ["duplicate definitions, the first winning", "see [d]\n\n---\n[D]: https://example.com/first\n[d]: https://example.com/second\n"],
      ["an item's text above its long list", `- Keep\n- Bags [d]\n${"  - grey item\n".repeat(6)}  - [d]: https://example.com\n  - more\n`],
      ["a table's head", `| Who | [d] |\n|---|---|\n${"| Doran | 1 |\n".repeat(6)}\nAfter.\n\n[d]: https://example.com\n`],
      ["a table's widest row using a label", "| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| wide [d] row | 5 |\n| 6 | 7 |\n\nAfter.\n\n[d]: https://example.com/a\n"],
      ["definitions in a quote and an item", "see [d] and [e]\n\n---\n> [d]: https://example.com/q\n\n- [e]: https://example.com/i\n"],
    ])("draws %s exactly as a full render, piece by piece", (_, text) => {
      widthsByText();
      const box = document.createElement("div");
      const full = document.createElement("div");
      for (const size of [1, 2, 3, 5, 8]) {
        const { drawn } = stream(text, size);
        const drawing = new AnswerDrawing(box, 1);
        drawn.forEach((html, i) => {
          const sofar = text.slice(0, Math.min(text.length, (i + 1) * size));
          expect(html, `${size}-character pieces, after ${JSON.stringify(sofar)}`).toBe(renderMarkdown(sofar));
          drawing.draw(sofar);
          full.innerHTML = html;
          expect(shown(box), JSON.stringify(sofar)).toBe(full.innerHTML);
          ghostsCurrent(box);
        });
      }
    });

    /** Lines using labels, defining them (again, in quotes and items) and breaking blocks, for random answers. */
    const LINES = [
      "see [d] now\n", "see [D]\n", "and [the site][ d ]\n", "![pic][e]\n", "[e][] too\n", "[d\ne] across\n", "it's \"[d]\" here\n",
      "*a [e* b]\n", "b*\n", "`[d]`\n", "| [d] | b |\n", "|---|---|\n", "| 1 | [e] |\n", "- item [d]\n", "  - nested [e]\n",
      "1. one [d]\n", "> quote [d]\n", "> > deep [e]\n", ">\n", "# head [d]\n", "\n", "\n", "\n", "plain line\n",
      "[d]: https://a.example\n", "[D]: https://b.example \"t\"\n", "[e]: /e\n", "> [d]: https://q.example\n",
      "- [e]: https://i.example\n", "[d e]: https://de.example\n", "    code [d]\n", "```\n", "---\n",
      "| [e] | h |\n|---|---|\n", "- Bags [d]\n  - grey\n", "- [d]\n\n  loose\n", "lazy [e]\n", "line  \n", "back\\\n",
    ];

    it("draws random answers with late definitions exactly as a full render, piece by piece", () => {
      const random = randomOf(23);
      for (const text of lineMixes(23, 300, 320, LINES)) streamsExactly(text, random, 3, 14);
    }, 60_000);

    it("draws random answers with late definitions in the page exactly as a full render", () => {
      drawsMixesInPage(lineMixes(29, 60, 300, LINES), randomOf(29), ghostsCurrent);
    }, 60_000);

    // Long blocks of each kind that use labels, their definitions written
    // after them, in chunks: the page shows a full render at every step.
    it("draws late definitions of labels in long blocks of every kind in the page exactly", () => {
      widthsByText();
      const box = document.createElement("div");
      const full = document.createElement("div");
      const drawing = new AnswerDrawing(box, 2);
      const late =
        "\nAfter it.\n\n[d3]: https://example.com/3\n[d0]: https://example.com/0\n[D1]: https://example.com/1\n" +
        "> [d2]: https://example.com/q\n\n[d1]: https://example.com/dup\n";
      for (const [, head, line] of SHAPES) {
        const text = head + Array.from({ length: 9 }, (_, i) => line(i).replace(/(\d+)g/, `[d$1]g`)).join("") + late;
        for (let end = 3; end < text.length + 3; end += 3) {
          const sofar = text.slice(0, end);
          drawing.draw(sofar);
          full.innerHTML = renderMarkdown(sofar);
          expect(shown(box), JSON.stringify(sofar)).toBe(full.innerHTML);
          ghostsCurrent(box);
        }
        drawing.finish(text);
      }
    }, 60_000);
  });
});
