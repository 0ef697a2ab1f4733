// The real application's journey: a new user's first start through setup
// to home, a character, settings, and signing out and in again; then setup
// once more without the tracker add-on, so that home shows the account's
// Battle.net characters, one of them opens, and Battle.net is linked again
// when the reminder asks. Clicked through WebDriver in the application's own
// window. The services it talks to are the fakes of tests/fakes on 127.0.0.1
// (one program), the browser is a stand-in that the run's XDG folders make
// the http(s) handler, and the game is a copy of tests/fixtures/game in the
// run's own HOME.
//
//   node tests/e2e/journey.mjs <quillory> [artefact folder] [fake_services]
//
// It prints two figures and asserts neither: launch to the first tour page,
// and a game save to the updated home row (the saved-data watcher looks
// every 3 s).
//
// Sharing discoveries: the user leaves sharing on during setup, and the
// game holds the collector's saved sightings. The collector's first pass
// would wait for the account's upload slot, up to 12 hours away, so the
// journey writes the schedule the program keeps, due now, as it would stand
// once that time came; finishing setup wakes the collector. The fake service
// holds its answer while home shows the line of a pass under way, then
// releases it, and home, still open, shows the time of the accepted upload.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";

import { screenProblems } from "../../app/e2e/screens.mjs";
import { builtVersion, consoleErrors, consoleWarnings, deadline, Harness, unexpectedConsole, waitFor } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const app = resolve(process.argv[2] ?? "build/dev/quillory");
const artifacts = resolve(process.argv[3] ?? "build/e2e-artifacts");
const fakesProgram = resolve(process.argv[4] ?? join(dirname(app), "tests/fakes/fake_services"));
const GAME = join(here, "../fixtures/game");
const ICON_HOST = "https://icons.wow-forever.example";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// The refusal this journey scripts on purpose, as the page logs it.
const SCRIPTED = [
  "quillory-search: Couldn't install Quillory Search right now. Check your internet connection and try again.",
];

/** The fake services: started at once, their addresses read from their one line. */
async function startFakes(marker) {
  const child = spawn(fakesProgram, [], {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", QUILLORY_E2E_RUN: marker },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const line = await deadline(
    new Promise((resolveLine, reject) => {
      let text = "";
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolveLine(text.slice(0, text.indexOf("\n")));
      });
      child.once("exit", (code) => reject(new Error(`fake_services ended (${code})`)));
    }),
    15_000,
    "starting the fake services",
  );
  return { child, ...JSON.parse(line) };
}

const fakes = { child: null };
const browserLog = () => join(fakes.root, "browser.log");
/** The pages the stand-in browser saw, in order. */
const browserPages = () =>
  readFileSync(browserLog(), "utf8")
    .trim()
    .split("\n")
    .map((l) => JSON.parse(l));

