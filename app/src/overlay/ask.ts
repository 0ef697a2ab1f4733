/**
 * The overlay's chat: the messages shown, the conversation kept between
 * questions, the compose text, the screenshot switch and the note above the
 * compose field; asking a question, stopping it and starting afresh. Nothing
 * of it is stored: a reloaded page starts with an empty chat.
 *
 * Each question has a generation. "New question" starts a new one, so a
 * question still ending from before stores nothing and touches no message
 * of the chat that replaced it; it only ends being busy.
 */
import {
  activeProvider,
  commands,
  logFailure,
  type AiError,
  type AiStatus,
  type CharacterSummary,
  type CharactersPayload,
  type ModelCache,
  type Settings,
} from "../shared";
import {
  asAssistantError,
  assistantError,
  buildInstructions,
  characterFacts,
  modelForQuestion,
  runQuestion,
  type Conversation,
} from "./assistant";
import { attachScreenshot, splitDataUrl } from "./screenshot";

/** One entry of the chat. */
export interface ChatMessage {
  id: string;
  role: "user" | "assistant";
  /** The question as typed (trimmed), or the answer so far. */
  text: string;
  /** User messages: the screenshot sent with the question, as a data address. */
  image?: string;
  /** Assistant messages: one label per tool run, in order. */
  activity: readonly string[];
  /** User messages are always done; an answer starts streaming. */
  status: "done" | "streaming" | "error";
  /** Assistant messages: the provider that was asked. */
  provider?: string;
  error?: AiError;
}

export interface ChatState {
  readonly messages: readonly ChatMessage[];
  /** The conversation after the last question that ended without error. */
  readonly conversation: Conversation | undefined;
  readonly compose: string;
  readonly busy: boolean;
  readonly shotOn: boolean;
  readonly note: string | undefined;
  /** The id of the provider request running now (or the last one of the question). */
  readonly currentRequest: string | undefined;
}

/** What a question reads of the page's shared data. */
export interface ChatContext {
  ai?: AiStatus;
  settings?: Settings;
  chars?: CharactersPayload;
}

export interface ChatDeps {
  /** The page's shared data as it is now. */
  context(): ChatContext;
  models: ModelCache;
  /** Puts the focus in the compose field. */
  focus(): void;
}

/** Every character the page knows; none while the characters are not known. */
export function charactersOf(chars: CharactersPayload | undefined): CharacterSummary[] {
  return Array.isArray(chars?.characters) ? chars.characters : [];
}

/** The character the settings select, else the first; none without characters. */
export function selectedCharacter(
  settings: Settings | undefined,
  characters: readonly CharacterSummary[],
): CharacterSummary | undefined {
  const key = settings?.selectedCharacter;
  return characters.find((c) => key != null && c.key === key) ?? characters[0];
}

const EMPTY: ChatState = Object.freeze({
  messages: [],
  conversation: undefined,
  compose: "",
  busy: false,
  shotOn: false,
  note: undefined,
  currentRequest: undefined,
});

export class Chat {
  #state: ChatState = EMPTY;
  #listeners = new Set<() => void>();
  #deps: ChatDeps;
  #generation = 0;
  /** Marks the running question as stopped; nothing while none runs. */
  #stopRunning = () => {};

  constructor(deps: ChatDeps) {
    this.#deps = deps;
  }

  get state(): ChatState {
    return this.#state;
  }

  /** Called after every change. */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  setCompose(compose: string): void {
    this.#set({ compose });
  }

