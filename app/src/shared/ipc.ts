/**
 * The page's bridge to the native shell: commands, events, ordered channels
 * and the folder dialog.
 *
 * Contract with the native side
 * -----------------------------
 * Commands. The page calls
 *
 *     window.webkit.messageHandlers.ipc.postMessage({cmd, args})
 *
 * `cmd` is a command name: one of the application's own ("get_settings") or a
 * built-in of the shell ("plugin:event|listen"). `args` is always a plain JSON
 * object (channels already replaced by their marker, see below). The handler
 * is registered with reply: postMessage returns a promise that the native
 * side settles exactly once, with the envelope as its JSON text:
 *
 *     {"ok": <result>}     the command succeeded (null when it has no result)
 *     {"err": <error>}     the command failed; <error> reaches the caller
 *                          unchanged (a sentence, or a structured record)
 *
 * An envelope object instead of its text is accepted too. Unknown commands,
 * bad arguments and refused built-ins are answered with {"err": ...}, never
 * left unanswered. A rejected postMessage promise is kept for faults of the
 * bridge itself; the caller then gets that rejection's message text.
 *
 * Page function. Loading this module defines `window.__quillory` (frozen,
 * not replaceable) with one member, `dispatch(text)`. The native side hands
 * every event and channel message to the page by calling
 *
 *     webkit_web_view_call_async_javascript_function(view,
 *         "window.__quillory.dispatch(message)", -1,
 *         a{sv} {"message": <string: the JSON text>}, NULL, NULL, ...)
 *
 * so the JSON is an argument, never part of the script text. The text is one
 * JSON object:
 *
 *     {"event": "<name>", "payload": <value or null>}        an event
 *     {"channel": <id>, "seq": <n>, "payload": <value>}      a channel message
 *
 * The native side does not wait for or read the call's outcome: a page that
 * is still loading simply misses the message (pages fetch what they show
 * when they start).
 *
 * Events. Subscribing is the built-in command
 *     "plugin:event|listen"   {"event": "<name>", "handler": <id>} -> null
 * and ending a subscription
 *     "plugin:event|unlisten" {"event": "<name>", "handler": <id>} -> null
 * where <id> is a positive integer unique within the page. The native side
 * sends an emitted event to a page once while at least one of that page's
 * subscriptions names it; the page hands it to each of its own handlers.
 *
 * Channels. A Channel inside command arguments is sent as {"channel": <id>}
 * (a positive integer unique within the page). The native side sends the
 * channel's messages to the page that passed it, numbered by `seq` from 0 up
 * in the order they were produced, one apart. The page gives them to the
 * channel's handler strictly in that order, holding back one that arrives
 * early until the messages before it are in.
 *
 * Folder dialog. The built-in command
 *     "plugin:dialog|open" {"options": {"directory": true, "multiple": false,
 *                                       "title": "<text>"}}
 * answers the chosen folder's path as a text, or null when the user cancels.
 */

/** A value as JSON carries it. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** The named arguments of a command: a JSON object that may hold channels. */
export type Args = Record<string, unknown>;

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ipc?: ScriptMessageHandler } };
    __quillory?: { readonly dispatch: (text: string) => void };
  }
}

const NOT_CONNECTED = "Quillory's window isn't connected to the app.";
const UNREADABLE = "The app sent an answer Quillory can't read.";

/**
 * Calls a command of the native shell. Resolves with the command's result;
 * rejects with the command's error value exactly as the shell sent it.
 */
export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.ipc;
  if (!handler) throw NOT_CONNECTED;
  let reply: unknown;
  try {
    // A round trip through JSON leaves only what the wire carries and turns
    // channels into their markers (structured cloning would refuse them).
    const message = { cmd, args: JSON.parse(JSON.stringify(args ?? {})) as Json };
    reply = await handler.postMessage(message);
  } catch (fault) {
    throw faultText(fault);
  }
  return openEnvelope(reply) as T;
}

function faultText(fault: unknown): string {
  if (fault instanceof Error && fault.message) return fault.message;
  if (typeof fault === "string" && fault) return fault;
  return NOT_CONNECTED;
}

