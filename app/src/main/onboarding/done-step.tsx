/** The closing page: what is in place, and Done, which ends the setup. */
import { commands } from "../../shared/commands";
import { Glyph } from "../../shared/elements";
import type { PageView } from "../../shared/page-state";
import type { AddonStatus, CharactersPayload, Settings } from "../../shared/types";
import { BackButton, ErrorNote } from "../frame";
import { usePress } from "../press";
import { trackerState } from "../setup";

export interface Benefit {
  text: string;
  ok: boolean;
}

export function benefits(
  rows: readonly AddonStatus[] | undefined,
  settings: Pick<Settings, "addons" | "wowPath">,
  chars: CharactersPayload | undefined,
): Benefit[] {
  const connected = trackerState(settings.wowPath, chars) === "connected";
  return (rows ?? [])
    .filter((row) => row.available && row.installed && settings.addons.includes(row.id))
    .map((row) => {
      if (row.id !== "talvon") return { text: `${row.name} add-on installed`, ok: true };
      return connected
        ? { text: "Talvon add-on connected", ok: true }
        : { text: "Talvon add-on installed. Type /reload in game to add your characters.", ok: false };
    });
}

export function DoneStep({ page, settings, back }: { page: PageView; settings: Settings; back: () => void }) {
  // The window leaves the setup when the new settings arrive with settings-changed.
  const finish = usePress(() => commands.updateSettings({ onboarded: true }));
  return (
    <section class="onboarding-body">
      <h1>You're ready</h1>
      <p class="lead">Quillory keeps your add-ons up to date.</p>
      <ul class="benefits">
        {benefits(page.addons, settings, page.chars).map((line) => (
          <li key={line.text} class={line.ok ? "is-ok" : undefined}>
            <Glyph name="check" /> {line.text}
          </li>
        ))}
      </ul>
      <ErrorNote text={finish.error} />
      <div class="step-actions">
        <BackButton onClick={back} />
        <button type="button" class="btn btn-primary" disabled={finish.busy} onClick={finish.run}>
          Done <Glyph name="arrow-right" size={16} />
        </button>
      </div>
    </section>
  );
}
