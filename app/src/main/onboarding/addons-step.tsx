/**
 * Choosing the add-ons to install and whether to share discoveries. While
 * the user chooses, a missing game folder is looked for.
 */
import { useRef, useState } from "preact/hooks";
import { commands } from "../../shared/commands";
import { Glyph } from "../../shared/elements";
import { logFailure } from "../../shared/log";
import type { PageView } from "../../shared/page-state";
import type { AddonStatus, Settings } from "../../shared/types";
import { BackButton } from "../frame";
import { useAlive } from "../press";
import { AddonRows, SharingSwitch, useGameFolderFinder } from "../setup";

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
  const alive = useAlive();
  const [sharing, setSharing] = useState(settings.shareSightings);
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const [picked, setPicked] = useState<string[] | undefined>(undefined);
  const busy = useRef(false);
  const rows = page.addons ?? [];
  const shown = shownSelection(rows, settings, picked);
  const sent = sentSelection(rows, shown);

  const save = () => {
    if (busy.current || sent.length === 0) return;
    busy.current = true;
    setSaving(true);
    setFailed(false);
    commands.chooseAddons(sent, sharing).then(
      (saved) => {
        busy.current = false;
        if (!alive()) return;
        setSaving(false);
        page.setSettings(saved);
        next();
      },
      (fault: unknown) => {
        busy.current = false;
        logFailure("addons", fault);
        if (!alive()) return;
        setSaving(false);
        setFailed(true);
      },
    );
  };

  return (
    <section class="onboarding-body">
      <h1>Choose your add-ons</h1>
      <p class="lead">
        Quillory installs the add-ons you pick and keeps them up to date. You can change this later in Settings.
      </p>
      <AddonRows rows={rows} selected={shown} onChange={setPicked} disabled={saving} />
      <SharingSwitch checked={sharing} onChange={setSharing} disabled={saving} />
      {failed && (
        <p class="field-note is-error" role="alert">
          Couldn’t save your choices. Try again.
        </p>
      )}
      <div class="step-actions">
        <BackButton onClick={back} />
        <button type="button" class="btn btn-primary" disabled={saving || sent.length === 0} onClick={save}>
          Continue <Glyph name="arrow-right" size={16} />
        </button>
      </div>
    </section>
  );
}
