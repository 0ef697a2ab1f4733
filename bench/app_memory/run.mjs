// The whole application's memory: the optimised build under its own X
// server, driven through its real page bridge with a generated game folder
// (a tracker file of about 60 MB), PSS per process and summed over the
// application and its WebKit processes, idle and with the game data loaded.
// Not a test: it prints figures.
//
//   node bench/app_memory/run.mjs <quillory> <svgen> [--runs N] [--soak N] [--gap S]
//                                 [--mb M] [--env NAME=VALUE]...
//
// Default: N runs (5), each a fresh start, and the median of the sums.
// --soak N: one run that loads the data, then touches the tracker file N
// times, S seconds apart (--gap, 15), and lets the application notice and
// read it again as it does in use; prints the application's private
// anonymous memory after the first load and at the end, and the WebKit
// processes' sum. --env adds a variable to the application's
// environment (its WebKit processes inherit it), to try engine settings.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { Harness, waitFor } from "../../tests/e2e/harness.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? Number(args[at + 1]) : fallback;
};
const [app, svgen] = args.filter((a, i) => !a.startsWith("--") && !args[i - 1]?.startsWith("--"));
if (!app || !svgen) {
  console.error("usage: run.mjs <quillory> <svgen> [--runs N] [--soak N] [--mb M]");
  process.exit(2);
}
// Under a driver the application leaves the engine's drawing policy alone
// (the driver's screenshots need the compositor); without one it draws
// without the compositor. The measurement is of the application as users
// run it, so the compositor is off here too.
const extraEnv = {
  WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  ...Object.fromEntries(
    args.flatMap((a, i) => (args[i - 1] === "--env" ? [a.split(/=(.*)/s).slice(0, 2)] : [])),
  ),
};
const runs = option("--runs", 5);
const soak = option("--soak", 0);
const mb = option("--mb", 60);
// Seconds between two saves in the soak: long enough for the collector's
// delayed hand-over to run between some of them, as in play.
const gap = option("--gap", 15);

// ---- the game folder ----
const root = mkdtempSync(join(tmpdir(), "quillory-app-memory-"));
const client = join(root, "_forever_");
const saved = join(client, "WTF", "Account", "ACCOUNT#1", "SavedVariables");
mkdirSync(saved, { recursive: true });
mkdirSync(join(client, "Interface", "AddOns", "Talvon"), { recursive: true });
const tracker = join(saved, "Talvon.lua");
execFileSync(resolve(svgen), [tracker, join(root, "Talvon.json"), String(mb)]);
rmSync(join(root, "Talvon.json"));

// ---- processes and their memory ----
const KINDS = { quillory: "app", WebKitWebProces: "web", WebKitNetworkPr: "network", WebKitGPUProces: "gpu" };

function processesOf(marker) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    try {
      const env = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
      if (!env.includes(`QUILLORY_E2E_RUN=${marker}`)) continue;
      const comm = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      if (KINDS[comm]) found.push({ pid, kind: KINDS[comm] });
    } catch {
      // Gone, or not ours.
    }
  }
  return found;
}

function memoryOf(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return { pss: kb("Pss"), pssAnon: kb("Pss_Anon"), anon: kb("Anonymous") };
}

const MiB = (kb) => (kb / 1024).toFixed(1);

