/**
 * The overlay's head: the application mark, the character picker (or the
 * name "Quillory" while no character is known), and the buttons that start
 * afresh and close the window. The head and its title area move the window.
 */
import { useState } from "preact/hooks";
import {
  AppMark,
  Avatar,
  Glyph,
  classColor,
  commands,
  identityLine,
  timeAgo,
  type CharacterSummary,
} from "../../shared";

// Nothing is shown when these fail: the selection or the window simply stays.
const ignore = () => {};

/**
 * The selected character with an invisible list over it to choose another.
 * The page never changes the selection itself: it follows the settings,
 * which the backend announces after the change.
 */
function Picker({
  characters,
  selected,
  sample,
}: {
  characters: readonly CharacterSummary[];
  selected: CharacterSummary;
  sample: boolean;
}) {
  const [, redraw] = useState(0);
  const choose = (key: string) => {
    commands.updateSettings({ selectedCharacter: key }).catch(ignore);
    // Until the settings answer, the list shows the selection they hold.
    redraw((n) => n + 1);
  };
  return (
    <div class="ov-char" style={{ "--class": classColor(selected.class) }}>
      <Avatar character={selected} size={26} />
      <div class="ov-char-meta">
        <strong class="ov-char-name">{selected.name}</strong>
        <span class="ov-char-line">
          {identityLine(selected)} · updated {timeAgo(selected.savedAt)}
          {sample ? " · sample" : ""}
        </span>
      </div>
      <select
        aria-label="Character"
        value={selected.key}
        onChange={(event) => choose(event.currentTarget.value)}
      >
        {characters.map((c) => (
          <option key={c.key} value={c.key}>
            {`${c.name}, ${identityLine(c)}`}
          </option>
        ))}
      </select>
    </div>
  );
}

export function Head({
  characters,
  selected,
  sample,
  onNewQuestion,
}: {
  characters: readonly CharacterSummary[];
  selected: CharacterSummary | undefined;
  sample: boolean;
  onNewQuestion: () => void;
}) {
  return (
    <header class="ov-head" data-drag-region>
      <div class="ov-title" data-drag-region>
        <AppMark size={22} />
        {selected ? (
          <Picker characters={characters} selected={selected} sample={sample} />
        ) : (
          <div class="ov-char-meta" data-drag-region>
            <strong data-drag-region>Quillory</strong>
          </div>
        )}
      </div>
      <div class="ov-actions">
        <button
          type="button"
          class="ov-icon"
          title="New question"
          aria-label="New question"
          onClick={onNewQuestion}
        >
          <Glyph name="plus" size={16} />
        </button>
        <button
          type="button"
          class="ov-icon"
          title="Close"
          aria-label="Close"
          onClick={() => commands.hideOverlay().catch(ignore)}
        >
          <Glyph name="close" size={16} />
        </button>
      </div>
    </header>
  );
}
