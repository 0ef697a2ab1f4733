import { useGameFolderFinder } from "./finder";

/**
 * Where the game folder stands: looking for it, not found (with a button to
 * choose it), or the chosen path with a way to change it; and the last
 * failure of choosing.
 */
export function GameFolder({
  folder,
  autoDetect = false,
  showPath = false,
}: {
  folder: string | null | undefined;
  autoDetect?: boolean;
  showPath?: boolean;
}) {
  const { searching, error, choose } = useGameFolderFinder(folder, autoDetect);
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
          <div class="actions">
            <button type="button" class="btn btn-secondary" onClick={choose}>
              Choose game folder
            </button>
          </div>
        </>
      )}
      {folder && showPath && (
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
