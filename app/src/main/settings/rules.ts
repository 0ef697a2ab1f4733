/** The settings view's add-on rows: when a row shows its error, and what it says on the side. */
import type { InstallPhase } from "../../shared/page-state";
import type { AddonStatus } from "../../shared/types";
import { installTrouble } from "../setup";

/**
 * A row shows its error when the install or update went wrong and the add-on
 * is not installed or is one the user chose: a failed update of an add-on the
 * user did not choose is none of their business.
 */
export function rowErrorShown(row: AddonStatus, phase: InstallPhase | undefined, chosen: readonly string[]): boolean {
  return installTrouble(row, phase) && (!row.installed || chosen.includes(row.id));
}

export function rowErrorText(row: AddonStatus): string {
  return row.installed
    ? `Couldn't update ${row.name}. Your installed version still works.`
    : `Couldn't install ${row.name} right now. Check your internet connection and try again.`;
}

export type RowSide =
  | { kind: "soon" }
  | { kind: "working"; text: string }
  | { kind: "installed"; text: string; retry: boolean }
  | { kind: "install"; text: "Try again" | "Install" };

export function rowSide(row: AddonStatus, phase: InstallPhase | undefined, errorShown: boolean): RowSide {
  if (!row.available) return { kind: "soon" };
  if (phase === "updating") return { kind: "working", text: " Updating…" };
  if (phase === "installing") return { kind: "working", text: ` Installing ${row.name}…` };
  if (row.installed) {
    return {
      kind: "installed",
      text: row.version === null ? "Installed" : `Installed, version ${row.version}`,
      retry: errorShown,
    };
  }
  return { kind: "install", text: errorShown ? "Try again" : "Install" };
}

/** The privacy notes, naming the maker's site. */
export function privacyLines(site: string): string[] {
  return [
    `Quillory looks up your characters and their guild on ${site}.`,
    `${site} keeps your email and BattleTag only for your account.`,
    "Quillory never reads your screen or presses keys. It only adds and updates the add-ons you choose.",
  ];
}
