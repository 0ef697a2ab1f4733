/** One page of the tour: what an add-on (or the app) does, with its picture. */
import { Glyph } from "../../shared/elements";
import { SITES, shortHostName } from "../../shared/hosts";
import type { AddonStatus } from "../../shared/types";
import { BackButton } from "../frame";
import { TourPicture } from "../tour";
import { TOUR_PAGES, type StepPlan, type TourPageId } from "./steps";

const PAGES: Record<TourPageId, { title: string; text: string }> = {
  quillory: {
    title: "Quillory Collector: your trophy cabinet",
    text: "Collect trophies as you play with the Quillory Collector and keep them in a cabinet in game. New trophy art arrives every week. The add-on also notes what your game sees, so the WoW Quillory database and map keep growing.",
  },
  talvon: {
    title: "Talvon: all your characters in one place",
    text: "Gold, levels, bags, bank and quests for every character, plus Talvon's guides in game. Up to date each time you log out or type /reload.",
  },
  "quillory-search": {
    title: "Quillory Search: find anything in game",
    text: "Find any NPC, quest, item or place from the WoW Quillory database without leaving the game, then follow an arrow there or see it on the map. It also notes what your game sees, so the database and map keep growing.",
  },
  brennick: {
    title: "Brennick: your guild's website",
    text: "Shares your guild roster and raid sign-ups with your guild's website, so nobody copies them by hand.",
  },
  app: {
    title: "Quillory keeps it all together",
    text: `Quillory installs the add-ons you choose and keeps them up to date. Look up your characters on ${shortHostName(SITES.maker)}, and what you discover helps the WoW Quillory database and map.`,
  },
};

export function TourPage({
  id,
  plan,
  rows,
  choose,
}: {
  id: TourPageId;
  plan: StepPlan;
  rows: readonly AddonStatus[] | undefined;
  choose: (step: StepPlan["next"]) => void;
}) {
  const { title, text } = PAGES[id];
  const soon = rows?.some((row) => row.id === id && !row.available) ?? false;
  const place = TOUR_PAGES.indexOf(id);
  return (
    <div class="tour">
      <div class="tour-text">
        <h1>{title}</h1>
        <p class="lead">{text}</p>
        {soon && <p class="tour-soon">Coming soon</p>}
        <div class="dots" role="img" aria-label={`Page ${place + 1} of ${TOUR_PAGES.length}`}>
          {TOUR_PAGES.map((page) => (
            <span key={page} class={page === id ? "is-current" : undefined} />
          ))}
        </div>
        <div class="step-actions">
          {plan.hasBack ? (
            <BackButton onClick={() => choose(plan.back)} />
          ) : (
            <span />
          )}
          <div class="actions">
            {plan.next !== "addons" && (
              <button type="button" class="btn btn-ghost" onClick={() => choose("addons")}>
                Skip
              </button>
            )}
            <button type="button" class="btn btn-primary" onClick={() => choose(plan.next)}>
              Next <Glyph name="arrow-right" size={16} />
            </button>
          </div>
        </div>
      </div>
      <div class="tour-visual">
        <TourPicture page={id} />
      </div>
    </div>
  );
}
