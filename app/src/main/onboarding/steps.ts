/**
 * The order of the first-run setup: five tour pages, the add-on choice, then
 * the three setup steps (sign-in, install, done). No setup step is reached
 * before the account is ready; a ready account skips the sign-in step unless
 * the user is on it.
 */
import type { Readiness } from "../routing";

export const TOUR_PAGES = ["quillory", "talvon", "quillory-search", "brennick", "app"] as const;
export type TourPageId = (typeof TOUR_PAGES)[number];

export const SETUP_STEPS = ["signin", "install", "done"] as const;
export type SetupStepId = (typeof SETUP_STEPS)[number];

export type StepId = TourPageId | "addons" | SetupStepId;

export const FIRST_STEP: StepId = "quillory";

export interface StepPlan {
  /** The step on screen. */
  shown: StepId;
  /** The steps in order, as they stand for this account. */
  sequence: StepId[];
  next: StepId;
  back: StepId;
  /** Back is offered from the second step on. */
  hasBack: boolean;
  /** 1 to 3 on the setup steps, which the steps indicator counts; none before them. */
  setupPlace: number | undefined;
}

export function isTourPage(step: StepId): step is TourPageId {
  return (TOUR_PAGES as readonly string[]).includes(step);
}

export function stepPlan(chosen: StepId, ready: Readiness): StepPlan {
  const shown: StepId = isTourPage(chosen) || chosen === "addons" || ready === "ready" ? chosen : "signin";
  const all: StepId[] = [...TOUR_PAGES, "addons", ...SETUP_STEPS];
  const sequence = all.filter(
    (step) => step !== "signin" || ready !== "ready" || shown === "signin",
  );
  const found = sequence.indexOf(shown);
  const i = found < 0 ? 0 : found;
  const place = (SETUP_STEPS as readonly StepId[]).indexOf(shown);
  return {
    shown,
    sequence,
    next: sequence[Math.min(i + 1, sequence.length - 1)],
    back: sequence[Math.max(i - 1, 0)],
    hasBack: i > 0,
    setupPlace: place < 0 ? undefined : place + 1,
  };
}

/** The accessible names of the steps indicator's three marks. */
export const STEP_MARKS = SETUP_STEPS.map((_, i) => `Step ${i + 1} of 3`);
