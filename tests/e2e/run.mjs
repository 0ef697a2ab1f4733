// The end-to-end suite: the real application, built with WebDriver support,
// in its real browser engine on a private X server.
//
//   node tests/e2e/run.mjs <path to quillory> [artefact folder]
//
// The screenshot of the running window goes to the artefact folder
// (build/e2e-artifacts by default).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";

import { screenProblems } from "../../app/e2e/screens.mjs";
import { builtVersion, consoleErrors, consoleWarnings, Harness, unexpectedConsole, waitFor } from "./harness.mjs";

const app = resolve(process.argv[2] ?? "build/e2e/quillory");
const artifacts = resolve(process.argv[3] ?? "build/e2e-artifacts");
const APP_PAGE = "quillory://localhost/index.html";

const harness = new Harness(app);

/** A call the way the pages make it; resolves with the envelope text. */
const call = (command, args = {}) =>
  harness.runAsync(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.ipc.postMessage({ cmd, args })
       .then(done, (fault) => done("fault: " + fault));`,
    command,
    args,
  );

before(() => harness.start(), { timeout: 120_000 });
after(() => harness.stop(), { timeout: 30_000 });

test("the main window starts hidden and is then shown at its size", { timeout: 30_000 }, async () => {
  const trace = await waitFor(
    () => {
      const lines = harness.output.lines.filter((l) => l.startsWith("window main: "));
      return lines.length >= 2 && lines;
    },
    15_000,
    "window trace",
  );
  assert.deepEqual(trace.slice(0, 2), ["window main: built hidden", "window main: shown"]);
  const rect = await harness.wd("GET", `/session/${harness.session}/window/rect`);
  assert.equal(rect.width, 1040);
  assert.equal(rect.height, 720);
  const visibility = await harness.run("return document.visibilityState;");
  assert.equal(visibility, "visible");
});

test("the page loads from the app with no console or policy error", { timeout: 30_000 }, async () => {
  assert.equal(await harness.wd("GET", `/session/${harness.session}/url`), APP_PAGE);
  await waitFor(
    () => harness.run("return document.readyState === 'complete' && !!window.__quillory;"),
    15_000,
    "page ready",
  );
  assert.equal(await harness.run("return document.title;"), "Quillory");
  // A first start: the tour's first page.
  await waitFor(
    () => harness.run("return document.querySelector('.tour h1')?.textContent ?? null;"),
    15_000,
    "the tour",
  );
  // The bundled font loads under the policy.
  const faces = await harness.runAsync(
    `const done = arguments[0];
     document.fonts.load("16px Rubik").then((f) => done(f.length), (e) => done("error: " + e));`,
  );
  assert.ok(faces >= 1, `Rubik faces: ${faces}`);
  assert.deepEqual(unexpectedConsole(consoleErrors(harness.output.lines)), []);
  assert.deepEqual(unexpectedConsole(consoleWarnings(harness.output.lines)), []);
});

test("a call returns the command's data, an unknown one the shell's error", { timeout: 30_000 }, async () => {
  const info = JSON.parse(await call("app_info"));
  assert.equal(info.ok.version, builtVersion(app));
  assert.equal(info.ok.platform, "linux");
  assert.deepEqual(JSON.parse(await call("no_such_command")), {
    err: "Quillory has no command no_such_command.",
  });
  // A built-in the pages are not granted.
  assert.deepEqual(JSON.parse(await call("plugin:window|close")), {
    err: "The main window may not call plugin:window|close.",
  });
});

test("an event reaches the page after update_settings", { timeout: 30_000 }, async () => {
  // What the page function receives, seen where it reads it.
  await harness.run(`
    window.__e2eEvents = [];
    const parse = JSON.parse;
    JSON.parse = function (text, reviver) {
      // The driver's own arguments pass through here too; only the page
      // function's messages carry a payload.
      if (typeof text === "string" && /^\{"event":".*","payload":/.test(text)) {
        window.__e2eEvents.push(text);
      }
      return parse.call(this, text, reviver);
    };`);
  assert.deepEqual(
    JSON.parse(await call("plugin:event|listen", { event: "settings-changed", handler: 900001 })),
    { ok: null },
  );
  const changed = JSON.parse(
    await call("update_settings", { patch: { selectedCharacter: "Quill-E2E" } }),
  );
  assert.equal(changed.ok?.selectedCharacter, "Quill-E2E", JSON.stringify(changed));
  const seen = await waitFor(
    () => harness.run("return window.__e2eEvents.length > 0 && window.__e2eEvents;"),
    10_000,
    "settings-changed at the page",
  );
  const event = JSON.parse(seen[0]);
  assert.equal(event.event, "settings-changed");
  assert.equal(event.payload.selectedCharacter, "Quill-E2E");
  // Saved in the run's own data folder, nowhere else.
  const saved = JSON.parse(readFileSync(join(harness.dataDir, "settings.json"), "utf8"));
  assert.equal(saved.selectedCharacter, "Quill-E2E");
});

test("an image from a foreign host is blocked before any request", { timeout: 30_000 }, async () => {
  let requests = 0;
  const server = createServer((req, res) => {
    requests += 1;
    res.writeHead(200, { "content-type": "image/png" }).end();
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  try {
    const src = `http://127.0.0.1:${server.address().port}/pixel.png`;
    const before = harness.output.lines.length;
    const outcome = await harness.runAsync(
      `const [src, done] = arguments;
       let settled = false;
       const finish = (v) => { if (!settled) { settled = true; done(v); } };
       document.addEventListener("securitypolicyviolation", (e) => {
         if (e.blockedURI.startsWith(src)) finish("refused " + e.effectiveDirective);
       });
       const img = new Image();
       img.onload = () => finish("loaded");
       img.onerror = () => setTimeout(() => finish("failed"), 2000);
       img.src = src;`,
      src,
    );
    assert.equal(outcome, "refused img-src");
    assert.equal(requests, 0);
    // The refusal is also on the console, as the policy's error.
    await waitFor(
      () => consoleErrors(harness.output.since(before)).some((l) => l.includes(src)),
      5_000,
      "the refusal on the console",
    );
  } finally {
    server.close();
  }
});

