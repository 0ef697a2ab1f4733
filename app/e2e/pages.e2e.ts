import { describe, expect, inject, it } from "vitest";
import { useBrowser } from "./browser";

const open = useBrowser();

describe("the shipped pages", () => {
  it.each([
    ["/index.html", "Quillory", "main"],
    ["/overlay.html", "Ask Quillory", "overlay"],
  ])("%s loads clean under its policy", async (path, title, entry) => {
    const { page, requests } = await open(path);
    const response = await page.request.get(`${inject("baseUrl")}${path}`);
    expect(response.headers()["content-security-policy"]).toMatch(
      /^default-src 'self' 'sha256-[A-Za-z0-9+/]+=' /,
    );
    expect(await page.title()).toBe(title);
    await page.waitForFunction(() => window.__quillory !== undefined);
    // Every script, style sheet and the shared module came from the app.
    const loaded = requests.map((url) => new URL(url).pathname);
    expect(loaded).toEqual(
      expect.arrayContaining([
        path,
        expect.stringMatching(new RegExp(`^/assets/${entry}-[\\w-]{8}\\.js$`)),
        expect.stringMatching(/^\/assets\/suggestions-[\w-]{8}\.js$/),
        expect.stringMatching(/^\/assets\/suggestions-[\w-]{8}\.css$/),
        expect.stringMatching(new RegExp(`^/assets/${entry}-[\\w-]{8}\\.css$`)),
      ]),
    );
    // The item-icon table waits until a view needs an icon.
    expect(loaded.some((p) => p.includes("item-icons"))).toBe(false);
    if (entry === "main") {
      // A first start: the tour's first page.
      await page.locator("#root > .onboarding .tour h1").waitFor();
      const background = await page.evaluate(
        () => getComputedStyle(document.querySelector(".onboarding")!).backgroundColor,
      );
      expect(background).toBe("rgb(0, 0, 0)");
    }
  });
});
