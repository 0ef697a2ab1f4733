/**
 * The overlay's foot: the note, the compose field that grows with its text,
 * the screenshot switch, Ask (Stop while a question runs), and the line that
 * says which AI answers.
 */
import type { RefObject } from "preact";
import { useLayoutEffect } from "preact/hooks";
import { Glyph, commands, footerModelName, type ModelList } from "../../shared";
import type { Chat, ChatState } from "../ask";
import { asksOnEnter } from "../keys";

/** The tallest the compose field grows, in pixels; it scrolls beyond. */
export const FIELD_MAX_HEIGHT = 140;

function Meta({
  provider,
  kept,
  saved,
}: {
  provider: string;
  kept: ModelList | undefined;
  saved: string | undefined;
}) {
  if (provider === "chatgpt") {
    return (
      <p class="ov-meta">
        Using ChatGPT plan
        <button
          type="button"
          class="ov-link"
          onClick={() => commands.openUsage().catch(() => {})}
        >
          Manage usage <Glyph name="external" size={12} />
        </button>
      </p>
    );
  }
  return <p class="ov-meta">{`Using ${footerModelName(provider, kept, saved)}`}</p>;
}

export function Compose({
  chat,
  state,
  provider,
  kept,
  saved,
  field,
}: {
  chat: Chat;
  state: ChatState;
  /** The active provider; none while no AI is ready. */
  provider: string | undefined;
  kept: ModelList | undefined;
  saved: string | undefined;
  field: RefObject<HTMLTextAreaElement | null>;
}) {
  const ready = provider !== undefined;
  // The field fits its text, up to its highest.
  useLayoutEffect(() => {
    const element = field.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, FIELD_MAX_HEIGHT)}px`;
  }, [state.compose]);
  const ask = () => void chat.ask(chat.state.compose);
  return (
    <footer class="ov-foot">
      {state.note !== undefined && <p class="ov-note">{state.note}</p>}
      <div class="ov-compose">
        <textarea
          ref={field}
          rows={1}
          value={state.compose}
          placeholder={ready ? "Ask anything…" : "Choose an AI in Quillory to ask"}
          disabled={!ready}
          onInput={(event) => chat.setCompose(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (!asksOnEnter(event)) return;
            event.preventDefault();
            ask();
          }}
        />
        <button
          type="button"
          class={`ov-icon ov-shot-toggle${state.shotOn ? " is-on" : ""}`}
          title="Add your last screenshot"
          aria-label="Add your last screenshot"
          aria-pressed={state.shotOn}
          disabled={!ready || state.busy}
          onClick={() => chat.toggleShot()}
        >
          <Glyph name="picture" size={17} />
        </button>
        {state.busy ? (
          <button
            type="button"
            class="ov-send"
            title="Stop"
            aria-label="Stop"
            onClick={() => chat.stop()}
          >
            <Glyph name="stop" size={16} />
          </button>
        ) : (
          <button
            type="button"
            class="ov-send"
            title="Ask"
            aria-label="Ask"
            disabled={!ready || state.compose.trim() === ""}
            onClick={ask}
          >
            <Glyph name="arrow-up" size={16} />
          </button>
        )}
      </div>
      {ready && <Meta provider={provider} kept={kept} saved={saved} />}
    </footer>
  );
}
