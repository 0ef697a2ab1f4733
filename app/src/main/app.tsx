/**
 * The main window's page: the shared page data, and the view the routing
 * picks from it and from the page selection (home, settings or a
 * character), which lives as long as the page.
 */
import { useState } from "preact/hooks";
import { usePageState, type PageView } from "../shared/page-state";
import { Home } from "./home";
import { Onboarding, SignInPage } from "./onboarding";
import { useViewFocus } from "./focus";
import { HOME, route, type Selection } from "./routing";
import { SettingsView } from "./settings";
import { Sheet } from "./sheet";

/** Before the settings and the account are known: black, or why they could not be fetched. */
function Boot({ page }: { page: PageView }) {
  if (page.startError === undefined) return <main class="boot" />;
  return (
    <main class="boot boot-failed">
      <p class="field-note is-error" role="alert">
        {page.startError}
      </p>
      <button type="button" class="btn btn-secondary" onClick={page.retryStart}>
        Try again
      </button>
    </main>
  );
}

export function MainWindow({ page }: { page: PageView }) {
  const [selection, select] = useState<Selection>(HOME);
  const home = () => select(HOME);
  const settings = () => select({ page: "settings" });
  const shown = route(page, selection);
  useViewFocus(shown === "character" && selection.page === "character" ? `character ${selection.key}` : shown);
  switch (shown) {
    case "boot":
      return <Boot page={page} />;
    case "onboarding":
      return <Onboarding page={page} settings={page.settings!} />;
    case "signin":
      return <SignInPage page={page} />;
    case "settings":
      return <SettingsView page={page} back={home} />;
    case "character":
      return (
        <Sheet
          page={page}
          characterKey={selection.page === "character" ? selection.key : ""}
          back={home}
          openSettings={settings}
        />
      );
    case "home":
      return (
        <Home page={page} openSettings={settings} openCharacter={(key) => select({ page: "character", key })} />
      );
  }
}

/** The page's root: it owns the shared page data for the life of the page. */
export function Main() {
  const page = usePageState();
  return <MainWindow page={page} />;
}
