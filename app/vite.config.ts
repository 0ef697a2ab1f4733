import { resolve } from "node:path";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import { PAGES, assetSetProblems, pageProblems, scriptProblems } from "./vite/asset-set";

const root = import.meta.dirname;
const sharedFolder = resolve(root, "src/shared") + "/";
const itemIconTable = resolve(root, "src/shared/item-icons.ts");

// Font files keep the names the style sheets and the asset set know them by.
const RENAMED_ASSETS: Record<string, string> = {
  "rubik-latin-wght-normal.woff2": "Rubik-latin",
  "rubik-latin-ext-wght-normal.woff2": "Rubik-latin-ext",
};

type ModuleInfoOf = (
  id: string,
) => { importers: readonly string[]; dynamicImporters: readonly string[] } | null;

/** Whether the shared module imports the package module `id`, itself or through other packages. */
function sharedUses(id: string, info: ModuleInfoOf, seen = new Set<string>()): boolean {
  if (seen.has(id)) return false;
  seen.add(id);
  const module = info(id);
  const importers = [...(module?.importers ?? []), ...(module?.dynamicImporters ?? [])];
  return importers.some(
    (importer) =>
      importer.startsWith(sharedFolder) ||
      (importer.includes("/node_modules/") && sharedUses(importer, info, seen)),
  );
}

/**
 * Builds the shared module as a script of its own, named "suggestions", with
 * all its exports kept: both pages import it, and the parts no view uses yet
 * (the item-icon table, the images) still ship with it.
 */
function sharedModule(): Plugin {
  return {
    name: "quillory-shared-module",
    apply: "build",
    buildStart() {
      this.emitFile({
        type: "chunk",
        id: resolve(root, "src/shared/index.ts"),
        name: "suggestions",
        preserveSignature: "allow-extension",
      });
    },
  };
}

/** Fails the build when its output is not exactly the application's asset set. */
function assetSetCheck(): Plugin {
  return {
    name: "quillory-asset-set",
    apply: "build",
    enforce: "post",
    writeBundle(_options, bundle) {
      const files = Object.keys(bundle).sort();
      const problems = assetSetProblems(files);
      for (const page of PAGES) {
        const output = bundle[page];
        if (output?.type === "asset")
          problems.push(...pageProblems(page, String(output.source), files));
      }
      for (const output of Object.values(bundle)) {
        if (output.type === "chunk") problems.push(...scriptProblems(output.fileName, output.code));
      }
      if (problems.length > 0) {
        this.error(`the build is not the application's asset set:\n- ${problems.join("\n- ")}`);
      }
    },
  };
}

export default defineConfig({
  root,
  base: "/",
  publicDir: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  plugins: [sharedModule(), assetSetCheck()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Everything is a file of its own: the pages' policy allows no inline
    // script, and data: addresses would hide assets from the set.
    assetsInlineLimit: 0,
    // The preload polyfill fetches modules, and the policy allows no fetch.
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    sourcemap: false,
    reportCompressedSize: false,
    rollupOptions: {
      input: { main: resolve(root, "index.html"), overlay: resolve(root, "overlay.html") },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        // The page runtime, everything shared and every package the shared
        // module uses live in the one shared script; the item-icon table
        // stays apart, to load on demand, and a package only a page uses
        // (the overlay's Markdown renderer) stays in that page's script.
        manualChunks: (id, { getModuleInfo }) => {
          if (id === itemIconTable) return undefined;
          if (id.startsWith(sharedFolder) || id.startsWith("\0")) return "suggestions";
          if (id.includes("/node_modules/") && sharedUses(id, getModuleInfo)) return "suggestions";
          return undefined;
        },
        assetFileNames: (asset) => {
          const renamed = RENAMED_ASSETS[asset.names?.[0] ?? ""];
          return renamed ? `assets/${renamed}-[hash][extname]` : "assets/[name]-[hash][extname]";
        },
      },
    },
  },
  test: {
    restoreMocks: true,
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "happy-dom",
          // A bound on a test that hangs, not on how fast the machine is:
          // the long streaming comparisons take seconds on a loaded one.
          testTimeout: 60_000,
          include: [
            "src/**/*.test.{ts,tsx}",
            "vite/**/*.test.ts",
            "scripts/**/*.test.ts",
            "test/**/*.test.{ts,tsx}",
          ],
        },
      },
      {
        // The browser tier: the built front end and the gallery in Chromium.
        extends: true,
        test: {
          name: "e2e",
          environment: "node",
          include: ["e2e/**/*.e2e.ts"],
          globalSetup: ["e2e/setup.ts"],
          // One browser at a time: the tier must stay quick on two cores.
          pool: "forks",
          poolOptions: { forks: { singleFork: true } },
          testTimeout: 30_000,
          hookTimeout: 60_000,
        },
      },
      {
        // Timings in Chromium, printed, never asserted: run apart from the tests.
        extends: true,
        test: {
          name: "timing",
          environment: "node",
          include: ["e2e/**/*.timing.ts"],
          globalSetup: ["e2e/setup.ts"],
          pool: "forks",
          poolOptions: { forks: { singleFork: true } },
          testTimeout: 120_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
