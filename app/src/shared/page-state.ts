/**
 * The shared page data: the records every view of a page shows, fetched when
 * the page starts and fetched again on the backend's events. Each page makes
 * it once (`usePageState` in the page's root) and hands it to its views.
 *
 * Commands answer in any order. Every record that several requests can be in
 * flight for keeps the answer of the latest request: an older answer that
 * arrives last is dropped, so a folder change never leaves the old folder's
 * characters or add-ons on screen.
 */
import { useEffect, useState } from "preact/hooks";
import { commands, errorText } from "./commands";
import type { EventName } from "./events";
import { logFailure } from "./log";
import { isAccountStatus, isAiStatus, isSettings } from "./shapes";
import { Subscriptions } from "./subscriptions";
import sentences from "./golden/sentences.json";
import type {
  AccountStatus,
  AddonStatus,
  AiStatus,
  CharacterSheet,
  CharactersPayload,
  Settings,
  SyncStatus,
} from "./types";

/** Where an add-on's last install or update stands. */
export type InstallPhase = "installing" | "updating" | "done" | "failed" | "update-failed";

/** The records; a member left out is not known yet. */
export interface PageData {
  settings?: Settings;
  account?: AccountStatus;
  ai?: AiStatus;
  chars?: CharactersPayload;
  addons?: AddonStatus[];
  /** Only grows; a phase changes only through `install` and `update`. */
  installs: Readonly<Record<string, InstallPhase>>;
  bnet?: CharacterSheet[];
  /** The last failed hotkey registration; null when there is none. */
  hotkeyError?: string | null;
  sync?: SyncStatus;
  /**
   * True while the stored game folder is known to have gone away (moved or
   * deleted since it was chosen): the backend refuses what needs it with
   * `FOLDER_GONE`, and the views ask for the folder again instead of
   * offering installs. Cleared when the backend reads the folder again.
   */
  folderGone?: boolean;
  /**
   * Why the settings or the account could not be fetched at start: without
   * them no view can be chosen, so the page shows this instead of staying
   * blank. Cleared by `retryStart`.
   */
  startError?: string;
}

export interface PageActions {
  /** Store a record a view received as a command's answer. */
  setSettings(settings: Settings): void;
  setAccount(account: AccountStatus): void;
  setAi(ai: AiStatus): void;
  refreshAi(): Promise<void>;
  refreshChars(): Promise<void>;
  refreshAddons(): Promise<void>;
  refreshSync(): Promise<void>;
  /** Installs one add-on, then reads the characters again. */
  install(id: string): Promise<void>;
  /** Updates the given add-ons; nothing for an empty list. */
  update(ids: string[]): Promise<void>;
  /** Asks again for the settings and the account when either could not be fetched. */
  retryStart(): void;
  /**
   * For a view's own command about the game folder, called as it is sent:
   * the returned function takes the command's refusal and, when it says the
   * folder is gone, marks it so, unless a folder was chosen since (another,
   * or the same one put back): then the refusal is about a folder no longer
   * in question.
   */
  folderCheck(): (failure: unknown) => void;
}

export type PageView = PageData & PageActions;

/** What `chars` holds when the characters could not be read. */
export const CHARS_FALLBACK: CharactersPayload = Object.freeze({
  folder: null,
  files: 0,
  characters: [],
  problem: "Couldn't read your Talvon data.",
  sample: false,
  addon: null,
});

/** The backend's refusal when no game folder is stored. */
export const NO_FOLDER: string = sentences.noFolder;

/**
 * The backend's refusal when the stored game folder is no longer a game
 * folder. Taken from the backend's own file, not copied: the page tells the
 * situation by this text.
 */
export const FOLDER_GONE: string = sentences.folderGone;

export const isFolderGone = (failure: unknown): boolean => errorText(failure) === FOLDER_GONE;

/**
 * How long the page waits for the settings and the account at start before
 * it shows the boot screen's error with a way to try again. An answer that
 * comes later is still taken.
 */
export const START_TIMEOUT_MS = 10_000;

/** The boot screen's sentence when the first answers do not come. */
export const START_SILENT = "Quillory didn't answer. Try again.";

const CHARS_GONE: CharactersPayload = Object.freeze({ ...CHARS_FALLBACK, problem: null });

/** How often the Battle.net characters are fetched again. */
export const BNET_REFRESH_MS = 600_000;

/** The phase of an add-on; none when it was not installed or updated since the page started. */
export function phaseOf(
  installs: PageData["installs"],
  id: string,
): InstallPhase | undefined {
  return Object.hasOwn(installs, id) ? installs[id] : undefined;
}

/** The add-on rows as views show them: without a folder's states while the folder is gone. */
function shownAddons(data: PageData): AddonStatus[] | undefined {
  if (data.folderGone !== true || data.addons === undefined) return data.addons;
  return data.addons.map((row) => ({ ...row, installed: false, version: null, updateFailed: false }));
}

