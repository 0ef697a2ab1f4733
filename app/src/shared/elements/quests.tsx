import { questColor } from "../format";
import type { Quest } from "../types";
import { Glyph } from "./glyph";

type QuestEntry = Pick<Quest, "title" | "level" | "complete" | "objectives">;

/** A quest log: titles coloured by difficulty, completion or level, open objectives. */
export function QuestList({ quests, level }: { quests: QuestEntry[]; level: number | null | undefined }) {
  return (
    <ul class="quests">
      {quests.map((quest, index) => {
        const color = questColor(quest.level, level);
        return (
          <li key={index}>
            <div class="quest-head">
              <b style={color ? { color } : undefined}>{quest.title}</b>
              {quest.complete ? (
                <span class="quest-done">
                  <Glyph name="check" size={14} /> Complete
                </span>
              ) : (
                typeof quest.level === "number" && (
                  <span class="muted small">{`Level ${quest.level}`}</span>
                )
              )}
            </div>
            {!quest.complete && quest.objectives.length > 0 && (
              <ul class="objectives">
                {quest.objectives.map((objective, n) => (
                  <li key={n} class={objective.done ? "is-done" : undefined}>
                    {objective.text}
                  </li>
                ))}
              </ul>
            )}
          </li>
        );
      })}
    </ul>
  );
}