/** The run's HOME: the game where detection looks, and the stand-in browser as the http(s) handler. */
function prepareHome(home) {
  const game = join(home, "Applications", "World of Warcraft");
  cpSync(GAME, game, { recursive: true });
  mkdirSync(join(game, "_forever_", "Interface", "AddOns"), { recursive: true });
  const applications = join(home, ".local", "share", "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "quillory-standin-browser.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Stand-in browser",
      `Exec=${process.execPath} ${join(here, "standin-browser.mjs")} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "NoDisplay=true",
      "",
    ].join("\n"),
  );
  const config = join(home, ".config");
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(config, "mimeapps.list"),
    [
      "[Default Applications]",
      "x-scheme-handler/http=quillory-standin-browser.desktop",
      "x-scheme-handler/https=quillory-standin-browser.desktop",
      "",
    ].join("\n"),
  );
  return join(game, "_forever_");
}

let harness;
let client;
let launchMs;

// ---- the page through WebDriver ----

const run = (script, ...args) => harness.run(script, ...args);
const text = (selector) => run("return document.querySelector(arguments[0])?.textContent ?? null;", selector);
const texts = (selector) =>
  run("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", selector);
const heading = () => text("h1");

function waitText(selector, expected, ms = 15_000) {
  return waitFor(
    async () => {
      const found = await text(selector);
      return (typeof expected === "string" ? found === expected : expected.test(found ?? "")) && found;
    },
    ms,
    `${selector} reading ${expected}`,
  );
}

/** Clicks, as the user would, the enabled button whose text is `label`. */
async function press(label, ms = 15_000) {
  const element = await waitFor(
    () =>
      run(
        `return [...document.querySelectorAll("button")]
           .find((b) => b.textContent.trim() === arguments[0] && !b.disabled) ?? null;`,
        label,
      ),
    ms,
    `an enabled button "${label}"`,
  );
  await harness.wd("POST", `/session/${harness.session}/element/${element[ELEMENT]}/click`, {});
}

async function clickFirst(selector) {
  const element = await waitFor(
    () => run("return document.querySelector(arguments[0]);", selector),
    15_000,
    selector,
  );
  await harness.wd("POST", `/session/${harness.session}/element/${element[ELEMENT]}/click`, {});
}

/** Keeps the window as a picture and checks that the page drew something. */
async function shoot(name, { sparse = false } = {}) {
  // Let the images finish, loaded or failed.
  await waitFor(
    () => run("return [...document.images].every((img) => img.complete);"),
    10_000,
    "images settled",
  );
  // The picture is the last frame drawn: let the entrances end (a view
  // rises from transparent) and the page draw what it holds now.
  await harness.runAsync(
    `const done = arguments[arguments.length - 1];
     const entrances = document.getAnimations().filter((a) => a.effect?.getTiming().iterations !== Infinity);
     Promise.all(entrances.map((a) => a.finished.catch(() => {}))).then(() =>
       requestAnimationFrame(() => requestAnimationFrame(() => done(true))),
     );`,
  );
  // Now and then (about one run in twenty) a picture comes back black
  // although the page is drawn and the next one is right: a picture is
  // taken again for up to 5 s, so only a page that stays blank fails.
  mkdirSync(artifacts, { recursive: true });
  const end = Date.now() + 5_000;
  for (let attempt = 1; ; attempt += 1) {
    const png = Buffer.from(await harness.wd("GET", `/session/${harness.session}/screenshot`), "base64");
    const problems = screenProblems(png, { width: 1040, height: 720, sparse });
    if (problems.length === 0 || Date.now() > end) {
      writeFileSync(join(artifacts, `journey-${name}.png`), png);
      if (attempt > 1) console.log(`the ${name} screenshot: taken ${attempt} times`);
      assert.deepEqual(problems, [], `the ${name} screenshot`);
      return;
    }
    writeFileSync(join(artifacts, `journey-${name}-unfinished.png`), png);
    await new Promise((r) => setTimeout(r, 200));
  }
}

const control = async (path, method = "POST") => {
  const response = await fetch(`${fakes.control}${path}`, { method, signal: AbortSignal.timeout(5_000) });
  assert.equal(response.status, 200, `control ${path}`);
  return response.json();
};

// The signed-in account's owner key.
const OWNER = createHash("sha256").update("kesh@example.com").digest("hex").slice(0, 32);

// When the journey made the collector's pass due.
let syncFrom;
// The collector's schedule file for the signed-in account and this game
// folder: its name carries the first 8 bytes of SHA-256 over the owner key,
// a NUL and the folder.
const schedulePath = () => {
  const h = createHash("sha256").update(`${OWNER}\0${client}`).digest("hex").slice(0, 16);
  return join(harness.dataDir, "archive", `collector-schedule-${h}.json`);
};
function writeSchedule(schedule) {
  // As the program writes it: whole, or not at all.
  const file = schedulePath();
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(`${file}.journey`, JSON.stringify(schedule));
  renameSync(`${file}.journey`, file);
}
/** The times of the sync line, as dates: the last game save, the last accepted upload. */
const syncTimes = () =>
  run(`return [...document.querySelectorAll(".discovery-status > span")].slice(0, 2)
         .map((s) => s.querySelector("time")?.getAttribute("datetime") ?? null);`);
const sightingsSeen = () => control("/sightings", "GET");

const settingsOnDisk = () => JSON.parse(readFileSync(join(harness.dataDir, "settings.json"), "utf8"));

/**
 * The uploads passes the service saw (each the parts it sent), once `ready`
 * holds for them. A pass is whole once the next one began: the roster task
 * runs one at a time.
 */
const passesOnce = (ready, what) =>
  waitFor(
    async () => {
      const { passes } = await control("/state", "GET");
      return ready(passes) && passes;
    },
    15_000,
    what,
  );
const DAY_PARTS = ["characters/Stonemaul-Doran", "characters/Stonemaul-Kesh", "characters/Stonemaul-Mira", "version"];

before(
  async () => {
    harness = new Harness(app);
    Object.assign(fakes, await startFakes(harness.marker));
    fakes.root = dirname(harness.home);
    client = prepareHome(harness.home);
    harness.extraEnv = {
      QUILLORY_SITE_URL: fakes.site,
      TALVON_SITE_URL: fakes.site,
      QUILLORY_ADDONS_URL: fakes.addons,
      QUILLORY_UPDATE_URL: fakes.update,
      QUILLORY_TEST_CA: fakes.ca,
      QUILLORY_TEST_DOWNLOADS: String(fakes.downloads),
      QUILLORY_E2E_BROWSER_LOG: browserLog(),
    };
    const started = performance.now();
    await harness.start();
    await waitText("h1", "Quillory Collector: your trophy cabinet", 30_000);
    launchMs = performance.now() - started;
  },
  { timeout: 120_000 },
);

after(
  async () => {
    if (fakes.child) {
      fakes.child.kill("SIGTERM");
      await deadline(
        new Promise((r) => (fakes.child.exitCode !== null ? r() : fakes.child.once("exit", r))),
        10_000,
        "the fake services ending",
      ).catch(() => fakes.child.kill("SIGKILL"));
    }
    await harness?.stop();
  },
  { timeout: 30_000 },
);

test("a first start opens on the tour", { timeout: 30_000 }, async () => {
  console.log(`launch to the first tour page: ${Math.round(launchMs)} ms`);
  assert.equal(existsSync(join(harness.dataDir, "settings.json")), false, "no settings before the first change");
  await shoot("tour");
  await press("Next");
  await waitText("h1", "Talvon: all your characters in one place");
  await press("Skip");
  await waitText("h1", "Choose your add-ons");
});

test("choosing the add-ons finds the game folder", { timeout: 30_000 }, async () => {
  // Detection finds the game in HOME and keeps its client folder.
  await waitFor(() => existsSync(join(harness.dataDir, "settings.json")) && settingsOnDisk().wowPath, 15_000, "wowPath saved");
  assert.equal(settingsOnDisk().wowPath, client);
  await waitFor(async () => (await texts(".addon-rows .addon-row")).length === 4, 10_000, "four add-on rows");
  assert.equal(await run(`return document.querySelector(".sharing input[type=checkbox]")?.checked ?? null;`), true);
  await shoot("addons");
  await press("Continue");
  await waitText("h1", "Sign in with WoW Quillory");
  const saved = settingsOnDisk();
  assert.deepEqual(saved.addons, ["quillory", "talvon", "quillory-search"]);
  // The user left sharing on, and has now seen the choice.
  assert.equal(saved.shareSightings, true);
  assert.equal(saved.sightingsChoiceSeen, true);
});

test("a refused sign-in shows its sentence, then the browser signs in", { timeout: 60_000 }, async () => {
  await control("/sign-in?answer=too-many");
  await press("Sign in");
  await waitText(".signin .field-note", "Too many tries. Wait a minute and try again.", 30_000);
  await shoot("signin-refused", { sparse: true });
  await control("/sign-in?answer=ok");
  // One add-on's download fails once, to see the install line's Try again.
  await control("/install-fails-once?id=quillory-search");
  await press("Sign in");
  await waitText("h1", "Install your add-ons", 30_000);
  const pages = browserPages();
  assert.ok(
    pages.some((p) => /\/auth\/callback\?/.test(p.url) && p.status === 200),
    `the browser reached the callback: ${JSON.stringify(pages)}`,
  );
  assert.deepEqual((await control("/state", "GET")).problems, []);
});

test("the add-ons install into the game folder, one after a Try again", { timeout: 60_000 }, async () => {
  await waitText(".install-line", /Couldn't install Quillory Search right now/, 30_000);
  await shoot("install-refused");
  await press("Try again");
  await waitFor(
    () => run(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Continue" && !b.disabled);`),
    30_000,
    "Continue enabled",
  );
  // Talvon found the account's characters.
  assert.deepEqual((await texts(".found .found-who b")).sort(), ["Doran Ashvale", "Kesh Emberhide", "Mira Thornbrook"]);
  const addOns = join(client, "Interface", "AddOns");
  for (const [folder, version] of [
    ["WowQuillory", "2.3.0"],
    ["Talvon", "1.4.2"],
    ["QuillorySearch", "1.1.0"],
  ]) {
    const toc = readFileSync(join(addOns, folder, `${folder}.toc`), "utf8");
    assert.match(toc, new RegExp(`## Version: ${version.replace(/\./g, "\\.")}`));
  }
  assert.deepEqual(readdirSync(addOns).sort(), ["QuillorySearch", "Talvon", "WowQuillory"]);
  await shoot("install");
  await press("Continue");
  await waitText("h1", "You're ready");
  await shoot("done");
  // The sign-in made the collector's schedule, due at the account's next
  // 12-hour slot, and no pass ran.
  syncFrom = Math.floor(Date.now() / 1000);
  const made = JSON.parse(readFileSync(schedulePath(), "utf8"));
  assert.equal(made.hours, 12);
  assert.equal(made.last_success, 0);
  assert.ok(made.due > syncFrom && made.due <= syncFrom + 12 * 3_600, JSON.stringify(made));
  assert.equal((await sightingsSeen()).batches, 0);
  // The pass that finishing setup starts waits at the service until the
  // next test has seen it under way.
  await control("/sightings?answer=hold");
  writeSchedule({ hours: 12, last_success: 0, due: syncFrom, cabinet_retry: null });
  await press("Done");
  await waitFor(() => run(`return !!document.querySelector(".char-list");`), 15_000, "home");
  const saved = settingsOnDisk();
  assert.equal(saved.onboarded, true);
  assert.equal(saved.wowPath, client);
  assert.deepEqual(saved.addons, ["quillory", "talvon", "quillory-search"]);
  // The sign-in's uploads pass sent the day's tracker data, one part per
  // character and one per other table, all under one WoW account.
  const [first] = await passesOnce((p) => p.length === 1 && p[0].length >= 4, "the day's tracker data uploaded");
  assert.deepEqual(first.map((u) => u.part), DAY_PARTS);
  assert.equal(new Set(first.map((u) => `${u.wowAccount} ${u.day}`)).size, 1);
  assert.match(first[0].day, /^\d{4}-\d{2}-\d{2}$/);
});

