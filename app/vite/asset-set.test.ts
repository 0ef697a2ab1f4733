import { describe, expect, it } from "vitest";
import { assetSetProblems, expectedPage, pageProblems, scriptProblems } from "./asset-set";

const GOOD = [
  "index.html",
  "overlay.html",
  "assets/main-DqSEs9XB.js",
  "assets/overlay-DxrusiS0.js",
  "assets/suggestions-D3BCXdzY.js",
  "assets/item-icons-UcCUL3_p.js",
  "assets/suggestions-DFZxMuTe.css",
  "assets/main-goTLv2vH.css",
  "assets/overlay-CERyVEvO.css",
  "assets/Rubik-latin-CnQIisVs.woff2",
  "assets/Rubik-latin-ext-OacczzuJ.woff2",
  "assets/quillory-icon-CYW4xMJ-.png",
  "assets/quillory-logo-BB1x7Otn.png",
  "assets/chatgpt-logo-white-DWb_lE2-.svg",
];

const without = (file: string) => GOOD.filter((f) => f !== file);

describe("assetSetProblems", () => {
  it.each([
    ["the asset set", GOOD, []],
    ["a missing page", without("overlay.html"), ["missing overlay.html"]],
    [
      "a missing font",
      without("assets/Rubik-latin-ext-OacczzuJ.woff2"),
      ["missing assets/Rubik-latin-ext-<hash>.woff2"],
    ],
    [
      "an extra chunk",
      [...GOOD, "assets/hooks-J1NICLT0.js"],
      ["unexpected assets/hooks-J1NICLT0.js"],
    ],
    [
      "a second shared script",
      [...GOOD, "assets/suggestions-C0lOjdp3.js"],
      ["more than one assets/suggestions-<hash>.js"],
    ],
    [
      "a hash of the wrong length",
      [...without("assets/main-DqSEs9XB.js"), "assets/main-DqSEs9X.js"],
      ["missing assets/main-<hash>.js", "unexpected assets/main-DqSEs9X.js"],
    ],
    [
      "a name in the wrong case",
      [...without("assets/Rubik-latin-CnQIisVs.woff2"), "assets/rubik-latin-CnQIisVs.woff2"],
      ["missing assets/Rubik-latin-<hash>.woff2", "unexpected assets/rubik-latin-CnQIisVs.woff2"],
    ],
    ["a file outside assets/", [...GOOD, "favicon.svg"], ["unexpected favicon.svg"]],
  ])("reports %s", (_, files, expected) => {
    expect(assetSetProblems(files)).toEqual(expected);
  });
});

describe("pageProblems", () => {
  const built = `<!doctype html>
<html lang="en" style="background: #000">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <meta name="color-scheme" content="dark" />
    <title>Quillory</title>
    <script type="module" crossorigin src="/assets/main-DqSEs9XB.js"></script>
    <link rel="modulepreload" crossorigin href="/assets/suggestions-D3BCXdzY.js">
    <link rel="stylesheet" crossorigin href="/assets/suggestions-DFZxMuTe.css">
    <link rel="stylesheet" crossorigin href="/assets/main-goTLv2vH.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;

  it("accepts the main page as built", () => {
    expect(pageProblems("index.html", built, GOOD)).toEqual([]);
  });

  it.each([
    ["an inline script", built.replace("</head>", "<script>window.x = 1</script></head>")],
    [
      "the style sheets swapped",
      built.replace(
        /suggestions-DFZxMuTe\.css(.*)main-goTLv2vH\.css/s,
        "main-goTLv2vH.css$1suggestions-DFZxMuTe.css",
      ),
    ],
    ["a missing module preload", built.replace(/<link rel="modulepreload"[^>]*>/, "")],
    [
      "the overlay's title",
      built.replace("<title>Quillory</title>", "<title>Ask Quillory</title>"),
    ],
  ])("refuses the main page with %s", (_, html) => {
    expect(pageProblems("index.html", html, GOOD)).toEqual([
      expect.stringContaining("differs from the page markup"),
    ]);
  });

  it("refuses a page that names a file the build did not produce", () => {
    const html = built.replace("main-DqSEs9XB.js", "main-AAAAAAAA.js");
    expect(pageProblems("index.html", html, GOOD)).toEqual([
      "index.html names /assets/main-AAAAAAAA.js, which the build did not produce",
    ]);
  });

  it("expects the overlay page's own root class, title, script and sheet", () => {
    const overlay = expectedPage("overlay.html");
    expect(overlay).toContain('<html lang="en" class="overlay-root">');
    expect(overlay).toContain("<title>Ask Quillory</title>");
    expect(overlay).toContain('src="/assets/overlay-<hash>.js"');
    expect(overlay).toMatch(/suggestions-<hash>\.css">.*overlay-<hash>\.css">/);
  });
});

describe("scriptProblems", () => {
  it.each([
    ["eval", "const f=eval('1')", 1],
    ["new Function", "x=new Function('return 1')", 1],
    ["fetch", "fetch(l.href,o)", 1],
    ["plain code", "const evaluate=1;function prefetch2(){};x.evaluation()", 0],
  ])("finds %s", (_, code, count) => {
    expect(scriptProblems("assets/x.js", code)).toHaveLength(count);
  });
});
