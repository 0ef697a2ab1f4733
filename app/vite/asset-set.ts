/**
 * What the production build must produce, and the checks that fail the build
 * when it does not: the shell serves exactly this set under its security
 * policy, so an extra, missing or renamed file, a changed page or a script
 * the policy would refuse is a broken application, not a detail.
 */

/** The two pages, at the root. */
export const PAGES = ["index.html", "overlay.html"] as const;

/** Every other file: assets/<base>-<8-character build hash>.<extension>. */
export const HASHED_ASSETS: readonly (readonly [base: string, ext: string])[] = [
  ["main", "js"],
  ["overlay", "js"],
  ["suggestions", "js"],
  ["item-icons", "js"],
  ["suggestions", "css"],
  ["main", "css"],
  ["overlay", "css"],
  ["Rubik-latin", "woff2"],
  ["Rubik-latin-ext", "woff2"],
  ["quillory-icon", "png"],
  ["quillory-logo", "png"],
  ["chatgpt-logo-white", "svg"],
];

const HASH = "[A-Za-z0-9_-]{8}";

function hashedPattern(base: string, ext: string): RegExp {
  return new RegExp(`^assets/${base}-${HASH}\\.${ext}$`);
}

/** Problems with the set of built file names (paths relative to the output folder). */
export function assetSetProblems(files: readonly string[]): string[] {
  const problems: string[] = [];
  const claimed = new Set<string>();
  for (const page of PAGES) {
    if (files.includes(page)) claimed.add(page);
    else problems.push(`missing ${page}`);
  }
  for (const [base, ext] of HASHED_ASSETS) {
    const pattern = hashedPattern(base, ext);
    const matches = files.filter((file) => pattern.test(file));
    if (matches.length === 0) problems.push(`missing assets/${base}-<hash>.${ext}`);
    if (matches.length > 1) problems.push(`more than one assets/${base}-<hash>.${ext}`);
    matches.forEach((file) => claimed.add(file));
  }
  for (const file of files) {
    if (!claimed.has(file)) problems.push(`unexpected ${file}`);
  }
  return problems;
}

/** The markup each page must have once its hashed names are replaced by "<hash>". */
export function expectedPage(page: (typeof PAGES)[number]): string {
  const overlay = page === "overlay.html";
  const entry = overlay ? "overlay" : "main";
  return [
    "<!doctype html>",
    // The main window is black from its first frame, before any style sheet is in.
    overlay ? '<html lang="en" class="overlay-root">' : '<html lang="en" style="background: #000">',
    "<head>",
    '<meta charset="UTF-8" />',
    '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
    ...(overlay ? [] : ['<meta name="color-scheme" content="dark" />']),
    `<title>${overlay ? "Ask Quillory" : "Quillory"}</title>`,
    `<script type="module" crossorigin src="/assets/${entry}-<hash>.js"></script>`,
    '<link rel="modulepreload" crossorigin href="/assets/suggestions-<hash>.js">',
    '<link rel="stylesheet" crossorigin href="/assets/suggestions-<hash>.css">',
    `<link rel="stylesheet" crossorigin href="/assets/${entry}-<hash>.css">`,
    "</head>",
    "<body>",
    '<div id="root"></div>',
    "</body>",
    "</html>",
  ].join("");
}

/**
 * Problems with one built page: its markup, and every address it names
 * being a file of the set.
 */
export function pageProblems(
  page: (typeof PAGES)[number],
  html: string,
  files: readonly string[],
): string[] {
  const problems: string[] = [];
  const normalised = html
    .replace(/>\s+</g, "><")
    .trim()
    .replace(/^<!doctype html>/i, "<!doctype html>")
    .replace(new RegExp(`(/assets/[A-Za-z0-9_-]+?)-${HASH}\\.`, "g"), "$1-<hash>.");
  if (normalised !== expectedPage(page)) {
    problems.push(`${page} differs from the page markup:\n  built:    ${normalised}`);
  }
  for (const [, address] of html.matchAll(/(?:src|href)="([^"]*)"/g)) {
    if (!files.includes(address.replace(/^\//, ""))) {
      problems.push(`${page} names ${address}, which the build did not produce`);
    }
  }
  return problems;
}

/** Constructs the security policy refuses: evaluated strings and fetched module preloads. */
const REFUSED_IN_SCRIPTS: readonly (readonly [RegExp, string])[] = [
  [/\beval\s*\(/, "eval"],
  [/\bnew\s+Function\s*\(/, "new Function"],
  [/\bfetch\s*\(/, "fetch"],
];

export function scriptProblems(file: string, code: string): string[] {
  return REFUSED_IN_SCRIPTS.filter(([pattern]) => pattern.test(code)).map(
    ([, name]) => `${file} uses ${name}, which the pages' security policy refuses`,
  );
}
