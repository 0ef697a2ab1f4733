// A stand-in for the user's web browser in the end-to-end journey: the run's
// XDG folders make it the handler of http and https addresses, so the
// application's own opener starts it with the address to open. It asks for
// that address and follows redirects, as a browser would, which brings it
// to the application's loopback listener; every page it sees goes, one JSON
// line each, to the file named by QUILLORY_E2E_BROWSER_LOG.
//
//   node standin-browser.mjs <address>
import { appendFileSync } from "node:fs";

const log = process.env.QUILLORY_E2E_BROWSER_LOG;
const note = (entry) => {
  if (log) appendFileSync(log, `${JSON.stringify(entry)}\n`);
};

// Only this machine: a run never reaches out.
const local = (url) => ["127.0.0.1", "localhost"].includes(url.hostname);

let url = new URL(process.argv[2] ?? "about:blank");
for (let hop = 0; hop < 10; hop += 1) {
  if (!local(url)) {
    note({ url: url.href, refused: "not this machine" });
    process.exit(1);
  }
  let response;
  try {
    response = await fetch(url, { redirect: "manual", signal: AbortSignal.timeout(15_000) });
  } catch (error) {
    note({ url: url.href, failed: String(error) });
    process.exit(1);
  }
  const body = await response.text();
  note({ url: url.href, status: response.status, body: body.slice(0, 400) });
  const next = response.headers.get("location");
  if (response.status < 300 || response.status > 399 || !next) process.exit(0);
  url = new URL(next, url);
}
note({ url: url.href, refused: "too many redirects" });
process.exit(1);
