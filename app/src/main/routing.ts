/**
 * Which view the main window shows, from the shared page data and the page
 * selection: a blank screen until the settings and the account are known,
 * the first-run setup until it is finished, the sign-in page while the
 * account is not linked to Battle.net, and otherwise the view the user
 * selected. The selection outlives setup and the sign-in page, so the user
 * comes back to where they were.
 */
import type { AccountStatus, Settings } from "../shared/types";

export type Selection = { page: "home" } | { page: "settings" } | { page: "character"; key: string };

export const HOME: Selection = Object.freeze({ page: "home" });

export type Readiness = "ready" | "signin";

/** Ready once the account is signed in with a BattleTag. */
export function readiness(account: AccountStatus | undefined): Readiness {
  return account?.signedIn === true && typeof account.battletag === "string" && account.battletag !== ""
    ? "ready"
    : "signin";
}

export type Route = "boot" | "onboarding" | "signin" | "home" | "settings" | "character";

export function route(
  data: { settings?: Settings; account?: AccountStatus },
  selection: Selection,
): Route {
  if (data.settings === undefined || data.account === undefined) return "boot";
  if (!data.settings.onboarded) return "onboarding";
  if (readiness(data.account) === "signin") return "signin";
  return selection.page;
}