// ---- the sync line ----

test("home's sync line shows the collector's pass under way, then the accepted upload", { timeout: 60_000 }, async () => {
  // Finishing setup woke the collector, and its pass waits at the service.
  await waitFor(async () => (await sightingsSeen()).held, 15_000, "the sightings batch at the service");
  await waitText(
    ".discovery-status",
    /^Last game save [^—]+Last successful sync —Discoveries are waiting to sync\.$/,
  );
  assert.equal(await text(".discovery-status button"), null);
  // Only the pass's end refreshes the line: home stays open meanwhile.
  await control("/sightings?answer=release");
  const line = await waitText(".discovery-status", /^Last game save [^—]+Last successful sync [^—]+$/, 20_000);
  // Nothing else to say once the upload was accepted.
  assert.doesNotMatch(line, /Discoveries|Sharing|sync your/);
  const [saved, accepted] = await syncTimes();
  assert.ok(saved && accepted, `two times: ${saved} ${accepted}`);
  const acceptedAt = Date.parse(accepted) / 1000;
  assert.ok(acceptedAt >= syncFrom - 1 && acceptedAt <= Date.now() / 1000 + 1, `accepted at ${accepted}`);
  const seen = await sightingsSeen();
  assert.equal(seen.batches, 1);
  assert.ok(seen.accepted >= 3, `the game's three sightings: ${seen.accepted}`);
  assert.deepEqual(seen.problems, []);
  // The pass counted as a success: the next one waits for the next slot.
  const schedule = JSON.parse(readFileSync(schedulePath(), "utf8"));
  assert.ok(schedule.last_success >= syncFrom, JSON.stringify(schedule));
  assert.ok(schedule.due > schedule.last_success, JSON.stringify(schedule));
  await shoot("home-synced");
});