/** Numbers the requests for one record; only the latest one's answer may be stored. */
class Latest {
  #last = 0;

  /** Starts a request; the result tells, later, whether it is still the latest. */
  next(): () => boolean {
    const mine = ++this.#last;
    return () => mine === this.#last;
  }
}

const UNSEEN = Symbol("no settings seen yet");

export class PageState implements PageActions {
  #data: PageData = { installs: {} };
  #view: PageView | undefined;
  #listeners = new Set<() => void>();
  #subscriptions = new Subscriptions();
  #timer: ReturnType<typeof setInterval> | undefined;
  #started = false;
  #ended = false;
  #startTimer: ReturnType<typeof setTimeout> | undefined;
  #seenPath: string | null | typeof UNSEEN = UNSEEN;
  /** Counts the folders chosen (a path put back after it went away counts again). */
  #folderTurn = 0;
  #requests = {
    sync: new Latest(),
    chars: new Latest(),
    addons: new Latest(),
    bnet: new Latest(),
    hotkey: new Latest(),
  };

  /**
   * The records and the actions, as views read them; a new object after every
   * change. While the folder is gone its add-ons' states are not shown: what
   * was read there before may no longer be so.
   */
  get view(): PageView {
    this.#view ??= Object.freeze({ ...this.#data, addons: shownAddons(this.#data), ...this.#actions });
    return this.#view;
  }

  /** Called after every change until `stop`. */
  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Sends the first requests and subscribes to the events; once. */
  start(): void {
    if (this.#started || this.#ended) return;
    this.#started = true;
    this.#fetchStart();
    void this.refreshAi();
    void this.#refreshBnet();
    void this.refreshSync();
    for (const [event, handler] of this.#eventTable()) this.#subscriptions.add(event, handler);
    this.#timer = setInterval(() => void this.#refreshBnet(), BNET_REFRESH_MS);
  }

  /** Ends the subscriptions and the timer; answers that arrive later change nothing. */
  stop(): void {
    this.#ended = true;
    this.#subscriptions.end();
    if (this.#timer !== undefined) clearInterval(this.#timer);
    this.#timer = undefined;
    this.#listeners.clear();
    clearTimeout(this.#startTimer);
  }

  folderCheck(): (failure: unknown) => void {
    const turn = this.#folderTurn;
    return (failure) => {
      if (turn === this.#folderTurn && isFolderGone(failure)) this.#set({ folderGone: true });
    };
  }

  retryStart(): void {
    if (!this.#started || this.#ended || this.#data.startError === undefined) return;
    this.#set({ startError: undefined });
    this.#fetchStart();
  }

  /**
   * The two records no view can do without; a refusal is kept to be shown,
   * and so is silence: a request that never answers would leave the window
   * black for good.
   */
  #fetchStart(): void {
    const failed = (label: string) => (error: unknown) => {
      logFailure(label, error);
      this.#set({ startError: errorText(error) });
    };
    if (this.#data.settings === undefined) {
      commands.settings().then((settings) => this.setSettings(settings), failed("settings"));
    }
    if (this.#data.account === undefined) {
      commands.accountStatus().then((account) => this.setAccount(account), failed("account"));
    }
    clearTimeout(this.#startTimer);
    this.#startTimer = setTimeout(() => {
      const missing = this.#data.settings === undefined || this.#data.account === undefined;
      if (missing && this.#data.startError === undefined) failed("start")(START_SILENT);
    }, START_TIMEOUT_MS);
  }

  setSettings(settings: Settings): void {
    const gone = this.#data.folderGone === true;
    this.#set({ settings });
    if (this.#ended) return;
    // A folder chosen again after it went away may well be the same path.
    if (settings.wowPath !== this.#seenPath || gone) {
      if (settings.wowPath !== this.#seenPath) this.#set({ folderGone: undefined });
      this.#seenPath = settings.wowPath;
      this.#folderTurn += 1;
      void this.refreshChars();
      void this.refreshAddons();
    }
    const latest = this.#requests.hotkey.next();
    commands.hotkeyError().then(
      (hotkeyError) => latest() && this.#set({ hotkeyError }),
      () => latest() && this.#set({ hotkeyError: undefined }),
    );
  }

  setAccount(account: AccountStatus): void {
    this.#set({ account });
  }

  setAi(ai: AiStatus): void {
    this.#set({ ai });
  }

  async refreshAi(): Promise<void> {
    try {
      this.#set({ ai: await commands.aiStatus() });
    } catch (error) {
      logFailure("ai", error);
    }
  }

  async refreshChars(): Promise<void> {
    const latest = this.#requests.chars.next();
    try {
      const chars = await commands.characters();
      if (latest()) this.#set({ chars });
    } catch (error) {
      if (!latest()) return;
      // A folder that went away is told once, by the folder block, not as unreadable data.
      if (isFolderGone(error)) this.#set({ chars: CHARS_GONE, folderGone: true });
      else this.#set({ chars: CHARS_FALLBACK });
    }
  }

  async refreshAddons(): Promise<void> {
    const latest = this.#requests.addons.next();
    try {
      const addons = await commands.addonsStatus();
      if (!latest()) return;
      // The folder was read: characters read while it was gone say nothing about it.
      const charsGone = this.#data.chars === CHARS_GONE;
      this.#set({ addons, folderGone: undefined });
      if (charsGone) void this.refreshChars();
    } catch (error) {
      logFailure("addons", error);
      if (latest() && isFolderGone(error)) this.#set({ folderGone: true });
    }
  }

  async refreshSync(): Promise<void> {
    const latest = this.#requests.sync.next();
    try {
      const sync = await commands.syncStatus();
      if (latest()) this.#set({ sync });
    } catch (error) {
      logFailure("sync", error);
      if (latest()) this.#set({ sync: undefined });
    }
  }

  async install(id: string): Promise<void> {
    this.#phase([id], "installing");
    const latest = this.#requests.addons.next();
    const gone = this.folderCheck();
    try {
      const addons = await commands.installAddon(id);
      if (latest()) this.#set({ addons });
      const installed = addons.some((row) => row.id === id && row.installed);
      if (!installed) logFailure(id, "installed but not detected");
      this.#phase([id], installed ? "done" : "failed");
    } catch (error) {
      logFailure(id, error);
      gone(error);
      this.#phase([id], "failed");
    }
    await this.refreshChars();
  }

  async update(ids: string[]): Promise<void> {
    if (ids.length === 0) return;
    this.#phase(ids, "updating");
    const latest = this.#requests.addons.next();
    const gone = this.folderCheck();
    try {
      const addons = await commands.updateAddons(ids);
      if (latest()) this.#set({ addons });
      for (const id of ids) {
        const installed = addons.some((row) => row.id === id && row.installed);
        this.#phase([id], installed ? "done" : "failed");
      }
    } catch (error) {
      logFailure("addons", error);
      gone(error);
      this.#phase(ids, "update-failed");
    }
  }

  async #refreshBnet(): Promise<void> {
    const latest = this.#requests.bnet.next();
    try {
      const bnet = await commands.battlenetCharacters();
      if (latest()) this.#set({ bnet });
    } catch (error) {
      logFailure("bnet", error);
    }
  }

  #eventTable(): EventRow[] {
    return [
      row("settings-changed", isSettings, (settings) => {
        this.setSettings(settings);
        void this.refreshSync();
      }),
      row("signin-changed", isAccountStatus, (account) => {
        this.#set({ account, sync: undefined });
        void this.refreshSync();
        void this.#refreshBnet();
      }),
      row("account-changed", isAiStatus, (ai) => this.setAi(ai)),
      row("wow-data-changed", anything, () => {
        void this.refreshChars();
        void this.refreshAddons();
        void this.refreshSync();
      }),
      row("sync-status-changed", anything, () => void this.refreshSync()),
      row("addons-changed", anything, () => void this.refreshAddons()),
      row("battlenet-characters-changed", anything, () => void this.#refreshBnet()),
    ];
  }

  #phase(ids: string[], phase: InstallPhase): void {
    const installs = { ...this.#data.installs };
    for (const id of ids) installs[id] = phase;
    this.#set({ installs });
  }

  #set(change: Partial<PageData>): void {
    if (this.#ended) return;
    this.#data = { ...this.#data, ...change };
    this.#view = undefined;
    for (const listener of [...this.#listeners]) listener();
  }

  #actions: PageActions = {
    setSettings: (settings) => this.setSettings(settings),
    setAccount: (account) => this.setAccount(account),
    setAi: (ai) => this.setAi(ai),
    refreshAi: () => this.refreshAi(),
    refreshChars: () => this.refreshChars(),
    refreshAddons: () => this.refreshAddons(),
    refreshSync: () => this.refreshSync(),
    install: (id) => this.install(id),
    update: (ids) => this.update(ids),
    retryStart: () => this.retryStart(),
    folderCheck: () => this.folderCheck(),
  };
}

type EventRow = [EventName, (payload: unknown) => void];

const anything = (_: unknown): _ is unknown => true;

/** One row of the event table: the payload is checked before the handler sees it. */
function row<T>(
  event: EventName,
  fits: (payload: unknown) => payload is T,
  handler: (payload: T) => void,
): EventRow {
  return [
    event,
    (payload: unknown) => {
      if (fits(payload)) handler(payload);
      else logFailure(event, "ignored a payload of the wrong shape");
    },
  ];
}

/**
 * The page's shared data for the component that owns it (the page's root):
 * started when it is first drawn, ended when it goes away, drawn again after
 * every change.
 */
export function usePageState(): PageView {
  const [state] = useState(() => new PageState());
  const [, setVersion] = useState(0);
  useEffect(() => {
    const unsubscribe = state.subscribe(() => setVersion((n) => n + 1));
    state.start();
    return () => {
      unsubscribe();
      state.stop();
    };
  }, [state]);
  return state.view;
}
