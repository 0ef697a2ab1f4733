// @vitest-environment node
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// One real production build into a temporary folder; the build itself fails
// when the output is not the asset set, so these checks look at what the set
// holds and how its files name each other.
let out = "";
const read = (file: string) => readFileSync(join(out, file), "utf8");
let assets: string[] = [];
const find = (prefix: string, ext: string) => {
  const name = assets.find((f) => new RegExp(`^${prefix}-[A-Za-z0-9_-]{8}\\.${ext}$`).test(f));
  if (!name) throw new Error(`no ${prefix}.${ext} in ${assets.join(", ")}`);
  return name;
};

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), "quillory-app-"));
  await build({
    configFile: join(import.meta.dirname, "../vite.config.ts"),
    logLevel: "silent",
    build: { outDir: out, emptyOutDir: true },
  });
  assets = readdirSync(join(out, "assets"));
}, 120_000);

afterAll(() => {
  if (out) rmSync(out, { recursive: true, force: true });
});

describe("the production build", () => {
  it("links the pages to the shared script by relative addresses", () => {
    const shared = find("suggestions", "js");
    for (const entry of ["main", "overlay"]) {
      const imports = [...read(`assets/${find(entry, "js")}`).matchAll(/from\s*"([^"]+)"/g)].map(
        (m) => m[1],
      );
      expect(imports).toEqual([`./${shared}`]);
    }
  });

  it("loads the item-icon table only through one dynamic import of the shared script", () => {
    const table = find("item-icons", "js");
    expect(
      [...read(`assets/${find("suggestions", "js")}`).matchAll(/import\(\s*"([^"]+)"\s*\)/g)].map(
        (m) => m[1],
      ),
    ).toEqual([`./${table}`]);
    for (const entry of ["main", "overlay"])
      expect(read(`assets/${find(entry, "js")}`)).not.toContain(table);
  });

  it("keeps the Markdown renderer in the overlay's script, out of the shared one", () => {
    // A member name of the renderer that minifying keeps.
    const renderer = /\bvalidateLink\b/;
    expect(read(`assets/${find("overlay", "js")}`)).toMatch(renderer);
    expect(read(`assets/${find("suggestions", "js")}`)).not.toMatch(renderer);
    expect(read(`assets/${find("main", "js")}`)).not.toMatch(renderer);
  });

  it("names images and fonts by their absolute keys", () => {
    const shared = read(`assets/${find("suggestions", "js")}`);
    for (const [base, ext] of [
      ["quillory-icon", "png"],
      ["quillory-logo", "png"],
      ["chatgpt-logo-white", "svg"],
    ]) {
      expect(shared).toContain(`"/assets/${find(base, ext)}"`);
    }
    const sheet = read(`assets/${find("suggestions", "css")}`);
    const faces = [...sheet.matchAll(/@font-face\{([^}]*)\}/g)].map((m) => m[1]);
    expect(faces).toHaveLength(2);
    expect(faces[0]).toContain(`url(/assets/${find("Rubik-latin-ext", "woff2")})`);
    expect(faces[0]).toContain("unicode-range:U+0100-02BA,");
    expect(faces[1]).toContain(`url(/assets/${find("Rubik-latin", "woff2")})`);
    expect(faces[1]).toContain("unicode-range:U+0000-00FF,");
    for (const face of faces) {
      expect(face).toContain("font-family:Rubik");
      expect(face).toContain("font-weight:300 900");
      expect(face).toContain("font-display:swap");
    }
  });

  it("ships the fonts from the Rubik package unchanged", () => {
    const pkg = join(import.meta.dirname, "../node_modules/@fontsource-variable/rubik/files");
    for (const [base, file] of [
      ["Rubik-latin", "rubik-latin-wght-normal.woff2"],
      ["Rubik-latin-ext", "rubik-latin-ext-wght-normal.woff2"],
    ]) {
      expect(readFileSync(join(out, "assets", find(base, "woff2")))).toEqual(
        readFileSync(join(pkg, file)),
      );
    }
  });
});
