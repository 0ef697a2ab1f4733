/**
 * The overlay page: the assistant's chat in the floating window. It keeps
 * the page's shared data and the chat, takes the question the shell holds
 * for it when it starts and each time the window is shown, and listens to
 * the window's keys and presses until it goes away.
 */
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import {
  Subscriptions,
  activeProvider,
  commands,
  logFailure,
  modelCache,
  usePageState,
  type ModelCache,
  type PageView,
  type PendingQuestion,
} from "../../shared";
import { Chat, charactersOf, selectedCharacter } from "../ask";
import { onDragPress } from "../drag";
import { hidesOnEscape } from "../keys";
import { Compose } from "./compose";
import { Conversation } from "./conversation";
import { Head } from "./head";

/** The chat of this page, drawn again after each of its changes. */
function useChat(page: PageView, models: ModelCache, focus: () => void): Chat {
  const latest = useRef(page);
  latest.current = page;
  const [chat] = useState(
    () => new Chat({ context: () => latest.current, models, focus }),
  );
  const [, redraw] = useState(0);
  useEffect(() => chat.subscribe(() => redraw((n) => n + 1)), [chat]);
  return chat;
}

/** Follows the active provider's model list, drawn again when another list is kept. */
function useModels(models: ModelCache, provider: string | undefined): void {
  const [, redraw] = useState(0);
  useEffect(() => models.subscribe(() => redraw((n) => n + 1)), [models]);
  useEffect(() => models.follow(provider), [models, provider]);
}

type Asked = PendingQuestion & { question: string };

/**
 * The page's start and end: the window's events, keys and presses, and the
 * question the shell holds. A question taken before the settings, the AI
 * status and the characters are known waits for them.
 */
function useLifecycle(page: PageView, chat: Chat, focus: () => void): void {
  const latest = useRef(page);
  latest.current = page;
  const known = page.settings !== undefined && page.ai !== undefined && page.chars !== undefined;
  const waiting = useRef<Asked | undefined>(undefined);
  const knownNow = useRef(known);
  knownNow.current = known;

  useEffect(() => {
    const take = () =>
      commands.takeQuestion().then(
        (pending) => {
          if (typeof pending?.question !== "string" || pending.question.trim() === "") return;
          const asked = { question: pending.question, character: pending.character };
          if (knownNow.current) void chat.ask(asked.question, asked.character);
          else waiting.current = asked;
        },
        (error: unknown) => logFailure("question", error),
      );
    const subscriptions = new Subscriptions();
    subscriptions.add("overlay-shown", () => {
      focus();
      void latest.current.refreshChars();
      void take();
    });
    const onKey = (event: KeyboardEvent) => {
      if (!hidesOnEscape(event)) return;
      event.preventDefault();
      commands.hideOverlay().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    document.addEventListener("mousedown", onDragPress);
    focus();
    void take();
    return () => {
      subscriptions.end();
      window.removeEventListener("keydown", onKey);
      document.removeEventListener("mousedown", onDragPress);
    };
  }, [chat, focus]);

  useEffect(() => {
    const asked = waiting.current;
    if (!known || !asked) return;
    waiting.current = undefined;
    void chat.ask(asked.question, asked.character);
  }, [known, chat]);
}

export function OverlayPage({ models = modelCache }: { models?: ModelCache }) {
  const page = usePageState();
  const field = useRef<HTMLTextAreaElement>(null);
  // The field takes the focus once the frame that may enable it is drawn.
  const focus = useCallback(() => {
    requestAnimationFrame(() => field.current?.focus());
  }, []);
  const chat = useChat(page, models, focus);
  const provider = activeProvider(page.ai);
  useModels(models, provider);
  useLifecycle(page, chat, focus);

  const state = chat.state;
  const characters = charactersOf(page.chars);
  const selected = selectedCharacter(page.settings, characters);
  const ask = (question: string) => void chat.ask(question);
  return (
    <div class="ov">
      <Head
        characters={characters}
        selected={selected}
        sample={page.chars?.sample === true}
        onNewQuestion={() => chat.newQuestion()}
      />
      <Conversation
        messages={state.messages}
        ready={provider !== undefined}
        selected={selected}
        onAsk={ask}
      />
      <Compose
        chat={chat}
        state={state}
        provider={provider}
        kept={models.kept}
        saved={provider === undefined ? undefined : page.settings?.models?.[provider]}
        field={field}
      />
    </div>
  );
}
