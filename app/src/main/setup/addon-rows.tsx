import type { ComponentChildren } from "preact";
import type { AddonStatus } from "../../shared/types";
import { addonDescription } from "./tracker";

/** An add-on's name in bold, what it is for, and whatever the caller adds. */
export function AddonRowText({ row, children }: { row: AddonStatus; children?: ComponentChildren }) {
  return (
    <span class="addon-row-text">
      <b>{row.name}</b>
      <span class="muted">{addonDescription(row.id)}</span>
      {children}
    </span>
  );
}

/**
 * The selection after one add-on is turned on or off: the available add-ons,
 * in list order, that are that one turned on or already selected.
 */
export function nextSelection(
  rows: readonly AddonStatus[],
  selected: readonly string[],
  id: string,
  on: boolean,
): string[] {
  return rows
    .filter((row) => row.available && (row.id === id ? on : selected.includes(row.id)))
    .map((row) => row.id);
}

function Side({ row }: { row: AddonStatus }) {
  if (!row.available) return <span class="addon-row-side muted">Coming soon</span>;
  if (!row.installed) return null;
  return (
    <span class="addon-row-side is-ok">
      {row.version === null ? "Installed" : `Installed, version ${row.version}`}
    </span>
  );
}

/** The add-ons to choose from, one checkbox each; add-ons not available yet cannot be chosen. */
export function AddonRows({
  rows,
  selected,
  onChange,
  disabled = false,
}: {
  rows: readonly AddonStatus[];
  selected: readonly string[];
  onChange: (selection: string[]) => void;
  disabled?: boolean;
}) {
  return (
    <ul class="addon-rows">
      {rows.map((row) => (
        <li key={row.id} class={row.available ? "addon-row" : "addon-row is-soon"}>
          <label class="addon-check">
            <input
              type="checkbox"
              checked={row.available && selected.includes(row.id)}
              disabled={disabled || !row.available}
              onChange={(event) =>
                onChange(nextSelection(rows, selected, row.id, event.currentTarget.checked))
              }
            />
            <AddonRowText row={row} />
          </label>
          <Side row={row} />
        </li>
      ))}
    </ul>
  );
}

const SHARING_TEXT =
  "Send creature locations, missing trophies, drops and other discoveries to WoW Quillory with your character’s name and guild. Your gold, bags, mail and chat stay out of these reports.";

/** Whether discoveries are shared with the web database. */
export function SharingSwitch({
  checked,
  onChange,
  disabled = false,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <label class="addon-check sharing">
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span class="addon-row-text">
        <b>Share what you discover</b>
        <span class="muted">{SHARING_TEXT}</span>
      </span>
    </label>
  );
}
