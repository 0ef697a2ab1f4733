/**
 * The overlay's body: while the chat is empty, either the way to choose an
 * AI or the question to start with and a few suggestions; then the
 * messages, oldest first, scrolled to the newest whenever they change.
 */
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Glyph, commands, suggestQuestions, type CharacterSummary } from "../../shared";
import { ErrorNotice } from "../assistant";
import type { ChatMessage } from "../ask";
import { MarkdownStream, openAnswerLink, renderMarkdown } from "../markdown";

const SUGGESTIONS = 4;

const NO_CHARACTERS =
  "Quillory can't see your characters yet. Install the Talvon add-on, log in and type /reload. You can still ask about the game.";

function NoAi() {
  return (
    <div class="ov-empty">
      <h1>Choose an AI to start asking</h1>
      <p>ChatGPT, Claude, Gemini or another AI answers with your characters in mind.</p>
      <button
        type="button"
        class="ov-btn ov-btn-primary"
        onClick={() => commands.showMain().catch(() => {})}
      >
        Open Quillory
      </button>
    </div>
  );
}

function Start({
  selected,
  onAsk,
}: {
  selected: CharacterSummary | undefined;
  onAsk: (question: string) => void;
}) {
  const firstName = typeof selected?.name === "string" ? selected.name.split(" ")[0] : "";
  return (
    <div class="ov-empty">
      <h1>What do you want to know?</h1>
      <p>
        {selected
          ? `Ask about ${firstName}'s gold, bags, quests or gear, or anything about the game.`
          : NO_CHARACTERS}
      </p>
      <ul class="ov-suggest">
        {suggestQuestions(selected, SUGGESTIONS).map((question) => (
          <li key={question}>
            <button type="button" onClick={() => onAsk(question)}>
              {question}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** How many nodes a part of a streaming answer holds before the next part begins. */
const PART_NODES = 48;

/** Where a streaming answer is drawn: the part at its end, and the long block open in it. */
interface Drawn {
  renderer: MarkdownStream;
  /** The nodes of the last part that stay. */
  kept: number;
  /** The open long block: its element in the part, the element its rows go in, and how many of those stay. */
  block?: { top: Element; inner: Element; kept: number };
}

/**
 * An answer's text as Markdown; its links open in the browser, never in the
 * page. While it streams, each piece redraws only what is being written:
 * the open block at the end of the last part (finished blocks are kept in
 * parts, so the layout a piece causes stays small too), or in a long table,
 * list or code block the open row, item or line; the finished answer is
 * rendered whole once.
 */
function Markdown({ text, streaming }: { text: string; streaming: boolean }) {
  const element = useRef<HTMLDivElement>(null);
  const [drawn] = useState<Drawn>(() => ({ renderer: new MarkdownStream(), kept: 0 }));
  useLayoutEffect(() => {
    const box = element.current;
    if (!box) return;
    // The one place the page sets HTML: the renderer's output, which passes
    // none of the answer's own markup through.
    const add = (target: Element, html: string) => target.insertAdjacentHTML("beforeend", html);
    const trim = (target: Element, kept: number) => {
      while (target.childNodes.length > kept) target.lastChild!.remove();
    };
    const newPart = () => {
      const part = document.createElement("div");
      part.className = "ov-md-part";
      box.append(part);
      drawn.kept = 0;
      return part;
    };
    if (!streaming) {
      box.replaceChildren();
      add(box, renderMarkdown(text));
      drawn.renderer = new MarkdownStream();
      drawn.kept = 0;
      drawn.block = undefined;
      return;
    }
    const step = drawn.renderer.update(text);
    let part = box.lastElementChild;
    if (step.restart || part === null || !part.classList.contains("ov-md-part")) {
      box.replaceChildren();
      drawn.block = undefined;
      part = newPart();
    }
    if (drawn.block) trim(drawn.block.inner, drawn.block.kept);
    trim(part, drawn.kept);
    for (const op of step.ops) {
      if ("add" in op) {
        if (drawn.block) {
          add(drawn.block.inner, op.add);
          drawn.block.kept = drawn.block.inner.childNodes.length;
        } else {
          add(part, op.add);
          drawn.kept = part.childNodes.length;
          if (drawn.kept >= PART_NODES) part = newPart();
        }
      } else if ("enter" in op) {
        add(part, op.enter + op.leave);
        const top = part.lastElementChild!;
        let inner = top;
        for (let level = 1; level < op.depth; level += 1) inner = inner.lastElementChild!;
        drawn.block = { top, inner, kept: inner.childNodes.length };
        drawn.kept = part.childNodes.length;
      } else if ("close" in op) {
        drawn.block = undefined;
        if (drawn.kept >= PART_NODES) part = newPart();
      } else if (drawn.block) {
        const at = Array.prototype.indexOf.call(part.childNodes, drawn.block.top);
        trim(part, at);
        drawn.kept = at;
        drawn.block = undefined;
      }
    }
    if (drawn.block) {
      add(drawn.block.inner, step.open);
      add(part, step.after);
    } else {
      add(part, step.open);
    }
  }, [text, streaming, drawn]);
  return <div class="ov-md" ref={element} onClick={openAnswerLink} onAuxClick={openAnswerLink} />;
}

function Message({ message }: { message: ChatMessage }) {
  const assistant = message.role === "assistant";
  return (
    <div class={`ov-msg ${assistant ? "ov-assistant" : "ov-user"}`}>
      {message.image !== undefined && (
        <img class="ov-shot" src={message.image} alt="Your screenshot" />
      )}
      {message.activity.length > 0 && (
        <ul class="ov-activity">
          {message.activity.map((label, index) => (
            <li key={index}>
              <Glyph name="check" size={13} />
              <span>{label}</span>
            </li>
          ))}
        </ul>
      )}
      {!assistant ? (
        <p>{message.text}</p>
      ) : message.text !== "" ? (
        <Markdown text={message.text} streaming={message.status === "streaming"} />
      ) : message.status === "streaming" ? (
        <div class="ov-typing" role="img" aria-label="Thinking">
          <span />
          <span />
          <span />
        </div>
      ) : null}
      {message.status === "error" && message.error && (
        <ErrorNotice error={message.error} provider={message.provider} />
      )}
    </div>
  );
}

export function Conversation({
  messages,
  ready,
  selected,
  onAsk,
}: {
  messages: readonly ChatMessage[];
  /** Whether an AI is ready to answer. */
  ready: boolean;
  selected: CharacterSummary | undefined;
  onAsk: (question: string) => void;
}) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = body.current;
    element?.scrollTo?.({ top: element.scrollHeight, behavior: "smooth" });
  }, [messages]);
  return (
    // Focusable, so that the keyboard can scroll a long answer too.
    <div class="ov-body" ref={body} tabIndex={0} role="region" aria-label="Conversation">
      {messages.length > 0 ? (
        messages.map((message) => <Message key={message.id} message={message} />)
      ) : ready ? (
        <Start selected={selected} onAsk={onAsk} />
      ) : (
        <NoAi />
      )}
    </div>
  );
}
