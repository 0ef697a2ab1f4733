/**
 * A stand-in for the application's backend, for page tests: it answers the
 * page bridge's messages ({cmd, args} in, the envelope text out) as the shell
 * does, and sends events through the page function. It runs wherever the
 * test runs: inside a test page (Vitest) or in Node behind a browser binding
 * (the Chromium tier).
 *
 * Every command answers from a small state that behaves like the backend
 * (settings patches and add-on choices announce the new settings, a sign-in
 * finishes after a moment, installs and updates change the add-on rows), and
 * a test can script any command instead: a value, a refusal, a delay, a
 * function of the arguments, or an answer it gives by hand later.
 *
 * Its assistant switch is off, as the shipped backend's is; a test of what
 * lies behind it turns it on (`assistant`): the AI status is then a ready
 * one unless the test gives its own, model lists come from the state, the
 * overlay can be asked a question, and the usage page opens.
 */
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { CommandName, CommandResults } from "../src/shared/commands";
import type { EventName, EventPayloads } from "../src/shared/events";
import type { Args } from "../src/shared/ipc";
import type {
  AccountStatus,
  AddonStatus,
  AiError,
  AiModel,
  AiStatus,
  CharacterSheet,
  CharactersPayload,
  FolderInfo,
  PendingQuestion,
  Settings,
  SettingsPatch,
  SyncStatus,
} from "../src/shared/types";
import * as fixtures from "./fixtures";

/** How one command answers while the script stands. */
export type Script<N extends CommandName> =
  | { value: CommandResults[N] }
  /** Rejects with `refuse`; `logs` is the console line the page is expected to write for it. */
  | { refuse: unknown; logs?: string }
  /** Answers after `delay` ms, as `then` says, or as the backend would. */
  | { delay: number; then?: Script<N> }
  | { compute: (args: Args, fake: FakeBackend) => CommandResults[N] | Promise<CommandResults[N]> }
  /** Waits until the test answers by hand (`waiting`). */
  | { pending: true };

