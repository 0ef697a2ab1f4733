/**
 * The model list of one provider at a time, kept for the life of the page.
 * It is loaded ahead when the active provider changes, so the footer can
 * name the model, and loaded at question time when the kept list is some
 * other provider's. It is never refreshed while the provider stays the same.
 */
import { commands } from "./commands";
import { logFailure } from "./log";
import type { ModelList } from "./providers";
import type { AiModel } from "./types";

const NOTHING_YET = Symbol("no provider followed yet");

export class ModelCache {
  #kept: ModelList | undefined;
  #followed: string | undefined | typeof NOTHING_YET = NOTHING_YET;
  #latest = 0;
  #listeners = new Set<() => void>();

  /** The kept list and whose it is; none until a list has loaded. */
  get kept(): ModelList | undefined {
    return this.#kept;
  }

  /** Called whenever another list is kept. */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /**
   * The active provider is now `provider` (none while no AI is ready). A
   * provider whose list is not the kept one has it loaded; a failure is only
   * logged and the kept list stays, as no question is waiting for it.
   */
  follow(provider: string | undefined): void {
    if (provider === this.#followed) return;
    this.#followed = provider;
    if (provider === undefined || this.#kept?.provider === provider) return;
    this.#load(provider).catch((error: unknown) => logFailure("models", error));
  }

  /**
   * The list a question of `provider` chooses from: the kept one when it is
   * that provider's, else a fresh one. Rejects with `ai_models`'s error.
   */
  async listFor(provider: string): Promise<readonly AiModel[]> {
    if (this.#kept?.provider === provider) return this.#kept.list;
    return this.#load(provider);
  }

  async #load(provider: string): Promise<readonly AiModel[]> {
    // Only the latest load may be kept: an older provider's list that
    // arrives last must not replace the active one's.
    const mine = ++this.#latest;
    const list = await commands.models(provider);
    if (mine === this.#latest) {
      this.#kept = Object.freeze({ provider, list });
      for (const listener of [...this.#listeners]) listener();
    }
    return list;
  }
}

/** The overlay page's one model cache. */
export const modelCache = new ModelCache();
