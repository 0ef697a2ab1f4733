import { Avatar, Glyph, Money, XpBar } from "../../shared/elements";
import { classColor, timeAgo } from "../../shared/format";
import type { CharacterSummary } from "../../shared/types";
import { facts, placeText } from "./derive";

/** Characters as rows that open their sheet: portrait, name, gold, place, save time and facts. */
export function CharList({
  characters,
  open,
  money = true,
}: {
  characters: readonly CharacterSummary[];
  open: (key: string) => void;
  money?: boolean;
}) {
  return (
    <ul class="char-list">
      {characters.map((c) => {
        const lines = facts(c);
        const xp = typeof c.xpMax === "number" && c.xpMax !== 0;
        return (
          <li key={c.key}>
            <button
              type="button"
              class="char-row"
              style={{ "--class": classColor(c.class) }}
              onClick={() => open(c.key)}
            >
              <Avatar character={c} size={44} />
              <span class="char-main">
                <span class="char-line">
                  <b class="char-name">{c.name}</b>
                  {money && <Money copper={c.money} />}
                </span>
                <span class="char-line char-sub">
                  <span class="char-where">{placeText(c)}</span>
                  <span class="char-when">{timeAgo(c.savedAt)}</span>
                </span>
                {(lines.length > 0 || xp) && (
                  <span class="char-facts">
                    <XpBar character={c} />
                    {lines.map((fact) => (
                      <span key={fact}>{fact}</span>
                    ))}
                  </span>
                )}
              </span>
              <span class="char-go">
                <Glyph name="chevron-right" size={18} />
              </span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}
