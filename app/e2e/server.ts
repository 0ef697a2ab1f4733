/**
 * Serves the built front end on 127.0.0.1 as the application's shell serves
 * it: exactly the files the build embedded, each with the content type and,
 * for a page, the security policy that the build's asset step wrote for the
 * shell (app-headers.json). The test-only gallery is served beside it under
 * /gallery/, with the main page's policy.
 */
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createServer, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, relative } from "node:path";

interface Headers {
  type: string;
  policy?: string;
}

export interface Served {
  /** "http://127.0.0.1:<port>" */
  url: string;
  /** The headers of each embedded file, by its key. */
  headers: Record<string, Headers>;
  close(): Promise<void>;
}

/** Every file under `folder`, by its path from there ("/assets/x.js"). */
function listFiles(folder: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(`/${relative(folder, path).split("\\").join("/")}`, path);
    }
  };
  walk(folder);
  return files;
}

export async function startServer(options: {
  appDist: string;
  headersFile: string;
  galleryDist: string;
}): Promise<Served> {
  const headers = JSON.parse(readFileSync(options.headersFile, "utf8")) as Record<string, Headers>;
  const app = listFiles(options.appDist);
  const gallery = listFiles(options.galleryDist);
  // The content type of each extension, as the build wrote them.
  const types = new Map<string, string>();
  for (const [key, header] of Object.entries(headers)) types.set(extname(key), header.type);
  const pagePolicy = headers["/index.html"]?.policy;
  if (!pagePolicy) throw new Error(`${options.headersFile} holds no policy for /index.html`);

  const send = (res: ServerResponse, file: string, header: Headers) => {
    res.writeHead(200, {
      "content-type": header.type,
      "cache-control": "no-store",
      ...(header.policy ? { "content-security-policy": header.policy } : {}),
    });
    res.end(readFileSync(file));
  };

  const server = createServer((req, res) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    // Keys are compared exactly, as the shell does; only the bare root is the main page.
    const key = path === "/" ? "/index.html" : path;
    const embedded = app.get(key);
    if (embedded && headers[key]) return send(res, embedded, headers[key]);
    if (path.startsWith("/gallery/")) {
      const galleryKey = path === "/gallery/" ? "/index.html" : path.slice("/gallery".length);
      const file = gallery.get(galleryKey);
      const type = types.get(extname(galleryKey));
      if (file && type) {
        return send(res, file, { type, policy: type.startsWith("text/html") ? pagePolicy : undefined });
      }
    }
    res.writeHead(404, { "content-type": "text/plain; charset=utf-8" }).end("not found");
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    headers,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
