/** The header bars of the signed-in views, and the error note. */
import type { ComponentChildren } from "preact";
import { Glyph } from "../../shared/elements";

export function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="btn btn-ghost" onClick={onClick}>
      <Glyph name="arrow-left" size={16} /> Back
    </button>
  );
}

export function SettingsButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="icon-btn" title="Settings" aria-label="Settings" onClick={onClick}>
      <Glyph name="settings" />
    </button>
  );
}

export function TopBar({ children }: { children: ComponentChildren }) {
  return <header class="topbar">{children}</header>;
}

/** A refusal's sentence, or any other failure, under what it belongs to. */
export function ErrorNote({ text }: { text: string | null | undefined }) {
  if (text === undefined || text === null || text === "") return null;
  return <p class="field-note is-error">{text}</p>;
}
