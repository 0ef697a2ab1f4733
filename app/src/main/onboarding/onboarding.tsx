/**
 * The first-run setup: the tour, the add-on choice, then signing in,
 * installing and the closing page, with the steps indicator on the last
 * three. It starts at the first tour page each time it is shown.
 */
import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { BrandLogo } from "../../shared/elements";
import type { PageView } from "../../shared/page-state";
import type { Settings } from "../../shared/types";
import { useViewFocus } from "../focus";
import { SiteLinks } from "../frame";
import { readiness } from "../routing";
import { AddonsStep } from "./addons-step";
import { DoneStep } from "./done-step";
import { InstallStep } from "./install-step";
import { SignInBlock } from "./signin";
import { FIRST_STEP, STEP_MARKS, isTourPage, stepPlan, type StepId } from "./steps";
import { TourPage } from "./tour-page";

/** The frame of the setup and of the sign-in page: logo, content, site links. */
export function OnboardingFrame({ place, children }: { place?: number; children: ComponentChildren }) {
  return (
    <div class="onboarding">
      <header class="onboarding-top">
        <BrandLogo height={34} />
        {place !== undefined && (
          <div class="steps">
            {STEP_MARKS.map((name, i) => (
              <span
                key={name}
                class={i + 1 < place ? "is-done" : i + 1 === place ? "is-current" : undefined}
                role="img"
                aria-label={name}
              />
            ))}
          </div>
        )}
      </header>
      <main class="onboarding-main">{children}</main>
      <SiteLinks />
    </div>
  );
}

export function Onboarding({ page, settings }: { page: PageView; settings: Settings }) {
  const [chosen, choose] = useState<StepId>(FIRST_STEP);
  const plan = stepPlan(chosen, readiness(page.account));
  const step = plan.shown;
  useViewFocus(step);
  const back = () => choose(plan.back);
  const next = () => choose(plan.next);
  return (
    <OnboardingFrame place={plan.setupPlace}>
      {/* Keyed by step: each step comes into view anew, with its entrance. */}
      {isTourPage(step) && <TourPage key={step} id={step} plan={plan} rows={page.addons} choose={choose} />}
      {step === "addons" && <AddonsStep page={page} settings={settings} back={back} next={next} />}
      {step === "signin" && (
        <div class="onboarding-body">
          <SignInBlock page={page} back={back} done={() => choose("install")} />
        </div>
      )}
      {step === "install" && <InstallStep page={page} settings={settings} back={back} next={next} />}
      {step === "done" && <DoneStep page={page} settings={settings} back={back} />}
    </OnboardingFrame>
  );
}

/** Shown after the setup while the account is not ready; it moves on by itself once it is. */
export function SignInPage({ page }: { page: PageView }) {
  return (
    <OnboardingFrame>
      <div class="onboarding-body">
        <SignInBlock page={page} />
      </div>
    </OnboardingFrame>
  );
}
