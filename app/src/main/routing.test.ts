import { describe, expect, it } from "vitest";
import * as fixtures from "../../test/fixtures";
import { stepPlan, type StepId } from "./onboarding/steps";
import { readiness, route, type Selection } from "./routing";

const { fresh, onboarded } = fixtures.settings;
const { signedOut, noBattletag, ready } = fixtures.accounts;
const CHARACTER: Selection = { page: "character", key: "Doran-Realm" };

describe("routing", () => {
  it.each([
    ["signed out", signedOut, "signin"],
    ["signed in without a BattleTag", noBattletag, "signin"],
    ["an empty BattleTag", { ...ready, battletag: "" }, "signin"],
    ["a BattleTag but signed out", { ...ready, signedIn: false }, "signin"],
    ["ready", ready, "ready"],
    ["not known yet", undefined, "signin"],
  ] as const)("an account %s is %s", (_, account, expected) => {
    expect(readiness(account)).toBe(expected);
  });

  it.each([
    ["nothing known", {}, { page: "home" }, "boot"],
    ["no account yet", { settings: onboarded }, { page: "home" }, "boot"],
    ["no settings yet", { account: ready }, { page: "settings" }, "boot"],
    ["setup not finished, even when ready", { settings: fresh, account: ready }, CHARACTER, "onboarding"],
    ["setup finished, signed out", { settings: onboarded, account: signedOut }, { page: "settings" }, "signin"],
    ["setup finished, no BattleTag", { settings: onboarded, account: noBattletag }, CHARACTER, "signin"],
    ["ready, home", { settings: onboarded, account: ready }, { page: "home" }, "home"],
    ["ready, settings", { settings: onboarded, account: ready }, { page: "settings" }, "settings"],
    ["ready, a character", { settings: onboarded, account: ready }, CHARACTER, "character"],
  ] as const)("%s: %s", (_, data, selection, expected) => {
    expect(route(data, selection as Selection)).toBe(expected);
  });
});

describe("the onboarding step order", () => {
  // chosen, readiness -> shown, next, back, Back offered, setup place
  it.each<[StepId, "ready" | "signin", StepId, StepId, StepId, boolean, number | undefined]>([
    ["quillory", "signin", "quillory", "talvon", "quillory", false, undefined],
    ["brennick", "signin", "brennick", "app", "quillory-search", true, undefined],
    ["app", "signin", "app", "addons", "brennick", true, undefined],
    ["addons", "signin", "addons", "signin", "app", true, undefined],
    ["addons", "ready", "addons", "install", "app", true, undefined],
    ["signin", "signin", "signin", "install", "addons", true, 1],
    // A ready account reached by other means stays on the sign-in step.
    ["signin", "ready", "signin", "install", "addons", true, 1],
    // No setup step before the account is ready.
    ["install", "signin", "signin", "install", "addons", true, 1],
    ["done", "signin", "signin", "install", "addons", true, 1],
    ["install", "ready", "install", "done", "addons", true, 2],
    ["done", "ready", "done", "done", "install", true, 3],
  ])("%s with an account that is %s shows %s", (chosen, ready, shown, next, back, hasBack, place) => {
    const plan = stepPlan(chosen, ready);
    expect([plan.shown, plan.next, plan.back, plan.hasBack, plan.setupPlace]).toEqual([
      shown,
      next,
      back,
      hasBack,
      place,
    ]);
  });

  it("leaves the sign-in step out of the sequence for a ready account", () => {
    expect(stepPlan("install", "ready").sequence).toEqual([
      "quillory",
      "talvon",
      "quillory-search",
      "brennick",
      "app",
      "addons",
      "install",
      "done",
    ]);
    expect(stepPlan("install", "signin").sequence).toContain("signin");
  });
});