const TALVON_FILE = () => join(client, "WTF", "Account", "TALVONTEST", "SavedVariables", "Talvon.lua");
const rowMoney = (name) =>
  run(
    `const row = [...document.querySelectorAll(".char-row")]
       .find((r) => r.querySelector(".char-name")?.textContent === arguments[0]);
     return row?.querySelector(".money")?.textContent ?? null;`,
    name,
  );

test("home lists the characters, and a game save updates their row", { timeout: 60_000 }, async () => {
  assert.deepEqual((await texts(".char-name")).sort(), ["Doran Ashvale", "Kesh Emberhide", "Mira Thornbrook"]);
  assert.match(await text(".chars-total"), /^All characters/);
  await shoot("home");
  const before = await rowMoney("Doran Ashvale");
  assert.equal(before, "41790");
  // More gold for Doran, as the game writes it at a logout.
  const lua = readFileSync(TALVON_FILE(), "utf8");
  assert.ok(lua.includes('["money"] = 410790,'));
  const saved = performance.now();
  writeFileSync(TALVON_FILE(), lua.replace('["money"] = 410790,', '["money"] = 1410790,'));
  await waitFor(async () => (await rowMoney("Doran Ashvale")) === "141790", 10_000, "the updated home row");
  console.log(`game save to the updated home row: ${Math.round(performance.now() - saved)} ms (the watcher looks every 3000 ms)`);
});

