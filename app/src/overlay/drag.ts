/**
 * The borderless overlay window is moved by its head: a primary press on an
 * element marked `data-drag-region` (the mark itself, not what it holds, so
 * controls inside never start a move) asks the shell to drag the window; a
 * double press toggles its maximized state.
 */
import { invoke, logFailure } from "../shared";

export const DRAG_REGION = "data-drag-region";

/** The shell's command for a press on the page, or none when the press is not on a drag region. */
export function dragCommand(event: MouseEvent): string | undefined {
  if (event.button !== 0) return undefined;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION)) return undefined;
  return event.detail === 2
    ? "plugin:window|internal_toggle_maximize"
    : "plugin:window|start_dragging";
}

/** The page's handler of presses (on the document). */
export function onDragPress(event: MouseEvent): void {
  const command = dragCommand(event);
  if (!command) return;
  event.preventDefault();
  invoke(command).catch((error: unknown) => logFailure("drag", error));
}
