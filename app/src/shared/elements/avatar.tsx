import { classColor, classIcon, initials, raceIcon } from "../format";
import type { CharacterSummary } from "../types";
import { useFailures } from "./failures";

export type AvatarCharacter = Pick<CharacterSummary, "name" | "class" | "race" | "sex">;

/**
 * A character's round portrait: the race icon, else the class icon, else the
 * initials on the class colour, moving on when an image fails to load. From
 * 40 px up the class icon sits on the race portrait as a badge.
 */
export function Avatar({ character, size = 40 }: { character: AvatarCharacter; size?: number }) {
  const race = raceIcon(character.race, character.sex);
  const cls = classIcon(character.class);
  const images = [race, cls].filter((address): address is string => address !== undefined);
  const [failed, fail] = useFailures(images.join(" "));
  const shown = images.find((address) => !failed.has(address));
  const badge = `badge ${cls}`;
  const showBadge =
    size >= 40 && cls !== undefined && shown !== undefined && shown === race && !failed.has(badge);
  const style = {
    width: `${size}px`,
    height: `${size}px`,
    fontSize: `${Math.max(10, Math.round(size * 0.36))}px`,
    "--class": classColor(character.class),
  };
  return (
    // The name always stands beside the avatar: its initials would only be read twice.
    <span class="avatar" style={style} aria-hidden="true">
      {shown === undefined ? (
        initials(character.name)
      ) : (
        <img class="avatar-img" key={shown} src={shown} alt="" onError={() => fail(shown)} />
      )}
      {showBadge && <img class="avatar-class" src={cls} alt="" onError={() => fail(badge)} />}
    </span>
  );
}
