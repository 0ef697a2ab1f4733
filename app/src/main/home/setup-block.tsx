/** What is still missing for the tracker add-on, by where it stands. */
import type { PageView } from "../../shared/page-state";
import { phaseOf } from "../../shared/page-state";
import { ErrorNote } from "../frame";
import { GameFolder, InstallLine, trackerState, useGameFolderFinder } from "../setup";

export function SetupBlock({ page }: { page: PageView }) {
  const folder = page.settings?.wowPath ?? null;
  const finder = useGameFolderFinder(folder, false);
  const state = trackerState(folder, page.chars, page.folderGone);
  const talvon = page.addons?.find((row) => row.id === "talvon");
  const phase = talvon ? phaseOf(page.installs, "talvon") : undefined;
  return (
    <div class="addon">
      {(state === "nogame" || state === "gone") && <GameFolder folder={folder} gone={state === "gone"} />}
      {state === "missing" &&
        (talvon && phase !== undefined && (phase !== "done" || !talvon.installed) ? (
          <InstallLine
            row={talvon}
            phase={phase}
            chars={page.chars}
            retry={() => void page.install("talvon")}
            chooseFolder={finder.choose}
          />
        ) : (
          <>
            <p class="status">
              <span class="status-dot is-warn" /> The Talvon add-on isn't installed yet.
            </p>
            <div class="actions">
              <button type="button" class="btn btn-primary" onClick={() => void page.install("talvon")}>
                Install
              </button>
              <button type="button" class="btn btn-ghost" onClick={finder.choose}>
                Choose another game folder
              </button>
            </div>
          </>
        ))}
      {state === "nodata" && (
        <p class="status">
          <span class="status-dot is-warn" />
          The add-on is installed. Log in to WoW and type /reload to add your characters.
        </p>
      )}
      <ErrorNote text={finder.error} />
      <ErrorNote text={page.chars?.problem} />
    </div>
  );
}