  /** Turns the screenshot switch over; not while a question runs. */
  toggleShot(): void {
    if (!this.#state.busy) this.#set({ shotOn: !this.#state.shotOn });
  }

  /**
   * Asks `text` about the character `characterKey` names, or about the
   * selected one when it names none the page knows. A blank text, or any
   * question while another runs, is ignored.
   */
  async ask(text: string, characterKey?: string | null): Promise<void> {
    const question = text.trim();
    if (question === "" || this.#state.busy) return;
    const context = this.#deps.context();
    const characters = charactersOf(context.chars);
    const about =
      characters.find((c) => characterKey != null && c.key === characterKey) ??
      selectedCharacter(context.settings, characters);
    const provider = activeProvider(context.ai);

    const generation = ++this.#generation;
    const current = () => generation === this.#generation;
    let stopped = false;
    this.#stopRunning = () => {
      stopped = true;
    };
    this.#set({ note: undefined, compose: "", busy: true });

    let image: string | undefined;
    if (this.#state.shotOn) {
      const attached = await attachScreenshot();
      if ("image" in attached) image = attached.image;
      else if (current()) this.#set({ note: attached.note });
      this.#set({ shotOn: false });
    }

    const asked: ChatMessage = {
      id: crypto.randomUUID(),
      role: "user",
      text: question,
      ...(image === undefined ? {} : { image }),
      activity: [],
      status: "done",
    };
    const answerId = crypto.randomUUID();
    const answer: ChatMessage = {
      id: answerId,
      role: "assistant",
      text: "",
      activity: [],
      status: "streaming",
      ...(provider === undefined ? {} : { provider }),
    };
    if (current()) this.#set({ messages: [...this.#state.messages, asked, answer] });
    const update = (change: (message: ChatMessage) => Partial<ChatMessage>) => {
      if (current()) this.#update(answerId, change);
    };

    try {
      if (provider === undefined) throw assistantError("signin", "");
      const model = await modelForQuestion(
        this.#deps.models,
        provider,
        context.settings?.models?.[provider],
      );
      const { conversation, sent } = this.#conversationFor(provider, model, question, about, {
        characters,
        sample: context.chars?.sample === true,
      });
      const result = await runQuestion({
        conversation,
        question: sent,
        picture: splitDataUrl(image),
        ctx: { selectedKey: about?.key ?? null, characters },
        onText: (text) => update(() => ({ text })),
        onActivity: (label) => update((m) => ({ activity: [...m.activity, label] })),
        onRequest: (currentRequest) => this.#set({ currentRequest }),
        stopped: () => stopped,
      });
      if (current()) this.#set({ conversation: result.conversation });
      update(() => ({ text: result.text, status: "done" }));
    } catch (failure) {
      const error = asAssistantError(failure);
      logFailure("ask", error);
      update((m) => ({
        error,
        status: error.kind === "cancelled" && m.text !== "" ? "done" : "error",
      }));
    } finally {
      this.#stopRunning = () => {};
      this.#set({ currentRequest: undefined, busy: false });
      this.#deps.focus();
    }
  }

  /**
   * Stops the running question: the running provider request is cancelled,
   * and a question between two requests ends before the next one.
   */
  stop(): void {
    if (!this.#state.busy) return;
    this.#stopRunning();
    const id = this.#state.currentRequest;
    if (id !== undefined) {
      commands.cancel(id).catch((error: unknown) => logFailure("cancel", error));
    }
  }

  /** An empty chat and a new conversation; a running question is stopped first. */
  newQuestion(): void {
    this.stop();
    this.#generation += 1;
    this.#set({ messages: [], conversation: undefined, note: undefined });
    this.#deps.focus();
  }

  /**
   * The conversation a question goes on: the kept one when it is this
   * provider's (on the chosen model, told first when the question is about
   * another character than before), else a new one about this character.
   */
  #conversationFor(
    provider: string,
    model: string,
    question: string,
    about: CharacterSummary | undefined,
    known: { characters: readonly CharacterSummary[]; sample: boolean },
  ): { conversation: Conversation; sent: string } {
    const kept = this.#state.conversation;
    if (kept && kept.provider === provider) {
      if (about && about.key !== kept.characterKey) {
        return {
          conversation: { ...kept, model, characterKey: about.key },
          sent: `(Now asking about ${characterFacts(about)}.)\n\n${question}`,
        };
      }
      return { conversation: { ...kept, model }, sent: question };
    }
    return {
      conversation: {
        provider,
        model,
        instructions: buildInstructions(about, known.characters, known.sample),
        items: [],
        characterKey: about?.key ?? null,
      },
      sent: question,
    };
  }

  #update(id: string, change: (message: ChatMessage) => Partial<ChatMessage>): void {
    this.#set({
      messages: this.#state.messages.map((m) => (m.id === id ? { ...m, ...change(m) } : m)),
    });
  }

  #set(change: Partial<ChatState>): void {
    this.#state = Object.freeze({ ...this.#state, ...change });
    for (const listener of [...this.#listeners]) listener();
  }
}
