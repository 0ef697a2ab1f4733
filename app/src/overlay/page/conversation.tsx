/**
 * The overlay's body: while the chat is empty, either the way to choose an
 * AI or the question to start with and a few suggestions; then the
 * messages, oldest first, scrolled to the newest whenever they change.
 */
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { Glyph, commands, suggestQuestions, type CharacterSummary } from "../../shared";
import { ErrorNotice } from "../assistant";
import type { ChatMessage } from "../ask";
import { AnswerDrawing, openAnswerLink } from "../markdown";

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

/**
 * An answer's text as Markdown; its links open in the browser, never in the
 * page. While it streams, each piece redraws only what is being written
 * (`AnswerDrawing`); the finished answer is rendered whole once.
 */
function Markdown({ text, streaming }: { text: string; streaming: boolean }) {
  const element = useRef<HTMLDivElement>(null);
  const drawing = useRef<AnswerDrawing | undefined>(undefined);
  useLayoutEffect(() => {
    const box = element.current;
    if (!box) return;
    if (drawing.current?.box !== box) drawing.current = new AnswerDrawing(box);
    if (streaming) drawing.current.draw(text);
    else drawing.current.finish(text);
  }, [text, streaming]);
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
