// Runs the real application under a private X server, driven through the W3C
// WebDriver API of WebKitWebDriver. Every run gets its own HOME and XDG
// folders, every wait has a deadline, and whatever the run started is killed
// when it ends, also when the driver dies on the way.
import { spawn } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

// WebKit writes the page's console to standard output under a driver: a
// script's lines as "<script>:<line>:<column>: CONSOLE ERROR <text>", the
// engine's own (a refusal of the security policy) as "CONSOLE <source>
// ERROR <text>".
export const consoleErrors = (lines) => lines.filter((l) => /(?:^|: )CONSOLE (?:\S+ )?ERROR /.test(l));
export const consoleWarnings = (lines) => lines.filter((l) => /(?:^|: )CONSOLE (?:\S+ )?WARN/.test(l));

/** The console lines that are not `expected` (by their end). */
export function unexpectedConsole(lines, expected = []) {
  return lines.filter((line) => !expected.some((end) => line.endsWith(end)));
}

/** Resolves with `promise`, or rejects with `what` once `ms` have passed. */
export function deadline(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no result within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Polls `check` until it returns a truthy value, which it resolves with. */
export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Processes whose environment carries `marker`: everything a run started. */
function markedProcesses(marker) {
  const needle = `QUILLORY_E2E_RUN=${marker}`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${pid}/environ`, "latin1").split("\0");
      if (env.includes(needle)) pids.push(pid);
    } catch {
      // Gone already, or not ours to read.
    }
  }
  return pids;
}

function killAll(pids) {
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

/** Lines of a child's output, kept for the checks and for a failure report. */
class Output {
  lines = [];
  #partial = new Map();

  attach(stream, name) {
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      const text = (this.#partial.get(name) ?? "") + chunk;
      const parts = text.split("\n");
      this.#partial.set(name, parts.pop());
      this.lines.push(...parts);
    });
  }

  since(index) {
    return this.lines.slice(index);
  }
}

/**
 * The version the application was built as: the project's version in the
 * CMake cache of the build folder that holds it.
 */
export function builtVersion(app) {
  const cache = join(dirname(app), "CMakeCache.txt");
  const found = /^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m.exec(readFileSync(cache, "utf8"));
  if (!found) throw new Error(`no CMAKE_PROJECT_VERSION in ${cache}`);
  return found[1];
}

export class Harness {
  /** The WebDriver session's id once started. */
  session = null;
  output = new Output();
  #children = [];
  #marker = randomUUID();
  #root = mkdtempSync(join(tmpdir(), "quillory-e2e-"));
  #driverUrl = "";
  #driverGone = false;

  /** `env`: more of the application's environment (service addresses, for one). */
  constructor(app, { env = {} } = {}) {
    this.app = app;
    this.extraEnv = env;
    // However this process ends, what it started ends with it.
    process.once("exit", () => killAll(markedProcesses(this.#marker)));
    for (const signal of ["SIGINT", "SIGTERM"]) {
      process.once(signal, () => process.exit(1));
    }
  }

  /** The environment of the application: private folders, the run's X server. */
  env() {
    const home = join(this.#root, "home");
    const runtime = join(this.#root, "runtime");
    mkdirSync(home, { recursive: true });
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    return {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      LANG: "C.UTF-8",
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_CACHE_HOME: join(home, ".cache"),
      XDG_STATE_HOME: join(home, ".local", "state"),
      DISPLAY: this.display,
      // No desktop services to talk to on a private X server.
      GSETTINGS_BACKEND: "memory",
      NO_AT_BRIDGE: "1",
      QUILLORY_E2E_RUN: this.#marker,
      ...this.extraEnv,
    };
  }

  /** The run's own HOME, there before the application starts. */
  get home() {
    const home = join(this.#root, "home");
    mkdirSync(home, { recursive: true });
    return home;
  }

  /** The marker every process of the run carries in its environment. */
  get marker() {
    return this.#marker;
  }

  get dataDir() {
    return join(this.#root, "home", ".local", "share", "com.talvon.desktop");
  }

  async start() {
    await this.#startX();
    await this.#startDriver();
    const created = await this.wd(
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: { "webkitgtk:browserOptions": { binary: this.app, args: [] } },
        },
      },
      60_000,
    );
    this.session = created.sessionId;
    await this.wd("POST", `/session/${this.session}/timeouts`, {
      script: 15_000,
      pageLoad: 10_000,
    });
  }

  async #startX() {
    // -displayfd: the server picks a free display and writes its number.
    const x = spawn(
      "Xvfb",
      ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "pipe", "pipe"] },
    );
    this.#children.push(x);
    this.output.attach(x.stderr, "xvfb");
    const number = await deadline(
      new Promise((resolve, reject) => {
        let text = "";
        x.stdio[3].setEncoding("utf8");
        x.stdio[3].on("data", (d) => {
          text += d;
          if (text.includes("\n")) resolve(text.trim());
        });
        x.once("exit", (code) => reject(new Error(`Xvfb ended (${code})`)));
      }),
      15_000,
      "starting Xvfb",
    );
    this.display = `:${number}`;
  }

  async #startDriver() {
    const port = await freePort();
    const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
      env: this.env(),
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.#children.push(driver);
    // The application is the driver's child and writes to the same streams.
    this.output.attach(driver.stdout, "stdout");
    this.output.attach(driver.stderr, "stderr");
    driver.once("exit", () => {
      this.#driverGone = true;
      // Nobody is left to end the application: end it here.
      killAll(markedProcesses(this.#marker));
    });
    this.#driverUrl = `http://127.0.0.1:${port}`;
    await waitFor(
      async () => {
        if (this.#driverGone) throw new Error("WebKitWebDriver ended at start");
        try {
          const r = await fetch(`${this.#driverUrl}/status`, { signal: AbortSignal.timeout(1000) });
          return r.ok;
        } catch {
          return false;
        }
      },
      15_000,
      "WebKitWebDriver ready",
    );
  }

  /** One WebDriver command; a WebDriver error is thrown with its message. */
  async wd(method, path, body, ms = 30_000) {
    if (this.#driverGone) throw new Error("WebKitWebDriver is gone");
    const response = await fetch(this.#driverUrl + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(ms),
    });
    const reply = await response.json();
    if (reply?.value?.error) {
      throw new Error(`${method} ${path}: ${reply.value.error}: ${reply.value.message}`);
    }
    return reply.value;
  }

  /** Runs `script` (a function body) in the page and returns its value. */
  run(script, ...args) {
    return this.wd("POST", `/session/${this.session}/execute/sync`, { script, args });
  }

  /** Runs `script` in the page; it ends by calling its last argument. */
  runAsync(script, ...args) {
    return this.wd("POST", `/session/${this.session}/execute/async`, { script, args });
  }

  /** Starts the application once more, as a user would, and waits for it. */
  async launchAgain(ms = 20_000) {
    const second = spawn(this.app, [], { env: this.env(), stdio: ["ignore", "pipe", "pipe"] });
    this.#children.push(second);
    const output = new Output();
    output.attach(second.stdout, "stdout");
    output.attach(second.stderr, "stderr");
    const code = await deadline(
      new Promise((resolve) => second.once("exit", (c, signal) => resolve(c ?? signal))),
      ms,
      "second launch",
    );
    return { code, lines: output.lines };
  }

  async stop() {
    if (this.session && !this.#driverGone) {
      await this.wd("DELETE", `/session/${this.session}`, undefined, 5_000).catch(() => {});
    }
    for (const child of this.#children) child.kill("SIGTERM");
    await new Promise((r) => setTimeout(r, 300));
    killAll(markedProcesses(this.#marker));
    for (const child of this.#children) {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }
    rmSync(this.#root, { recursive: true, force: true });
  }
}
