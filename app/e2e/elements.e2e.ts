import { describe, expect, it } from "vitest";
import * as fixtures from "../test/fixtures";
import { settled, useBrowser } from "./browser";

const open = useBrowser();

const STATE = { settings: fixtures.settings.onboarded, chars: fixtures.characters.connected };
const ICONS = "https://icons.wow-forever.example/us/icons/56/";

/** Images the browser shows as broken: done loading, with nothing to draw. */
const brokenImages = () =>
  [...document.images].filter((img) => img.complete && img.naturalWidth === 0).map((img) => img.src);

describe("elements in a real engine", () => {
  it("load the item-icon table once for all the slots that need it", async () => {
    const { page, requests } = await open("/gallery/", { state: STATE });
    await page.waitForFunction(
      (address) => [...document.images].some((img) => img.src === address),
      `${ICONS}inv_sword_04.jpg`,
    );
    await settled(page);
    expect(requests.filter((url) => /\/item-icons-[\w-]{8}\.js$/.test(url))).toHaveLength(1);
    const slots = await page.evaluate(() =>
      [...document.querySelectorAll("#item-lists .gallery-part:last-child .slot")].map(
        (slot) => slot.querySelector("img")?.getAttribute("src") ?? null,
      ),
    );
    expect(slots).toEqual([
      `${ICONS}inv_sword_04.jpg`,
      `${ICONS}inv_misc_questionmark.jpg`,
      null,
      `${ICONS}inv_sword_39.jpg`,
    ]);
    expect(await page.evaluate(brokenImages)).toEqual([]);
  });

  it("show no broken image when the icon host fails: empty tiles and initials", async () => {
    const { page } = await open("/gallery/", { state: STATE, icons: "failing" });
    await page.waitForFunction(() => document.querySelectorAll("#avatars .avatar img").length === 0);
    await settled(page);
    expect(await page.evaluate(brokenImages)).toEqual([]);
    const avatars = await page.evaluate(() =>
      [...document.querySelectorAll("#avatars .avatar")].slice(0, 5).map((a) => a.textContent),
    );
    expect(avatars).toEqual(["DA", "KE", "MT", "TV", "BQ"]);
    expect(await page.locator(".slot img").count()).toBe(0);
  });

  it("show names, paths and sentences with markup as text", async () => {
    const { page } = await open("/gallery/", { state: STATE });
    let dialogs = 0;
    page.on("dialog", (dialog) => {
      dialogs += 1;
      void dialog.dismiss();
    });
    await settled(page);
    const odd = fixtures.characters.odd;
    const names = await page.evaluate(() =>
      [...document.querySelectorAll("#odd-names .char-name")].map((n) => [n.textContent, n.childElementCount]),
    );
    expect(names).toEqual(odd.characters.map((c) => [c.name, 0]));
    expect(await page.locator("#odd-problem").textContent()).toBe(odd.problem);
    expect(await page.locator("#odd-path span").textContent()).toBe(fixtures.settings.odd.wowPath);
    expect(await page.locator("#odd-names script, #odd-names b b, #odd-problem b").count()).toBe(0);
    expect(dialogs).toBe(0);
  });
});
