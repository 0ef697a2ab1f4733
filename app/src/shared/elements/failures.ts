import { useState } from "preact/hooks";

const NONE: ReadonlySet<string> = new Set();

/**
 * The image addresses that failed to load, forgotten when `key` (what the
 * element shows) changes: a new address is always tried again.
 */
export function useFailures(key: string): [ReadonlySet<string>, (address: string) => void] {
  const [state, setState] = useState({ key, failed: NONE });
  const failed = state.key === key ? state.failed : NONE;
  const fail = (address: string) =>
    setState((old) => ({
      key,
      failed: new Set([...(old.key === key ? old.failed : []), address]),
    }));
  return [failed, fail];
}