test("a character's sheet shows its bags and quests", { timeout: 30_000 }, async () => {
  await run(
    `[...document.querySelectorAll(".char-row")]
       .find((r) => r.querySelector(".char-name")?.textContent === "Doran Ashvale")?.setAttribute("data-e2e", "doran");`,
  );
  await clickFirst(".char-row[data-e2e=doran]");
  await waitText("h1", "Doran Ashvale");
  await waitFor(async () => (await texts(".bag-cell")).length === 4, 10_000, "four stacks in the bags");
  assert.deepEqual(
    await run(`return [...document.querySelectorAll(".bag-cell")].map((c) => c.getAttribute("aria-label"));`),
    ["Smite's Mighty Hammer", "Tigerseye ×2", "Healing Potion ×5", "Linen Cloth ×20"],
  );
  assert.deepEqual(await texts(".quest-head b"), ["A Grim Task", "The Third Fleet"]);
  assert.equal(await text(".part-head .muted"), "4 of 16 slots used");
  await shoot("sheet");
  await press("Back");
  await waitFor(() => run(`return !!document.querySelector(".char-list");`), 10_000, "home again");
});

test("settings show the version and the installed add-ons; signing out and in returns to them", { timeout: 60_000 }, async () => {
  await clickFirst(".topbar .icon-btn");
  await waitText(".topbar-title", "Settings");
  await waitText(".about-line", `Quillory ${builtVersion(app)}`);
  await waitFor(
    async () =>
      JSON.stringify((await texts(".addon-row-side")).slice(0, 3)) ===
      JSON.stringify(["Installed, version 2.3.0", "Installed, version 1.4.2", "Installed, version 1.1.0"]),
    10_000,
    "the installed versions",
  );
  assert.equal(await text(".account-email"), "kesh@example.com");
  await shoot("settings");
  await press("Sign out");
  await waitText("h1", "Sign in with WoW Quillory", 30_000);
  await shoot("signin-page", { sparse: true });
  assert.equal((await control("/state", "GET")).revoked.length, 1, "the token was revoked");
  await press("Sign in");
  await waitText(".topbar-title", "Settings", 30_000);
  await waitText(".account-email", "kesh@example.com");
  await shoot("settings-again");
  assert.equal(JSON.parse(readFileSync(join(harness.dataDir, "account.json"), "utf8")).email, "kesh@example.com");
  // This sign-in's uploads pass: the first one sent nothing more.
  const passes = await passesOnce((p) => p.length === 2 && p[1].length >= 1, "the second uploads pass");
  assert.deepEqual(passes[0].map((u) => u.part), DAY_PARTS);
});

