/**
 * One add-on's install or update, as a status line: in trouble (with Try
 * again), working, done, or connected for the tracker add-on.
 */
import { timeAgo } from "../../shared/format";
import type { InstallPhase } from "../../shared/page-state";
import type { AddonStatus, CharactersPayload } from "../../shared/types";

/** Whether an add-on's install or update went wrong, from its row and its phase. */
export function installTrouble(row: AddonStatus, phase: InstallPhase | undefined): boolean {
  if (phase === "installing" || phase === "updating") return false;
  if (phase === "update-failed" || row.updateFailed) return true;
  return (phase === "failed" || phase === "done") && !row.installed;
}

/** The version a caller saw before its work began; `version` may itself be none. */
export interface FoundVersion {
  version: string | null;
}

export type InstallLineState =
  | { kind: "trouble"; text: string; chooseFolder: boolean }
  | { kind: "working"; text: string }
  | { kind: "ok"; text: string }
  | { kind: "connected" };

const hasCharacters = (chars: CharactersPayload | undefined) => (chars?.characters.length ?? 0) > 0;

/** Which line an add-on shows: the first case that applies. */
export function installLineState(
  row: AddonStatus,
  phase: InstallPhase | undefined,
  chars: CharactersPayload | undefined,
  found: FoundVersion | undefined,
  canChooseFolder: boolean,
): InstallLineState {
  const name = row.name;
  if (installTrouble(row, phase)) {
    return {
      kind: "trouble",
      text: row.installed
        ? `Couldn't update ${name}. Your installed version still works.`
        : `Couldn't install ${name} right now. Check your internet connection and try again.`,
      chooseFolder: canChooseFolder && !row.installed,
    };
  }
  const connectedTracker = row.id === "talvon" && hasCharacters(chars);
  if (found !== undefined && row.installed && !(connectedTracker && phase !== "updating")) {
    if (phase === "updating") return { kind: "working", text: ` Updating ${name}…` };
    if (row.version !== null && row.version !== found.version) {
      return { kind: "ok", text: `${name} updated to version ${row.version}.` };
    }
    return {
      kind: "ok",
      text:
        row.version !== null
          ? `${name} already installed, version ${row.version}.`
          : `${name} already installed.`,
    };
  }
  if (!row.installed || phase === "installing") {
    return { kind: "working", text: ` Installing ${name}…` };
  }
  if (connectedTracker) return { kind: "connected" };
  return {
    kind: "ok",
    text:
      row.id === "talvon"
        ? "Talvon installed. Type /reload in game to add your characters."
        : `${name} installed.`,
  };
}

export function InstallLine({
  row,
  phase,
  chars,
  found,
  retry,
  chooseFolder,
}: {
  row: AddonStatus;
  phase: InstallPhase | undefined;
  chars: CharactersPayload | undefined;
  found?: FoundVersion;
  retry: () => void;
  chooseFolder?: () => void;
}) {
  const line = installLineState(row, phase, chars, found, chooseFolder !== undefined);
  switch (line.kind) {
    case "trouble":
      return (
        <div class="install-line">
          <p class="status">
            <span class="status-dot is-warn" />
            {line.text}
          </p>
          <div class="actions">
            <button type="button" class="btn btn-secondary btn-sm" onClick={retry}>
              Try again
            </button>
            {line.chooseFolder && (
              <button type="button" class="btn btn-ghost btn-sm" onClick={chooseFolder}>
                Choose another game folder
              </button>
            )}
          </div>
        </div>
      );
    case "working":
      return (
        <p class="status">
          <span class="spinner" />
          {line.text}
        </p>
      );
    case "ok":
      return (
        <p class="status">
          <span class="status-dot is-ok" />
          {line.text}
        </p>
      );
    case "connected":
      return <ConnectedLine chars={chars as CharactersPayload} />;
  }
}

/** "Connected. 3 characters, updated 5 min ago." for the tracker add-on with characters. */
export function connectedText(chars: CharactersPayload, now?: number): string {
  const n = chars.characters.length;
  const when = timeAgo(chars.characters[0]?.savedAt, now);
  return `Connected. ${n} ${n === 1 ? "character" : "characters"}, updated ${when}.`;
}

export function ConnectedLine({ chars }: { chars: CharactersPayload }) {
  return (
    <p class="status">
      <span class="status-dot is-ok" />
      {connectedText(chars)}
      {chars.sample && <span class="sample-note"> Sample characters</span>}
    </p>
  );
}
