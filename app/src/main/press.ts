/**
 * What every button that calls the backend needs: one call at a time (a
 * double click sends one call, the control is disabled while it runs), the
 * refusal's sentence kept for the control to show, and nothing done with an
 * answer that arrives after the view was left.
 */
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../shared/commands";

/** False once the component that asked has gone away. */
export function useAlive(): () => boolean {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return () => alive.current;
}

export interface Press<A extends unknown[] = []> {
  busy: boolean;
  /** The sentence of the last refusal, until the next press. */
  error: string | undefined;
  /** Runs the action with these arguments, unless it is running already. */
  run(...args: A): void;
}

/**
 * A control's press: `action` runs unless it is running already; its
 * refusal becomes `error` while the view is there (and `failed` hears of it
 * in any case); `done` sees its answer, only while the view is still there.
 */
export function usePress<T, A extends unknown[] = []>(
  action: (...args: A) => Promise<T>,
  { done, failed }: { done?: (value: T) => void; failed?: (error: unknown) => void } = {},
): Press<A> {
  const alive = useAlive();
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const run = (...args: A) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError(undefined);
    action(...args).then(
      (value) => {
        running.current = false;
        if (!alive()) return;
        setBusy(false);
        done?.(value);
      },
      (fault: unknown) => {
        running.current = false;
        failed?.(fault);
        if (!alive()) return;
        setBusy(false);
        setError(errorText(fault));
      },
    );
  };
  return { busy, error, run };
}