// ---- the account's Battle.net characters ----

const DAY = 86_400;
const rosterList = () =>
  JSON.parse(readFileSync(join(harness.dataDir, "archive", "forever", "account-characters.json"), "utf8"));
const homeRows = () =>
  run(
    `return [...document.querySelectorAll(".char-row")].map((r) => [
       r.querySelector(".char-name")?.textContent,
       r.querySelector(".char-where")?.textContent,
       [...r.querySelectorAll(".char-facts > span")].map((f) => f.textContent).join(", "),
       !!r.querySelector(".money"),
     ]);`,
  );
// As the service sends them, with details for all but Lio, who is below
// level 10: highest level first, no money.
const BATTLENET_ROWS = [
  ["Kesh Emberhide", "Level 52 Orc Warlock", "Tailoring 255", false],
  ["Doran Ashvale", "Level 34 Dwarf Paladin", "Blacksmithing 150", false],
  ["Mira Thornbrook", "Level 19 Night Elf Druid", "", false],
  ["Lio Brightwater", "Level 8", "", false],
];
const RELINK = "Link Battle.net again so Quillory keeps finding your characters.";
// Lio has no details: his row is as old as the service's list.
const lioSaved = () =>
  run(
    `return [...document.querySelectorAll(".char-row")]
       .find((r) => r.querySelector(".char-name")?.textContent === "Lio Brightwater")
       ?.querySelector(".char-when")?.textContent ?? null;`,
  );

test("setup again without Talvon: home shows the account's Battle.net characters", { timeout: 60_000 }, async () => {
  await press("Run setup again");
  await waitText("h1", "Quillory Collector: your trophy cabinet");
  await press("Skip");
  await waitText("h1", "Choose your add-ons");
  await waitFor(async () => (await texts(".addon-rows .addon-row")).length === 4, 10_000, "four add-on rows");
  // Talvon stays in the game folder; only the choice changes.
  await clickFirst(".addon-row:nth-child(2) input[type=checkbox]");
  assert.equal(await text(".addon-row:nth-child(2) .addon-row-text b"), "Talvon");
  await press("Continue");
  await waitText("h1", "Install your add-ons", 30_000);
  await press("Continue", 30_000);
  await waitText("h1", "You're ready");
  await press("Done");
  await waitText(".topbar-title", "Settings");
  assert.deepEqual(settingsOnDisk().addons, ["quillory", "quillory-search"]);
  await press("Back");
  // The changed choice woke the roster: the service's list, then the
  // characters' details.
  await waitFor(
    async () => JSON.stringify(await homeRows()) === JSON.stringify(BATTLENET_ROWS),
    15_000,
    "the Battle.net characters with their details",
  );
  assert.equal(await text(".chars-total"), null, "no gold total");
  assert.equal(await text(".chars .credit"), "From Battle.net. Character data © Blizzard Entertainment.");
  assert.equal(await text(".chars .addon"), null, "no setup block: Talvon is not chosen");
  // The service fetched the list 26 days ago: linking Battle.net again is due.
  const list = rosterList();
  assert.equal(list.account, OWNER);
  assert.ok(Date.now() / 1000 - list.fetchedAt >= 25 * DAY, `fetchedAt ${list.fetchedAt}`);
  assert.equal(await lioSaved(), "26 days ago");
  await waitText(".relink-line", `${RELINK}Link Battle.net`);
  await shoot("home-battlenet");
});

