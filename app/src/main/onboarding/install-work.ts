/**
 * The install step's work, for each game folder it is shown with: ask which
 * add-ons are there, update the installed ones without waiting, install the
 * others one after another. Each (folder, add-on) pair is worked on once
 * while the step is shown; the versions found before the work are kept per
 * folder, so the lines can tell "updated to" from "already installed". An
 * answer that arrives after the folder changed or the step was left is
 * dropped: leaving the step before the add-ons are known starts nothing.
 */
import { errorText } from "../../shared/commands";
import type { AddonStatus } from "../../shared/types";

export interface InstallDeps {
  status(): Promise<AddonStatus[]>;
  /** The add-ons the user chose, as the settings hold them now. */
  chosen(): readonly string[];
  install(id: string): Promise<void>;
  update(ids: string[]): Promise<void>;
  /** Called when the error or the found versions change. */
  changed(): void;
}

export class InstallWork {
  #deps: InstallDeps;
  #handled = new Set<string>();
  #found = new Map<string, Map<string, string | null>>();
  #folder: string | null = null;
  #round = 0;
  #left = false;
  /** The refusal of the last status request for the current folder. */
  error: string | undefined;
  /** True while the status request for the current folder has not answered. */
  waiting = false;

  constructor(deps: InstallDeps) {
    this.#deps = deps;
  }

  /** The version an add-on had in `folder` before the work; none when it was not installed then. */
  found(folder: string, id: string): { version: string | null } | undefined {
    const versions = this.#found.get(folder);
    return versions?.has(id) ? { version: versions.get(id) ?? null } : undefined;
  }

  /** Starts the work for a folder, on entry and whenever the folder changes. */
  async follow(folder: string | null): Promise<void> {
    this.#folder = folder;
    const round = ++this.#round;
    this.#setError(undefined);
    if (folder === null || this.#left) return this.#setWaiting(false);
    this.#setWaiting(true);
    let rows: AddonStatus[];
    try {
      rows = await this.#deps.status();
    } catch (fault) {
      if (this.#current(round)) {
        this.waiting = false;
        this.#setError(errorText(fault));
      }
      return;
    }
    if (!this.#current(round)) return;
    this.waiting = false;
    const chosen = this.#deps.chosen();
    const todo = rows.filter(
      (row) => row.available && chosen.includes(row.id) && !this.#handled.has(pair(folder, row.id)),
    );
    const versions = this.#found.get(folder) ?? new Map<string, string | null>();
    this.#found.set(folder, versions);
    for (const row of todo) {
      this.#handled.add(pair(folder, row.id));
      if (row.installed) versions.set(row.id, row.version);
    }
    this.#deps.changed();
    const updating = this.#deps.update(todo.filter((row) => row.installed).map((row) => row.id));
    for (const row of todo) {
      if (!row.installed) await this.#deps.install(row.id);
    }
    await updating;
  }

  /** Asks again for the current folder after a refused status request. */
  retry(): Promise<void> {
    return this.follow(this.#folder);
  }

  /** The step was left: nothing that answers later starts any work. */
  leave(): void {
    this.#left = true;
    this.#round += 1;
  }

  #current(round: number): boolean {
    return round === this.#round && !this.#left;
  }

  #setWaiting(waiting: boolean): void {
    if (this.waiting === waiting) return;
    this.waiting = waiting;
    this.#deps.changed();
  }

  #setError(error: string | undefined): void {
    if (this.error === error) return;
    this.error = error;
    this.#deps.changed();
  }
}

const pair = (folder: string, id: string) => `${folder}\u0000${id}`;
