/**
 * The event subscriptions of one part of a page, ended together when that
 * part goes away. Subscribing is asynchronous: a subscription that the shell
 * confirms only after its owner ended is ended at once, and no handler runs
 * after the end, whatever is still in flight.
 */
import type { UnlistenFn } from "./ipc";
import { onEvent, type EventName, type EventPayloads } from "./events";
import { logFailure } from "./log";

export class Subscriptions {
  #ended = false;
  #stops: UnlistenFn[] = [];

  /** Calls `handler` with each payload of `event` until `end`. */
  add<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): void {
    if (this.#ended) return;
    onEvent(event, (payload) => {
      if (!this.#ended) handler(payload);
    }).then(
      (stop) => {
        if (this.#ended) void stop();
        else this.#stops.push(stop);
      },
      (error: unknown) => logFailure(`listen ${event}`, error),
    );
  }

  get ended(): boolean {
    return this.#ended;
  }

  end(): void {
    if (this.#ended) return;
    this.#ended = true;
    for (const stop of this.#stops.splice(0)) void stop();
  }
}