function openEnvelope(reply: unknown): unknown {
  let envelope = reply;
  if (typeof reply === "string") {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw UNREADABLE;
    }
  }
  if (envelope === null || typeof envelope !== "object" || Array.isArray(envelope)) {
    throw UNREADABLE;
  }
  const hasOk = Object.hasOwn(envelope, "ok");
  const hasErr = Object.hasOwn(envelope, "err");
  if (hasOk && !hasErr) return (envelope as { ok: unknown }).ok;
  if (hasErr && !hasOk) throw (envelope as { err: unknown }).err;
  throw UNREADABLE;
}

// ---- events ----

type Handler = (payload: unknown) => void;

/**
 * Ends one subscription: its handler is called no more from this moment.
 * Calling it again does nothing; a shell that fails to drop its side is only
 * logged, as the page has already stopped listening.
 */
export type UnlistenFn = () => Promise<void>;

let lastHandlerId = 0;
const eventHandlers = new Map<number, { event: string; handler: Handler }>();

/**
 * Subscribes to an event sent to every window. Resolves, once the shell has
 * the subscription, with the action that ends it.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<UnlistenFn> {
  const id = ++lastHandlerId;
  // Registered before the shell knows, so no event sent after the shell's
  // answer can slip past the handler.
  eventHandlers.set(id, { event, handler: handler as Handler });
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (error) {
    eventHandlers.delete(id);
    throw error;
  }
  return async () => {
    if (!eventHandlers.delete(id)) return;
    try {
      await invoke("plugin:event|unlisten", { event, handler: id });
    } catch (error) {
      console.error(`ipc: unlisten ${event}:`, error);
    }
  };
}

function deliverEvent(event: string, payload: unknown): void {
  // A handler may end subscriptions (its own included) while this runs.
  const targets = [...eventHandlers.values()].filter((entry) => entry.event === event);
  for (const { handler } of targets) {
    runHandler(() => handler(payload), `event ${event}`);
  }
}

// ---- channels ----

let lastChannelId = 0;
const channels = new Map<number, (seq: unknown, payload: unknown) => void>();

/**
 * An ordered stream of messages from one command call (passed among its
 * arguments). Messages reach `onmessage` in the order the shell numbered
 * them, whatever order they arrive in.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = ++lastChannelId;
    this.onmessage = onmessage;
    channels.set(this.id, (seq, payload) => this.#receive(seq, payload as T));
  }

  /** Stops delivery; messages that arrive later are dropped. */
  close(): void {
    channels.delete(this.id);
    this.#early.clear();
  }

  toJSON(): { channel: number } {
    return { channel: this.id };
  }

  #receive(seq: unknown, message: T): void {
    if (typeof seq !== "number" || !Number.isSafeInteger(seq)) return;
    if (seq < this.#next || this.#early.has(seq)) return;
    this.#early.set(seq, message);
    while (this.#early.has(this.#next) && channels.has(this.id)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next += 1;
      runHandler(() => this.onmessage(next), `channel ${this.id}`);
    }
  }
}

// ---- the page function ----

function runHandler(call: () => void, label: string): void {
  try {
    call();
  } catch (error) {
    console.error(`ipc: ${label} handler failed:`, error);
  }
}

function dispatch(text: string): void {
  let message: unknown;
  try {
    message = JSON.parse(text);
  } catch {
    console.error("ipc: unreadable message from the app");
    return;
  }
  if (message === null || typeof message !== "object" || Array.isArray(message)) return;
  const record = message as Record<string, unknown>;
  const payload = Object.hasOwn(record, "payload") ? record.payload : null;
  if (typeof record.channel === "number") {
    channels.get(record.channel)?.(record.seq, payload);
  } else if (typeof record.event === "string") {
    deliverEvent(record.event, payload);
  }
}

if (window.__quillory === undefined) {
  Object.defineProperty(window, "__quillory", {
    value: Object.freeze({ dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

// ---- the folder dialog ----

/** Asks the user for a folder; resolves with its path, or null when cancelled. */
export function openFolderDialog(title: string): Promise<string | null> {
  const options = Object.freeze({ directory: true, multiple: false, title });
  return invoke<string | null>("plugin:dialog|open", { options });
}
