// Serves the built pages to the WebKit checks on a free loopback port and
// puts the stand-in shell bridge into every load of the entry page, ahead of
// the app's own scripts.
import { readFile, stat } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const kStandInSource = readFileSync(fileURLToPath(new URL('./standIn.js', import.meta.url)), 'utf8');

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.gif': 'image/gif',
  '.webp': 'image/webp',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
  '.otf': 'font/otf',
  '.wasm': 'application/wasm',
  '.txt': 'text/plain; charset=utf-8',
  '.map': 'application/json',
};

// JSON inside an inline script must not be able to end the script element.
function scriptSafeJson(value) {
  return JSON.stringify(value)
    .replace(/</g, '\\u003c')
    .replace(/\u2028/g, '\\u2028')
    .replace(/\u2029/g, '\\u2029');
}

export function setupScript(setup) {
  return `<script>(function () {\n${kStandInSource}\ntarvoInstallStandIn(${scriptSafeJson(setup)});\n})();</script>`;
}

// The stand-in goes first in <head>, so it runs before any module script of
// the page is even fetched.
export function injectSetup(html, setup) {
  const script = setupScript(setup);
  const head = /<head[^>]*>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + script + html.slice(head.index + head[0].length);
  return script + html;
}

// `currentSetup()` gives what the next entry-page load gets: the setup of the
// check's latest open(), or null for a page without the stand-in.
export async function startServer({ root, currentSetup }) {
  const rootDir = path.resolve(root);
  const entry = path.join(rootDir, 'index.html');

  async function fileFor(pathname) {
    let decoded;
    try {
      decoded = decodeURIComponent(pathname);
    } catch {
      return null;
    }
    const resolved = path.resolve(rootDir, '.' + path.posix.normalize('/' + decoded));
    if (resolved !== rootDir && !resolved.startsWith(rootDir + path.sep)) return null;
    try {
      if ((await stat(resolved)).isFile()) return resolved;
    } catch {
      // Falls through: an address without a file extension is a page route.
    }
    return path.extname(resolved) === '' ? entry : null;
  }

  const server = http.createServer(async (request, response) => {
    response.setHeader('Cache-Control', 'no-store');
    try {
      const url = new URL(request.url ?? '/', 'http://127.0.0.1');
      if (request.method !== 'GET' && request.method !== 'HEAD') {
        response.writeHead(405).end();
        return;
      }
      const file = url.pathname === '/' ? entry : await fileFor(url.pathname);
      if (!file) {
        response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      let body = await readFile(file);
      if (file === entry) {
        const setup = currentSetup();
        if (setup) body = Buffer.from(injectSetup(body.toString('utf8'), setup), 'utf8');
      }
      response.writeHead(200, {
        'Content-Type': kTypes[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
        'Content-Length': body.length,
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch (error) {
      if (!response.headersSent) response.writeHead(500, { 'Content-Type': 'text/plain' });
      response.end(String(error));
    }
  });
  // Neither the listener nor the browser's kept-alive connections may hold a
  // finished check file open.
  server.on('connection', (socket) => socket.unref());
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  server.unref();
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
