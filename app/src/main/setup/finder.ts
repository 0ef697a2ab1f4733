/**
 * Finding the game folder: through the system's folder dialog, or by the
 * backend's detection while no folder is set. Either way the folder is
 * inspected and the client folder it holds is stored in the settings; the
 * new folder reaches the views through `settings-changed`.
 *
 * One take at a time, across every finder of the page (onboarding runs a
 * detection on one step while the user may choose on the next): a newer take
 * makes an older one stop before it stores anything, so a detection that
 * finishes late never overwrites what the user chose.
 */
import { useEffect, useState } from "preact/hooks";
import { commands, errorText } from "../../shared/commands";
import { openFolderDialog } from "../../shared/ipc";

export const DIALOG_TITLE = "Choose your World of Warcraft folder";

export interface FinderState {
  /** True while a detection runs. */
  searching: boolean;
  /** The failure of the last take, until the next take starts. */
  error: string | undefined;
}

/** The number of the page's latest take; only that take may store its folder. */
let latestTake = 0;

export class GameFolderFinder {
  #state: FinderState = { searching: false, error: undefined };
  #listeners = new Set<() => void>();
  #detecting = false;
  #folder: string | null = null;
  #autoDetect = false;
  #ended = false;

  get state(): FinderState {
    return this.#state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  /** Called with the current folder and auto-detect flag whenever either changes. */
  follow(folder: string | null, autoDetect: boolean): void {
    this.#folder = folder;
    this.#autoDetect = autoDetect;
    if (autoDetect && folder === null) void this.#detect();
  }

  /** Opens the folder dialog and takes the folder the user picks. */
  async choose(): Promise<void> {
    let path: string | null;
    try {
      path = await openFolderDialog(DIALOG_TITLE);
    } catch (error) {
      this.#set({ error: errorText(error) });
      return;
    }
    if (typeof path === "string" && path !== "") await this.#takeFolder(path);
  }

  stop(): void {
    this.#ended = true;
    this.#listeners.clear();
  }

  async #detect(): Promise<void> {
    if (this.#detecting || this.#ended) return;
    this.#detecting = true;
    const takeBefore = latestTake;
    this.#set({ searching: true });
    try {
      const found = await commands.detectWow();
      // Nothing to take once the user took a folder, or a folder came by any other way.
      const stillWanted =
        latestTake === takeBefore && this.#folder === null && this.#autoDetect && !this.#ended;
      if (stillWanted && Array.isArray(found) && typeof found[0] === "string") {
        await this.#takeFolder(found[0]);
      }
    } catch {
      // A failed detection only ends the search: the folder block says nothing was found.
    } finally {
      this.#detecting = false;
      this.#set({ searching: false });
    }
  }

  async #takeFolder(path: string): Promise<void> {
    const mine = ++latestTake;
    this.#set({ error: undefined });
    try {
      const info = await commands.inspectWow(path);
      if (mine !== latestTake) return;
      await commands.updateSettings({ wowPath: info.path });
    } catch (error) {
      if (mine === latestTake) this.#set({ error: errorText(error) });
    }
  }

  #set(change: Partial<FinderState>): void {
    if (this.#ended) return;
    this.#state = { ...this.#state, ...change };
    for (const listener of [...this.#listeners]) listener();
  }
}

export interface Finder extends FinderState {
  choose(): void;
}

/** A finder for one part of a view, following the folder and the auto-detect flag. */
export function useGameFolderFinder(folder: string | null | undefined, autoDetect: boolean): Finder {
  const [finder] = useState(() => new GameFolderFinder());
  const [, setVersion] = useState(0);
  useEffect(() => {
    const unsubscribe = finder.subscribe(() => setVersion((n) => n + 1));
    return () => {
      unsubscribe();
      finder.stop();
    };
  }, [finder]);
  useEffect(() => finder.follow(folder ?? null, autoDetect), [finder, folder, autoDetect]);
  return { ...finder.state, choose: () => void finder.choose() };
}
