import { commands } from "../../shared/commands";
import { SITE_LINKS, hostName } from "../../shared/hosts";
import { logFailure } from "../../shared/log";

/** The three sites under every view; each opens in the browser. */
export function SiteLinks() {
  const open = (url: string) => {
    commands.openExternal(url).catch((error: unknown) => logFailure("open", error));
  };
  return (
    <nav class="site-links">
      {SITE_LINKS.map((url) => (
        <button key={url} type="button" class="site-link" onClick={() => open(url)}>
          {hostName(url)}
        </button>
      ))}
    </nav>
  );
}
