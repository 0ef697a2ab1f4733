/**
 * Where the focus goes when the view or the setup step changes: to the new
 * view's heading (else its main landmark), so that keyboard and
 * screen-reader users start at the top of what is new instead of on the
 * page's body, where the button they pressed went away.
 */
import { useEffect } from "preact/hooks";

export function focusViewStart(root: ParentNode = document): void {
  const target = root.querySelector<HTMLElement>("h1") ?? root.querySelector<HTMLElement>("main");
  if (!target) return;
  if (!target.hasAttribute("tabindex")) target.tabIndex = -1;
  target.focus({ preventScroll: true });
}

/** Moves the focus to the view's start whenever `key` (the view or step shown) changes. */
export function useViewFocus(key: string): void {
  useEffect(() => focusViewStart(), [key]);
}
