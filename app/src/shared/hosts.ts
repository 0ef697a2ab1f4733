/**
 * Hosts outside the application that the pages reach. The security policy
 * allows images from the icon host and from nowhere else outside the app;
 * the sites open in the user's browser. A test keeps the hosts the backend
 * also knows equal to its own.
 */
export const ICON_HOST = "https://icons.wow-forever.example";

/** The three web sites of the main window's footer, and of the tour. */
export const SITES = {
  /** The code-name site. */
  codeName: "https://talvon.example",
  /** The maker's site: the web database, its characters and map. */
  maker: "https://quillory.example",
  /** The guild-website service. */
  brennick: "https://brennick.example",
} as const;

/** The footer's order. */
export const SITE_LINKS: readonly string[] = [SITES.codeName, SITES.maker, SITES.brennick];

/** A site's host name, as its link reads. */
export function hostName(url: string): string {
  return new URL(url).host;
}

/** A site's host name less a leading "www.", as the tour writes it. */
export function shortHostName(url: string): string {
  return hostName(url).replace(/^www\./, "");
}