function measure(marker, label) {
  const rows = processesOf(marker).map((p) => ({ ...p, ...memoryOf(p.pid) }));
  const sum = (key) => rows.reduce((s, r) => s + r[key], 0);
  const appAnon = rows.filter((r) => r.kind === "app").reduce((s, r) => s + r.anon, 0);
  const total = {
    pss: sum("pss"),
    pssAnon: sum("pssAnon"),
    anon: sum("anon"),
    appAnon,
    webkitAnon: sum("anon") - appAnon,
  };
  const parts = rows
    .sort((a, b) => a.kind.localeCompare(b.kind))
    .map((r) => `${r.kind} ${MiB(r.pss)}`)
    .join(", ");
  console.log(
    `  ${label.padEnd(8)} PSS ${MiB(total.pss).padStart(6)} MiB (${parts}); ` +
      `private anonymous ${MiB(total.anon)} MiB`,
  );
  return total;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits until the processes' memory stops moving (background work such as
// the day's snapshot of the data done, which holds the data's text while it
// compresses it): three readings three seconds apart within 1% of each
// other, or 90 seconds at most.
async function settled(marker) {
  const total = () =>
    processesOf(marker).reduce((sum, p) => sum + memoryOf(p.pid).pss, 0);
  const readings = [total()];
  for (let waited = 0; waited < 90_000; waited += 3000) {
    await sleep(3000);
    readings.push(total());
    const last = readings.slice(-3);
    if (last.length === 3 && Math.max(...last) - Math.min(...last) <= Math.min(...last) * 0.01) {
      return;
    }
  }
}

class Measured extends Harness {
  env() {
    return { ...super.env(), ...extraEnv };
  }
}

async function started() {
  const harness = new Measured(resolve(app));
  await harness.start();
  await waitFor(
    () => harness.run("return document.readyState === 'complete' && !!window.__quillory;"),
    20_000,
    "page ready",
  );
  const call = async (command, callArgs = {}) => {
    const text = await harness.runAsync(
      `const [cmd, args, done] = arguments;
       window.webkit.messageHandlers.ipc.postMessage({ cmd, args })
         .then(done, (fault) => done(JSON.stringify({ err: String(fault) })));`,
      command,
      callArgs,
    );
    const answer = JSON.parse(text);
    if (answer.err !== undefined) throw new Error(`${command}: ${answer.err}`);
    return answer.ok;
  };
  return { harness, call, marker: harness.env().QUILLORY_E2E_RUN };
}

// The game-data commands a user's first minutes call.
async function useGameData(call) {
  await call("update_settings", { patch: { wowPath: client, onboarded: true } });
  const list = await call("wow_characters");
  const keys = (list.characters ?? list ?? []).map((c) => c.key).filter(Boolean);
  for (const key of keys.slice(0, 3)) {
    await call("wow_character", { key });
    await call("wow_sheet", { key });
  }
  await call("wow_find_item", { query: "Linen" });
  return keys;
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

try {
  if (soak > 0) {
    console.log(
      `reload soak: ${soak} game saves of a ${mb} MB tracker file, one every ${gap} s, ` +
        `each seen and reloaded by the running application on its own`,
    );
    const { harness, call, marker } = await started();
    try {
      await useGameData(call);
      await settled(marker);
      const first = measure(marker, "first");
      const base = Date.now() / 1000;
      for (let i = 1; i <= soak; i++) {
        // What the game does when it saves: a new modification time. The
        // application's watcher notices it, the page and the collector read
        // the file again, on whatever threads they are given.
        utimesSync(tracker, base + i, base + i);
        await sleep(gap * 1000);
        if (i % 10 === 0) measure(marker, `#${i}`);
      }
      await settled(marker);
      const end = measure(marker, "end");
      console.log(
        `application private anonymous ${MiB(first.appAnon)} -> ${MiB(end.appAnon)} MiB ` +
          `(${(end.appAnon / first.appAnon).toFixed(3)}x); WebKit processes ` +
          `${MiB(first.webkitAnon)} -> ${MiB(end.webkitAnon)} MiB; PSS of all ` +
          `${MiB(first.pss)} -> ${MiB(end.pss)} MiB`,
      );
    } finally {
      await harness.stop();
    }
  } else {
    console.log(`${runs} runs, each a fresh start; a ${mb} MB tracker file`);
    const idle = [];
    const loaded = [];
    for (let run = 1; run <= runs; run++) {
      console.log(`run ${run}`);
      const { harness, call, marker } = await started();
      try {
        await settled(marker);
        idle.push(measure(marker, "idle"));
        await useGameData(call);
        await settled(marker);
        loaded.push(measure(marker, "loaded"));
      } finally {
        await harness.stop();
      }
    }
    const line = (label, totals) =>
      console.log(
        `${label}: PSS median ${MiB(median(totals.map((t) => t.pss)))} MiB, private anonymous ` +
          `median ${MiB(median(totals.map((t) => t.anon)))} MiB`,
      );
    line("idle  ", idle);
    line("loaded", loaded);
  }
} finally {
  rmSync(root, { recursive: true, force: true });
}
