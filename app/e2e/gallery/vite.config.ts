// The test-only gallery: every element and class group of the main window on
// one page, for the browser tests. Built by the browser tests' set-up into a
// temporary folder; never part of the application.
import { defineConfig } from "vite";

export default defineConfig({
  root: import.meta.dirname,
  base: "/gallery/",
  publicDir: false,
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    emptyOutDir: true,
    // As the application's build: files only (no data: addresses), and no
    // preload helper that would fetch under the policy.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    reportCompressedSize: false,
  },
});
