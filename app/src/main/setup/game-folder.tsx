import { FOLDER_GONE } from "../../shared/page-state";
import { useGameFolderFinder } from "./finder";

/**
 * Where the game folder stands: looking for it, not found (with a button to
 * choose it), gone from where it was chosen (the same button), or the chosen
 * path with a way to change it; and the last failure of choosing.
 */
export function GameFolder({
  folder,
  autoDetect = false,
  showPath = false,
  gone = false,
}: {
  folder: string | null | undefined;
  autoDetect?: boolean;
  showPath?: boolean;
  /** The stored folder is no longer there. */
  gone?: boolean;
}) {
  const { searching, error, choose } = useGameFolderFinder(folder, autoDetect);
  const chooseButton = (
    <div class="actions">
      <button type="button" class="btn btn-secondary" onClick={choose}>
        Choose game folder
      </button>
    </div>
  );
  return (
    <>
      {!folder && searching && (
        <p class="status">
          <span class="spinner" /> Looking for World of Warcraft…
        </p>
      )}
      {!folder && !searching && (
        <>
          <p class="status">
            <span class="status-dot is-warn" /> World of Warcraft wasn't found on this computer.
          </p>
          {chooseButton}
        </>
      )}
      {folder && gone && (
        <>
          <p class="status folder-gone">
            <span class="status-dot is-warn" /> <span title={folder}>{FOLDER_GONE}</span>
          </p>
          {chooseButton}
        </>
      )}
      {folder && !gone && showPath && (
        <p class="addon-path">
          <span class="muted small" title={folder}>
            {folder}
          </span>
          <button type="button" class="link" onClick={choose}>
            Change
          </button>
        </p>
      )}
      {error !== undefined && <p class="field-note is-error">{error}</p>}
    </>
  );
}