/** A call that waits for the test's answer. */
export interface Waiting<T> {
  args: Args;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export interface Call {
  cmd: string;
  args: Args;
}

/** What the backend holds; tests set it before or between calls. */
export interface FakeState {
  settings: Settings;
  account: AccountStatus;
  /** The account a finished sign-in gives. */
  signInAs: AccountStatus;
  ai: AiStatus;
  chars: CharactersPayload;
  addons: AddonStatus[];
  sync: SyncStatus;
  bnet: CharacterSheet[];
  sheets: Record<string, CharacterSheet>;
  hotkeyError: string | null;
  detect: string[];
  /** What `wow_inspect` finds, by the folder asked for. */
  folders: Record<string, FolderInfo>;
  /** The folder dialog's answers, one per opening; an empty list cancels. */
  dialog: (string | null)[];
  /** Addresses `open_external` and `open_usage` opened. */
  opened: string[];
  /** The question waiting for the overlay. */
  pending: PendingQuestion | null;
  /** What `ai_models` lists, by provider (switch on). */
  models: Record<string, AiModel[]>;
  /** The stored game folder was moved or deleted since it was chosen. */
  folderGone: boolean;
}

export function defaultState(): FakeState {
  return fixtures.copy({
    settings: fixtures.settings.fresh,
    account: fixtures.accounts.signedOut,
    signInAs: fixtures.accounts.ready,
    ai: fixtures.ai.empty,
    chars: fixtures.characters.noGame,
    addons: fixtures.addons.noFolder,
    sync: fixtures.sync.off,
    bnet: fixtures.bnet.none,
    sheets: { "Doran-Realm": fixtures.sheets.doran },
    hotkeyError: null,
    detect: fixtures.detect.none,
    folders: {},
    dialog: [],
    opened: [],
    pending: null,
    models: fixtures.models,
    folderGone: false,
  });
}

/** A rejection with the value the page receives. */
class Refusal {
  constructor(readonly error: unknown) {}
}

/** Rejects the command being answered with `error`, as the page receives it (for `compute`). */
/** The program's version, as the build sets it: from the project() call of its build file. */
export const BUILT_VERSION = ((): string => {
  const build = readFileSync(join(fileURLToPath(import.meta.url), "../../../CMakeLists.txt"), "utf8");
  const found = /^project\(\S+ VERSION (\S+)/m.exec(build);
  if (!found) throw new Error("no project() version in CMakeLists.txt");
  return found[1];
})();

export const refuse = (error: unknown): never => {
  throw new Refusal(error);
};

const SWITCHED_OFF = "Quillory can't do that yet.";

/** The backend's refusals of a command that needs the game folder. */
export const NO_FOLDER = "Choose your World of Warcraft folder in Quillory first.";
export const FOLDER_GONE = "Quillory can't find your World of Warcraft folder. Choose it again.";

/** Refuses as the backend does when the command needs a game folder and none is usable. */
function needFolder(f: FakeBackend): void {
  if (f.state.settings.wowPath === null) refuse(NO_FOLDER);
  if (f.state.folderGone) refuse(FOLDER_GONE);
}

/** Refuses when the stored folder went away (what these commands do without one is not faked). */
function folderNotGone(f: FakeBackend): void {
  if (f.state.settings.wowPath !== null && f.state.folderGone) refuse(FOLDER_GONE);
}

const ASSISTANT_OFF: AiError = {
  kind: "unavailable",
  status: null,
  code: null,
  param: null,
  message: SWITCHED_OFF,
  requestId: null,
};

type Answerer<N extends CommandName> = (
  args: Args,
  fake: FakeBackend,
) => CommandResults[N] | Promise<CommandResults[N]>;

/**
 * The backend's answers, one per command name: the type demands exactly the
 * names `commands` knows, and a test holds them equal to the backend's table.
 */
export const DEFAULT_ANSWERS: { [N in CommandName]: Answerer<N> } = {
  get_settings: (_, f) => f.state.settings,
  update_settings: (args, f) => f.changeSettings(pick(args.patch as SettingsPatch)),
  set_hotkey: () => refuse(SWITCHED_OFF),
  suspend_hotkey: () => null,
  resume_hotkey: () => null,
  hotkey_error: (_, f) => f.state.hotkeyError,
  account_status: (_, f) => f.state.account,
  account_sign_in: (_, f) => f.signIn(),
  account_cancel_sign_in: (_, f) => f.cancelSignIn(),
  battlenet_relink_due: () => false,
  account_sign_out: async (_, f) => {
    f.state.account = fixtures.copy(fixtures.accounts.signedOut);
    await f.emit("signin-changed", f.state.account);
    return f.state.account;
  },
  ai_status: (_, f) => f.state.ai,
  chatgpt_sign_in: () => refuse(SWITCHED_OFF),
  chatgpt_cancel_sign_in: () => null,
  chatgpt_sign_out: () => refuse(SWITCHED_OFF),
  save_ai_key: () => refuse(SWITCHED_OFF),
  remove_ai_key: (_, f) => f.state.ai,
  use_ai: () => refuse(SWITCHED_OFF),
  set_ai_model: (_, f) => f.state.settings,
  open_usage: () => refuse(SWITCHED_OFF),
  open_external: (args, f) => {
    const url = String(args.url);
    if (!url.startsWith("https://")) refuse("Only web links can be opened.");
    f.state.opened.push(url);
    return null;
  },
  ai_models: () => refuse(ASSISTANT_OFF),
  ai_stream: () => refuse(ASSISTANT_OFF),
  ai_cancel: () => null,
  wow_detect: (_, f) => f.state.detect,
  wow_inspect: (args, f) =>
    f.state.folders[String(args.path)] ??
    refuse("WoW: Forever isn't in that folder. Choose your World of Warcraft folder."),
  wow_characters: (_, f) => f.state.chars,
  wow_character: (_, f) => {
    needFolder(f);
    return refuse("That character has no saved data.");
  },
  wow_sheet: (args, f) => {
    needFolder(f);
    const key = String(args.key);
    return Object.hasOwn(f.state.sheets, key)
      ? f.state.sheets[key]
      : refuse("That character has no saved data.");
  },
  wow_section: (_, f) => {
    needFolder(f);
    return refuse("That character has no saved data.");
  },
  wow_find_item: (_, f) => {
    folderNotGone(f);
    return [];
  },
  wow_latest_screenshot: () => null,
  addons_status: (_, f) => {
    folderNotGone(f);
    return f.state.addons;
  },
  addons_choose: (args, f) => {
    const ids = Array.isArray(args.ids) ? args.ids : [];
    const change: Partial<Settings> = {
      addons: f.state.addons.map((row) => row.id).filter((id) => ids.includes(id)),
    };
    if (typeof args.shareSightings === "boolean") {
      change.shareSightings = args.shareSightings;
      change.sightingsChoiceSeen = true;
    }
    return f.changeSettings(change);
  },
  addons_install: async (args, f) => {
    folderNotGone(f);
    const row = f.state.addons.find((r) => r.id === args.id && r.available);
    if (!row) refuse("Quillory can't install that add-on yet.");
    Object.assign(row as AddonStatus, { installed: true, version: "1.0.0", updateFailed: false });
    await f.emit("addons-changed", null);
    return f.state.addons;
  },
  addons_update: async (args, f) => {
    folderNotGone(f);
    const ids = Array.isArray(args.ids) ? args.ids : null;
    for (const row of f.state.addons) {
      if (row.installed && (ids === null || ids.includes(row.id))) row.updateFailed = false;
    }
    await f.emit("addons-changed", null);
    return f.state.addons;
  },
  sync_status: (_, f) => f.state.sync,
  retry_sync: () => null,
  battlenet_characters: (_, f) => f.state.bnet,
  show_overlay: () => null,
  hide_overlay: () => null,
  show_main: () => null,
  ask_in_overlay: () => refuse(SWITCHED_OFF),
  take_question: (_, f) => {
    const pending = f.state.pending;
    f.state.pending = null;
    return pending;
  },
  app_info: () => ({
    version: BUILT_VERSION,
    platform: "linux",
    usageUrl: USAGE_URL,
  }),
  update_ready: () => false,
  update_restart: () => null,
};

const USAGE_URL = "https://chatgpt.com/settings/usage";

/** The longest question the shell hands the overlay, in characters. */
const MAX_QUESTION = 500;

/** How the commands behind the assistant switch answer while it is on. */
const ASSISTANT_ON_ANSWERS: { [N in CommandName]?: Answerer<N> } = {
  ai_models: (args, f) => f.state.models[String(args.provider)] ?? [],
  // Every answer a test wants streamed is scripted (test/ai-script.ts).
  ai_stream: () =>
    refuse({ ...ASSISTANT_OFF, kind: "other", message: "No answer was scripted." }),
  open_usage: (_, f) => {
    f.state.opened.push(USAGE_URL);
    return null;
  },
  ask_in_overlay: async (args, f) => {
    const character = typeof args.character === "string" ? args.character : null;
    if (character !== null) await f.changeSettings({ selectedCharacter: character });
    const typed = typeof args.question === "string" ? args.question.trim() : "";
    const question = [...typed].slice(0, MAX_QUESTION).join("");
    f.state.pending = { question: question === "" ? null : question, character };
    await f.emit("overlay-shown", null);
    return null;
  },
};

const PATCH_KEYS = ["wowPath", "onboarded", "selectedCharacter", "planNoticeSeen", "shareSightings"];

function pick(patch: SettingsPatch | undefined): Partial<Settings> {
  const out: Record<string, unknown> = {};
  for (const key of PATCH_KEYS) {
    if (patch && Object.hasOwn(patch, key)) out[key] = (patch as Record<string, unknown>)[key];
  }
  return out as Partial<Settings>;
}

const isCommand = (name: string): name is CommandName => Object.hasOwn(DEFAULT_ANSWERS, name);

export interface FakeOptions {
  /** How long a browser sign-in takes to finish by itself. */
  signInMs?: number;
  /** The assistant switch; off, as shipped, unless given. */
  assistant?: boolean;
}

export class FakeBackend {
  readonly state: FakeState;
  /** Every call, built-ins included, in the order they arrived. */
  readonly calls: Call[] = [];
  /** Live subscriptions: handler id to event name. */
  readonly subscriptions = new Map<number, string>();
  readonly assistantOn: boolean;
  #scripts = new Map<string, Script<never>>();
  #allowedLogs: string[] = [];
  #waiting = new Map<string, Waiting<unknown>[]>();
  #deliver: (text: string) => void | Promise<void>;
  #signInMs: number;
  #signIn: { finish: (account: AccountStatus) => void; timer: ReturnType<typeof setTimeout> } | undefined;

  /** `deliver` hands one message text to the page function (`window.__quillory.dispatch`). */
  constructor(
    deliver: (text: string) => void | Promise<void>,
    state: Partial<FakeState> = {},
    options: FakeOptions = {},
  ) {
    this.#deliver = deliver;
    this.assistantOn = options.assistant === true;
    const ready = this.assistantOn ? { ai: fixtures.copy(fixtures.ai.chatgpt) } : {};
    this.state = { ...defaultState(), ...ready, ...fixtures.copy(state) };
    this.#signInMs = options.signInMs ?? 50;
  }

  /** From now on, `name` answers as `script` says; `undefined` brings the backend's answer back. */
  script<N extends CommandName>(name: N, script: Script<N> | undefined): this {
    if (script === undefined) this.#scripts.delete(name);
    else this.#scripts.set(name, script as Script<never>);
    return this;
  }

  /** The calls of `name` that wait for an answer by hand, oldest first. */
  waiting<N extends CommandName>(name: N): Waiting<CommandResults[N]>[] {
    return (this.#waiting.get(name) ?? []) as Waiting<CommandResults[N]>[];
  }

  /** The console lines the scripted refusals declare, and those a test allows. */
  get expectedLogs(): string[] {
    return [
      ...this.#allowedLogs,
      ...[...this.#scripts.values()].flatMap((s) =>
        "logs" in s && typeof s.logs === "string" ? [s.logs] : [],
      ),
    ];
  }

  /** Lines the page is expected to write to its console (failures it only logs). */
  allowLogs(...lines: string[]): this {
    this.#allowedLogs.push(...lines);
    return this;
  }

  /** The names of the calls so far, built-ins included. */
  names(): string[] {
    return this.calls.map((call) => call.cmd);
  }

  /** The events the page listens to now, one entry per subscription. */
  listening(): string[] {
    return [...this.subscriptions.values()];
  }

  /** Answers one message of the page bridge with the envelope text. */
  async handle(message: unknown): Promise<string> {
    const { cmd, args } = readMessage(message);
    this.calls.push({ cmd, args });
    try {
      const value = await this.#answer(cmd, args);
      return JSON.stringify({ ok: value ?? null });
    } catch (fault) {
      if (fault instanceof Refusal) return JSON.stringify({ err: fault.error });
      throw fault;
    }
  }

  /** Sends an event to the page, as the shell does: only while the page listens to it. */
  async emit<E extends EventName>(event: E, payload: EventPayloads[E]): Promise<void> {
    await this.send(event, payload);
  }

  /** Sends any payload, also one of the wrong shape. */
  async send(event: string, payload: unknown): Promise<void> {
    if (!this.listening().includes(event)) return;
    await this.#deliver(JSON.stringify({ event, payload }));
  }

  /** Sends one message on a channel the page passed, numbered as the shell numbers them. */
  async sendOnChannel(channel: number, seq: number, payload: unknown): Promise<void> {
    await this.#deliver(JSON.stringify({ channel, seq, payload }));
  }

  /** Stores a settings change and announces it, as the backend's settings store does. */
  async changeSettings(change: Partial<Settings>): Promise<Settings> {
    this.state.settings = { ...this.state.settings, ...change };
    await this.emit("settings-changed", this.state.settings);
    return this.state.settings;
  }

  /** A browser sign-in: finishes by itself after a moment, or with cancel. */
  signIn(): Promise<AccountStatus> {
    this.#signIn?.finish(this.state.account);
    return new Promise((resolve) => {
      const finish = (account: AccountStatus) => {
        clearTimeout(timer);
        this.#signIn = undefined;
        resolve(account);
      };
      const timer = setTimeout(async () => {
        this.state.account = fixtures.copy(this.state.signInAs);
        await this.emit("signin-changed", this.state.account);
        finish(this.state.account);
      }, this.#signInMs);
      this.#signIn = { finish, timer };
    });
  }

  cancelSignIn(): null {
    this.#signIn?.finish(this.state.account);
    return null;
  }

  async #answer(cmd: string, args: Args): Promise<unknown> {
    switch (cmd) {
      case "plugin:event|listen":
        this.subscriptions.set(Number(args.handler), String(args.event));
        return null;
      case "plugin:event|unlisten":
        this.subscriptions.delete(Number(args.handler));
        return null;
      case "plugin:dialog|open":
        return this.state.dialog.shift() ?? null;
      // The window moves and maximizes in the shell; here only the call is kept.
      case "plugin:window|start_dragging":
      case "plugin:window|internal_toggle_maximize":
        return null;
    }
    if (!isCommand(cmd)) return refuse(`Quillory has no command ${cmd}.`);
    const script = this.#scripts.get(cmd);
    return script ? this.#run(cmd, script, args) : this.#default(cmd, args);
  }

  async #run(cmd: CommandName, script: Script<never>, args: Args): Promise<unknown> {
    if ("value" in script) return fixtures.copy(script.value);
    if ("refuse" in script) return refuse(script.refuse);
    if ("delay" in script) {
      await new Promise((resolve) => setTimeout(resolve, script.delay));
      return script.then ? this.#run(cmd, script.then, args) : this.#default(cmd, args);
    }
    if ("compute" in script) return script.compute(args, this);
    return new Promise((resolve, reject) => {
      const list = this.#waiting.get(cmd) ?? [];
      this.#waiting.set(cmd, list);
      list.push({ args, resolve, reject: (error) => reject(new Refusal(error)) });
    });
  }

  async #default(cmd: CommandName, args: Args): Promise<unknown> {
    const answer = ((this.assistantOn ? ASSISTANT_ON_ANSWERS[cmd] : undefined) ??
      DEFAULT_ANSWERS[cmd]) as Answerer<CommandName>;
    return fixtures.copy(await answer(args, this));
  }
}

function readMessage(message: unknown): Call {
  const record = (message ?? {}) as { cmd?: unknown; args?: unknown };
  const args = record.args !== null && typeof record.args === "object" ? record.args : {};
  return { cmd: String(record.cmd), args: args as Args };
}
