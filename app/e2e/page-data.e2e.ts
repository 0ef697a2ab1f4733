import { describe, expect, it } from "vitest";
import * as fixtures from "../test/fixtures";
import { type Session, useBrowser } from "./browser";

const open = useBrowser();

const STATE = {
  settings: fixtures.settings.onboarded,
  account: fixtures.accounts.ready,
  chars: fixtures.characters.connected,
  addons: fixtures.addons.installed,
  sync: fixtures.sync.ready,
  bnet: fixtures.bnet.two,
};

async function gallery(): Promise<Session> {
  const session = await open("/gallery/", { state: STATE });
  await session.page.locator("#fact-sync", { hasText: "ready" }).waitFor();
  return session;
}

const text = (session: Session, id: string) => session.page.locator(`#${id}`).textContent();

describe("the shared page data in a real page", () => {
  it("starts with five requests and seven subscriptions, then follows the settings", async () => {
    const session = await gallery();
    const names = session.fake.names();
    expect(names.slice(0, 5)).toEqual([
      "get_settings",
      "account_status",
      "ai_status",
      "battlenet_characters",
      "sync_status",
    ]);
    expect(names.filter((n) => n === "plugin:event|listen")).toHaveLength(7);
    await expect.poll(() => text(session, "fact-tracker")).toBe("connected");
    expect(await text(session, "fact-folder")).toBe(fixtures.settings.onboarded.wowPath);
    expect(await text(session, "fact-account")).toBe("kesh@example.com");
    expect(await text(session, "fact-bnet")).toBe("2");
    expect(session.fake.names()).toEqual(
      expect.arrayContaining(["wow_characters", "addons_status", "hotkey_error"]),
    );
  });

  it("follows an event the backend sends", async () => {
    const session = await gallery();
    session.fake.state.chars = fixtures.copy(fixtures.characters.addonMissing);
    await session.fake.emit("settings-changed", fixtures.settings.otherFolder);
    await expect.poll(() => text(session, "fact-folder")).toBe(fixtures.settings.otherFolder.wowPath);
    await expect.poll(() => text(session, "fact-tracker")).toBe("missing");
    await session.fake.emit("signin-changed", fixtures.accounts.signedOut);
    await expect.poll(() => text(session, "fact-account")).toBe("none");
  });

  it("ends its subscriptions when the page part that made them goes away", async () => {
    const session = await gallery();
    await expect.poll(() => session.fake.listening().length).toBe(7);
    await session.page.evaluate(() => window.gallery?.unmount());
    await expect.poll(() => session.fake.listening()).toEqual([]);
    expect(session.fake.names().filter((n) => n === "plugin:event|unlisten")).toHaveLength(7);
  });

  it("logs a refused assistant status with its label, and nothing else", async () => {
    const session = await open("/gallery/", { state: STATE });
    // Scripted before the page starts: the declared line is the only console output allowed.
    session.fake.script("ai_status", { refuse: "The key store is locked.", logs: "ai: The key store is locked." });
    await session.page.reload({ waitUntil: "load" });
    await session.page.locator("#fact-sync", { hasText: "ready" }).waitFor();
    await expect.poll(() => session.fake.names().filter((n) => n === "ai_status").length).toBe(2);
  });
});
