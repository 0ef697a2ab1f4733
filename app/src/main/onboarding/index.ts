/** The first-run setup and the sign-in page. */
export { benefits } from "./done-step";
export { canContinue, chosenRows } from "./install-step";
export { InstallWork, type InstallDeps } from "./install-work";
export { Onboarding, OnboardingFrame, SignInPage } from "./onboarding";
export { SignInBlock } from "./signin";
export { sentSelection, shownSelection } from "./addons-step";
export * from "./steps";