test("a Battle.net character's sheet shows its gear and professions", { timeout: 30_000 }, async () => {
  await run(
    `[...document.querySelectorAll(".char-row")]
       .find((r) => r.querySelector(".char-name")?.textContent === "Doran Ashvale")?.setAttribute("data-e2e", "bnet-doran");`,
  );
  await clickFirst(".char-row[data-e2e=bnet-doran]");
  await waitText("h1", "Doran Ashvale");
  assert.equal(await text(".sheet-who .guild"), "<Lanterns of Khaz>");
  assert.deepEqual(await texts(".part-head h2"), ["Gear", "Professions"]);
  assert.equal(await text(".part-head .muted"), "Item level 34");
  assert.deepEqual(await texts(".gear .item-name"), ["Blackforge Cowl", "Sentinel Breastplate", "Smite's Mighty Hammer"]);
  assert.deepEqual(await texts(".gear .gear-slot"), ["Head", "Chest", "Main hand"]);
  assert.deepEqual(await texts(".meter-name"), ["Blacksmithing"]);
  assert.deepEqual(await texts(".meter-value"), ["150 / 225"]);
  assert.equal(await text(".sheet-page .credit"), "From Battle.net. Character data © Blizzard Entertainment.");
  // The Battle.net variant: no gold, no bags, and no saved sheet asked for.
  assert.equal(await text(".sheet-side"), null);
  assert.deepEqual(await texts(".bag-cell"), []);
  assert.equal(await text(".field-note.is-error"), null);
  await shoot("sheet-battlenet");
  await press("Back");
  await waitFor(async () => (await homeRows()).length === 4, 10_000, "home again");
});

const linkPages = () => browserPages().filter((p) => /\/app\/desktop\?.*battlenet=1/.test(p.url));

test("linking Battle.net again: Cancel keeps the reminder; a link through the browser ends it", { timeout: 60_000 }, async () => {
  // The user leaves the browser's page unfinished and cancels in Quillory:
  // the reminder stays, without an error.
  await control("/sign-in-page?answer=stays");
  await press("Link Battle.net");
  await waitText(".relink-line", "Finish signing in in your browser.Cancel");
  await waitFor(async () => linkPages().length === 1, 15_000, "the browser on the link page");
  await press("Cancel");
  await waitText(".relink-line", `${RELINK}Link Battle.net`);
  assert.equal(await text(".field-note.is-error"), null);
  assert.deepEqual(await homeRows(), BATTLENET_ROWS);

  await control("/sign-in-page?answer=returns");
  const linked = Date.now() / 1000;
  await press("Link Battle.net");
  await waitFor(() => run(`return !document.querySelector(".relink-line");`), 30_000, "the reminder gone");
  const pages = linkPages();
  assert.equal(pages.length, 2, `the browser asked to link Battle.net: ${JSON.stringify(pages)}`);
  assert.equal(pages[1].status, 302);
  // The sign-in refreshed the roster with the list the service fetched
  // afresh, and home, still open, followed.
  await waitFor(() => rosterList().fetchedAt >= Math.floor(linked), 15_000, "the list fetched again");
  assert.equal(rosterList().account, OWNER);
  await waitFor(async () => (await lioSaved()) === "just now", 10_000, "Lio's row from the new list");
  assert.deepEqual(await homeRows(), BATTLENET_ROWS);
  await shoot("home-relinked");
  // The sign-in before this one sent only what the game save changed:
  // Doran's part, once, in its new version.
  const passes = await passesOnce((p) => p.length === 3, "the third uploads pass");
  assert.deepEqual(passes[1].map((u) => u.part), ["characters/Stonemaul-Doran"]);
  assert.notEqual(passes[1][0].digest, passes[0][0].digest);
});

test("nothing went wrong on the console but what was expected", { timeout: 10_000 }, () => {
  const lines = harness.output.lines;
  // The refusal scripted above was logged, so the check below reads the console at all.
  assert.ok(consoleErrors(lines).some((l) => l.endsWith(SCRIPTED[0])), "the scripted refusal on the console");
  const icons = (line) => line.includes(ICON_HOST);
  assert.deepEqual(unexpectedConsole(consoleErrors(lines), SCRIPTED).filter((l) => !icons(l)), []);
  assert.deepEqual(unexpectedConsole(consoleWarnings(lines)).filter((l) => !icons(l)), []);
});
