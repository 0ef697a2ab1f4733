/**
 * The browser tests' harness: Debian's Chromium driven by playwright-core
 * (never a browser of its own), pages on the test server with the fake
 * backend behind their bridge, and a watch on everything a page must not do:
 * console errors and warnings, uncaught errors, refusals by the security
 * policy and requests to anywhere but the server and the icon host.
 */
import { existsSync } from "node:fs";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, expect, inject } from "vitest";
import { ICON_HOST } from "../src/shared/hosts";
import { FakeBackend, type FakeState } from "../test/fake-backend";

const CHROMIUM = "/usr/bin/chromium";

// No background traffic: the browser may reach nothing but what a test routes.
const QUIET = [
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export async function launchBrowser(): Promise<Browser> {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/setup`);
  const asRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [...QUIET, ...(asRoot ? ["--no-sandbox"] : [])],
    timeout: 30_000,
  });
}

/** A small JPEG drawn by the browser itself, served as every icon. */
export async function drawIcon(browser: Browser): Promise<Buffer> {
  const page = await browser.newPage();
  try {
    const url = await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 56;
      const g = canvas.getContext("2d")!;
      const gradient = g.createLinearGradient(0, 0, 56, 56);
      gradient.addColorStop(0, "#3a6ea5");
      gradient.addColorStop(1, "#e0b050");
      g.fillStyle = gradient;
      g.fillRect(0, 0, 56, 56);
      g.fillStyle = "#1a1a1a";
      g.beginPath();
      g.arc(28, 28, 14, 0, Math.PI * 2);
      g.fill();
      return canvas.toDataURL("image/jpeg", 0.9);
    });
    return Buffer.from(url.slice(url.indexOf(",") + 1), "base64");
  } finally {
    await page.close();
  }
}

export interface PageOptions {
  /** The backend's state; the fake's defaults otherwise. */
  state?: Partial<FakeState>;
  /** Serve the drawn icon, or fail every icon request. */
  icons?: "drawn" | "failing";
  width?: number;
  height?: number;
  /** The fake backend's assistant switch; off, as shipped, unless given. */
  assistant?: boolean;
}

interface Problem {
  kind: string;
  text: string;
  url: string;
}

export interface Session {
  page: Page;
  context: BrowserContext;
  fake: FakeBackend;
  /** Every request the page made, by address. */
  requests: string[];
  /** Console errors and warnings, uncaught errors, policy refusals, stray requests. */
  problems: Problem[];
}

const open = new Set<Session>();

/** Opens `path` of the test server in a fresh context, the fake backend behind its bridge. */
export async function openPage(
  browser: Browser,
  icon: Buffer,
  path: string,
  options: PageOptions = {},
): Promise<Session> {
  const base = inject("baseUrl");
  const context = await browser.newContext({
    viewport: { width: options.width ?? 1040, height: options.height ?? 720 },
    serviceWorkers: "block",
  });
  const page = await context.newPage();
  const session: Session = {
    page,
    context,
    fake: new FakeBackend(
      (text) => page.evaluate((message) => window.__quillory?.dispatch(message), text),
      options.state,
      { assistant: options.assistant },
    ),
    requests: [],
    problems: [],
  };
  open.add(session);
  const failingIcons = options.icons === "failing";

  await context.route("**/*", (route) => {
    const url = route.request().url();
    session.requests.push(url);
    const origin = new URL(url).origin;
    if (origin === base) return route.continue();
    if (origin === ICON_HOST) {
      return failingIcons
        ? route.abort("failed")
        : route.fulfill({ status: 200, contentType: "image/jpeg", body: icon });
    }
    session.problems.push({ kind: "request", text: "a request outside the app", url });
    return route.abort("blockedbyclient");
  });
  await context.exposeBinding("__fakeBackend", (_source, message: unknown) =>
    session.fake.handle(message),
  );
  await context.exposeBinding("__policyRefused", (_source, text: string) => {
    session.problems.push({ kind: "policy", text, url: page.url() });
  });
  await context.addInitScript(() => {
    const bridge = window as unknown as {
      __fakeBackend(message: unknown): Promise<string>;
      __policyRefused(text: string): void;
    };
    window.webkit = { messageHandlers: { ipc: { postMessage: (m) => bridge.__fakeBackend(m) } } };
    document.addEventListener("securitypolicyviolation", (event) =>
      bridge.__policyRefused(`${event.effectiveDirective} refused ${event.blockedURI}`),
    );
  });
  page.on("console", (message) => {
    const type = message.type();
    if (type !== "error" && type !== "warning") return;
    const url = message.location().url;
    // A failed icon is the icon host's error a test asked for.
    if (failingIcons && url.startsWith(ICON_HOST)) return;
    // A line that a scripted refusal declares.
    if (session.fake.expectedLogs.includes(message.text())) return;
    session.problems.push({ kind: `console ${type}`, text: message.text(), url });
  });
  page.on("pageerror", (error) => {
    session.problems.push({ kind: "uncaught", text: String(error), url: page.url() });
  });

  const response = await page.goto(`${base}${path}`, { waitUntil: "load" });
  expect(response?.status(), `${path} answered`).toBe(200);
  return session;
}

/** Closes every page opened since the last call; fails on any problem they had. */
export async function closePages(): Promise<void> {
  const sessions = [...open];
  open.clear();
  const problems = sessions.flatMap((s) => s.problems);
  await Promise.all(sessions.map((s) => s.context.close()));
  expect(problems, "what the pages must not do").toEqual([]);
}

/** Waits until the fonts are in and every image of the page has loaded or failed. */
export async function settled(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.waitForFunction(() => [...document.images].every((img) => img.complete), null, {
    timeout: 10_000,
  });
}

/**
 * The browser a test file shares: launched before its tests with the icon
 * picture drawn, its pages closed after each test and itself at the end.
 * The function it gives opens a page in it.
 */
export function useBrowser(): (path: string, options?: PageOptions) => Promise<Session> {
  let browser: Browser | undefined;
  let icon: Buffer;
  beforeAll(async () => {
    browser = await launchBrowser();
    icon = await drawIcon(browser);
  });
  afterEach(closePages);
  afterAll(() => browser?.close());
  return (path, options) => {
    if (!browser) throw new Error("the browser did not start");
    return openPage(browser, icon, path, options);
  };
}
