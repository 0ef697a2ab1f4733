/**
 * Choosing the add-ons to install and whether to share discoveries. While
 * the user chooses, a missing game folder is looked for; a stored folder that
 * went away is asked for again, as every view does (the add-ons are known
 * once the backend can read a folder).
 */
import { useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { Glyph } from "../../shared/elements";
import { logFailure } from "../../shared/log";
import type { PageView } from "../../shared/page-state";
import type { AddonStatus, Settings } from "../../shared/types";
import { BackButton } from "../frame";
import { usePress } from "../press";
import { AddonRows, GameFolder, SharingSwitch, useGameFolderFinder } from "../setup";

/**
 * The selection shown: the user's own once they changed a box, else the
 * add-ons they chose before and the available ones already installed.
 */
export function shownSelection(
  rows: readonly AddonStatus[],
  settings: Pick<Settings, "addons">,
  picked: readonly string[] | undefined,
): string[] {
  if (picked !== undefined) return [...picked];
  return rows
    .filter((row) => settings.addons.includes(row.id) || (row.available && row.installed))
    .map((row) => row.id);
}

/** What is sent: the selection shown, less the add-ons that are not available. */
export function sentSelection(rows: readonly AddonStatus[], shown: readonly string[]): string[] {
  return rows.filter((row) => row.available && shown.includes(row.id)).map((row) => row.id);
}

export function AddonsStep({
  page,
  settings,
  back,
  next,
}: {
  page: PageView;
  settings: Settings;
  back: () => void;
  next: () => void;
}) {
  // Looks for the game while the user chooses; this page shows nothing of it.
  useGameFolderFinder(settings.wowPath, true);
  const [sharing, setSharing] = useState(settings.shareSightings);
  const [picked, setPicked] = useState<string[] | undefined>(undefined);
  const rows = page.addons ?? [];
  const shown = shownSelection(rows, settings, picked);
  const sent = sentSelection(rows, shown);
  const choose = usePress(() => commands.chooseAddons(sent, sharing), {
    done: (saved) => {
      page.setSettings(saved);
      next();
    },
    failed: (fault) => logFailure("addons", fault),
  });
  const saving = choose.busy;
  // A folder that went away is chosen again first: the add-ons are installed there next.
  const gone = page.folderGone === true && settings.wowPath !== null;
  const ready = sent.length > 0 && !gone;
  const save = () => {
    if (ready) choose.run();
  };

  return (
    <section class="onboarding-body">
      <h1>Choose your add-ons</h1>
      <p class="lead">
        Quillory installs the add-ons you pick and keeps them up to date. You can change this later in Settings.
      </p>
      {gone && <GameFolder folder={settings.wowPath} gone />}
      <AddonRows rows={rows} selected={shown} onChange={setPicked} disabled={saving} />
      <SharingSwitch checked={sharing} onChange={setSharing} disabled={saving} />
      {choose.error !== undefined && (
        <p class="field-note is-error" role="alert">
          Couldn’t save your choices. Try again.
        </p>
      )}
      <div class="step-actions">
        <BackButton onClick={back} />
        <button type="button" class="btn btn-primary" disabled={saving || !ready} onClick={save}>
          Continue <Glyph name="arrow-right" size={16} />
        </button>
      </div>
    </section>
  );
}
