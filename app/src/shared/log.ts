/**
 * The page's console lines for failures the user need not see: one line,
 * "<label>: <sentence>", the sentence being what the user would have been
 * shown (`errorText` of whatever failed).
 */
import { errorText } from "./commands";

export function logFailure(label: string, failure: unknown): void {
  console.error(`${label}: ${errorText(failure)}`);
}
