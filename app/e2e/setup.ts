/**
 * Before the browser tests: builds the test-only gallery into a temporary
 * folder, and serves it with the front end of the dev build (which must have
 * been built: the tests serve the very files the program embeds).
 */
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import type { TestProject } from "vitest/node";
import { startServer } from "./server";

declare module "vitest" {
  export interface ProvidedContext {
    baseUrl: string;
    artifacts: string;
  }
}

const appRoot = resolve(import.meta.dirname, "..");

export default async function setup(project: TestProject) {
  const buildDir = resolve(appRoot, process.env.QY_BUILD_DIR ?? "../build/dev");
  const appDist = join(buildDir, "src/assets/app-dist");
  const headersFile = join(buildDir, "src/assets/app-headers.json");
  for (const needed of [appDist, headersFile]) {
    if (!existsSync(needed)) {
      throw new Error(
        `${needed} is missing: build the dev preset first (cmake --preset dev && cmake --build --preset dev)`,
      );
    }
  }
  const galleryDist = mkdtempSync(join(tmpdir(), "quillory-gallery-"));
  await build({
    configFile: join(appRoot, "e2e/gallery/vite.config.ts"),
    logLevel: "warn",
    build: { outDir: galleryDist, emptyOutDir: true },
  });
  const server = await startServer({ appDist, headersFile, galleryDist });
  const artifacts = join(buildDir, "../e2e-artifacts/chromium");
  mkdirSync(artifacts, { recursive: true });
  project.provide("baseUrl", server.url);
  project.provide("artifacts", artifacts);
  return async () => {
    await server.close();
    rmSync(galleryDist, { recursive: true, force: true });
  };
}