test("navigating to a file address is refused", { timeout: 40_000 }, async () => {
  await harness.run("window.__e2eMarker = 'still here';");
  // The driver's own navigation: refused by the app, whatever the driver
  // makes of that.
  await harness
    .wd("POST", `/session/${harness.session}/url`, { url: "file:///etc/hostname" }, 20_000)
    .catch(() => {});
  assert.equal(await harness.wd("GET", `/session/${harness.session}/url`), APP_PAGE);
  // And the page's own attempt.
  await harness.run("location.href = 'file:///etc/hostname';");
  await new Promise((r) => setTimeout(r, 1000));
  assert.equal(await harness.run("return location.href;"), APP_PAGE);
  assert.equal(await harness.run("return window.__e2eMarker;"), "still here");
});

test("a screenshot of the running window is kept", { timeout: 30_000 }, async () => {
  const png = Buffer.from(
    await harness.wd("GET", `/session/${harness.session}/screenshot`),
    "base64",
  );
  mkdirSync(artifacts, { recursive: true });
  writeFileSync(join(artifacts, "main-window.png"), png);
  // The window's page area, the tour of a first start drawn in it.
  assert.deepEqual(screenProblems(png, { width: 1040, height: 720 }), []);
});

test("a second launch exits 0 and brings the window forward", { timeout: 60_000 }, async () => {
  assert.deepEqual(JSON.parse(await call("plugin:window|hide")), { ok: null });
  await waitFor(
    () => harness.run("return document.visibilityState === 'hidden';"),
    10_000,
    "main window hidden",
  );
  const traced = harness.output.lines.length;
  const second = await harness.launchAgain();
  assert.equal(second.code, 0, second.lines.join("\n"));
  await waitFor(
    () => harness.run("return document.visibilityState === 'visible';"),
    10_000,
    "main window shown again",
  );
  assert.ok(harness.output.since(traced).includes("window main: shown"));
  // The page is the same one: nothing was reloaded.
  assert.equal(await harness.run("return window.__e2eMarker;"), "still here");
});

test("nothing went wrong on the console apart from the refusals asked for", { timeout: 10_000 }, () => {
  const asked = [/http:\/\/127\.0\.0\.1:\d+\/pixel\.png/, /file:\/\/\/etc\/hostname/];
  const errors = consoleErrors(harness.output.lines).filter((l) => !asked.some((r) => r.test(l)));
  assert.deepEqual(unexpectedConsole(errors), []);
  assert.deepEqual(unexpectedConsole(consoleWarnings(harness.output.lines)), []);
});
