import { xpShare } from "../format";
import type { CharacterSummary } from "../types";

const percent = (share: number) => `${share * 100}%`;

/** The experience bar of a character's level, rested share included; nothing when unknown. */
export function XpBar({
  character,
  label = false,
}: {
  character: Pick<CharacterSummary, "level" | "xp" | "xpMax" | "rested">;
  label?: boolean;
}) {
  const share = xpShare(character.xp, character.xpMax, character.rested);
  const level = character.level;
  if (!share || typeof level !== "number" || !Number.isFinite(level)) return null;
  const text = `${Math.round(share.done * 100)}% to level ${level + 1}`;
  return (
    <div class={share.rested > 0 ? "xp is-rested" : "xp"} title={text} role="img" aria-label={text}>
      <div class="xp-bar">
        <div class="xp-done" style={{ width: percent(share.done) }} />
        <div
          class="xp-rested"
          style={{ left: percent(share.done), width: percent(share.rested) }}
        />
      </div>
      {label && <span class="xp-label">{text}</span>}
    </div>
  );
}
