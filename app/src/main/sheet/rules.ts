/** The character sheet's rules: free bag cells, where the tooltip opens, standings' colours, bars. */
import { formatMoney } from "../../shared/format";
import type { CharacterSheet, CharacterSummary } from "../../shared/types";

/** Battle.net characters have keys of their own; the roster, not the saved data, knows them. */
export function isBnetKey(key: string): boolean {
  return key.startsWith("bnet:");
}

/** At most this many empty cells after the stacks. */
export const MAX_FREE = 200;

/** The empty cells after a bag's stacks: total − used from the summary, 0 without one. */
export function freeSlots(bagSlots: CharacterSummary["bagSlots"] | undefined): number {
  if (!bagSlots) return 0;
  return bagSlots.total - bagSlots.used;
}

/** The number of free cells a grid draws. */
export function freeCells(free: number): number {
  if (!Number.isFinite(free)) return 0;
  return Math.min(MAX_FREE, Math.max(0, Math.trunc(free)));
}

export const TOOLTIP_ROOM = 268;

/** Where a cell's tooltip opens, in window coordinates: right of the cell, kept inside the window. */
export function tooltipPlace(
  cell: { right: number; top: number },
  windowWidth: number,
): { x: number; y: number } {
  return { x: Math.min(cell.right + 6, windowWidth - TOOLTIP_ROOM), y: Math.max(8, cell.top - 4) };
}

const RANK_COLOURS = ["#cc4d38", "#cc4d38", "#bf4500", "#e6b300", "#00991a", "#00991a", "#00991a", "#00991a"];

/** The colour of a standing, its rank kept within Hated to Exalted. */
export function rankColour(rank: number): string {
  const r = Number.isFinite(rank) ? Math.min(8, Math.max(1, Math.trunc(rank))) : 1;
  return RANK_COLOURS[r - 1];
}

/** How full a bar is, in percent: 0 without a positive maximum. */
export function meterPercent(value: number, max: number): number {
  if (!(max > 0) || !Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, (value / max) * 100));
}

/** "Item level 62"; none for a level of 0 or none. */
export function itemLevelMeta(level: number | null | undefined): string | undefined {
  if (typeof level !== "number" || !Number.isFinite(level) || level === 0) return undefined;
  return `Item level ${Math.round(level)}`;
}

/** "2 letters, 1g 5s 0c"; none when there is no letter (no Mail section then). */
export function mailMeta(mail: CharacterSheet["mail"]): string | undefined {
  if (!mail || !(mail.letters > 0)) return undefined;
  const letters = mail.letters === 1 ? "1 letter" : `${mail.letters} letters`;
  return mail.money > 0 ? `${letters}, ${formatMoney(mail.money)}` : letters;
}

/** "12 of 16 slots used", from the summary. */
export function bagMeta(bagSlots: CharacterSummary["bagSlots"] | undefined): string | undefined {
  return bagSlots ? `${bagSlots.used} of ${bagSlots.total} slots used` : undefined;
}

/** A stack's accessible name: "Linen Cloth ×20", or the name alone for one. */
export function stackLabel(stack: { name: string; count: number }): string {
  return stack.count > 1 ? `${stack.name} ×${stack.count}` : stack.name;
}
