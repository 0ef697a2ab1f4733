/**
 * The questions the overlay offers before the first one is asked: a few
 * about what the character has going on (a quest to hand in or finish, full
 * bags, a profession to raise, where to level), then two that fit anyone.
 */
import type { CharacterSummary } from "./types";

/** The questions offered to everyone, after the character's own. */
export const STANDING_QUESTIONS: readonly string[] = Object.freeze([
  "What should I upgrade first?",
  "How much gold do all my characters have?",
]);

type Suggestable = Pick<CharacterSummary, "quests" | "bagSlots" | "professions" | "level">;

const named = (text: unknown): text is string => typeof text === "string" && text.trim() !== "";

const isNumber = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value);

/** The character's own questions, in the order they are offered. */
function ownQuestions(character: Suggestable): string[] {
  const out: string[] = [];
  const quests = Array.isArray(character.quests) ? character.quests : [];
  const complete = quests.find((quest) => quest?.complete === true);
  if (complete) {
    if (named(complete.title)) out.push(`Where do I hand in ${complete.title}?`);
  } else if (quests.length > 0 && named(quests[0]?.title)) {
    out.push(`How do I finish ${quests[0].title}?`);
  }
  if (isNumber(character.bagSlots?.used) && character.bagSlots.used > 0) {
    out.push("What in my bags should I sell?");
  }
  const professions = Array.isArray(character.professions) ? character.professions : [];
  const raising = professions.find(
    (p) => isNumber(p?.max) && isNumber(p.rank) && p.max > 0 && p.rank < p.max,
  );
  if (raising && named(raising.name)) out.push(`How do I get ${raising.name} to ${raising.max}?`);
  if (isNumber(character.level) && character.level < 60) {
    out.push(`Where should I quest at level ${character.level}?`);
  }
  return out;
}

/**
 * Up to `count` questions for `character` (or for no character: the two
 * standing ones), each text once, the first of a repeat kept.
 */
export function suggestQuestions(
  character: Suggestable | null | undefined,
  count: number,
): string[] {
  const all = [...(character ? ownQuestions(character) : []), ...STANDING_QUESTIONS];
  return [...new Set(all)].slice(0, Math.max(0, count));
}
