/**
 * The overlay's keys: Enter in the compose field asks, Shift+Enter is a new
 * line, Escape anywhere hides the window. None of them acts while an input
 * method is composing text, where Enter and Escape belong to the composition.
 */

/** Whether the key is part of an input method's composition. */
export function composing(event: KeyboardEvent): boolean {
  // 229 is what some engines report for keys the input method takes.
  return event.isComposing || event.keyCode === 229;
}

/** Enter without Shift, outside a composition: ask the compose text. */
export function asksOnEnter(event: KeyboardEvent): boolean {
  return event.key === "Enter" && !event.shiftKey && !composing(event);
}

/** Escape outside a composition: hide the overlay. */
export function hidesOnEscape(event: KeyboardEvent): boolean {
  return event.key === "Escape" && !composing(event);
}
