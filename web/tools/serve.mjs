// The site's own server for development and the browser tests: sends each file of the built
// site compressed as the browser accepts it (the build's .br or .gz copy), with its type, and
// with caching fit for the names: a name with a content hash never changes, so it is kept a
// year; index.html and sw.js are asked again every time, and answered "not modified" by their
// ETag while they are the same. Usage: node serve.mjs SITE [PORT]
import {createHash} from 'node:crypto';
import {readFile, stat} from 'node:fs/promises';
import {createServer} from 'node:http';
import {extname, join, normalize, sep} from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.webmanifest': 'application/manifest+json',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.bin': 'application/octet-stream',
};
const kHashed = /\.[0-9a-f]{10}\.[a-z0-9]+$/;
const kImmutable = 'public, max-age=31536000, immutable';

// The encodings an Accept-Encoding header takes, with q above 0.
function acceptedEncodings(header = '') {
  const accepted = new Set();
  for (const part of header.split(',')) {
    const [name, ...parameters] = part.trim().toLowerCase().split(';');
    const q = parameters.map((p) => p.trim()).find((p) => p.startsWith('q='));
    if (name && (q === undefined || Number(q.slice(2)) > 0)) accepted.add(name);
  }
  return accepted;
}

async function readIfThere(file) {
  try {
    return await readFile(file);
  } catch {
    return null;
  }
}

// A server for the files of the site directory and nothing else. bytesSent() tells how many
// bytes it has written to its connections so far, headers and all.
export function createSiteServer(site) {
  const root = normalize(site + sep);
  const sockets = new Set();
  let closedBytes = 0;
  const server = createServer(async (request, response) => {
    const refuse = (status) => {
      response.writeHead(status, {'Content-Type': 'text/plain; charset=utf-8'});
      response.end(`${{400: 'Bad request', 404: 'Not found', 405: 'Only GET and HEAD'}[status]}\n`);
    };
    if (request.method !== 'GET' && request.method !== 'HEAD') return refuse(405);
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://host').pathname);
    } catch {
      return refuse(400);
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    const type = kTypes[extname(file)];
    if (!file.startsWith(root) || type === undefined) return refuse(404);
    const plain = await stat(file).catch(() => null);
    if (!plain?.isFile()) return refuse(404);

    const accepted = acceptedEncodings(request.headers['accept-encoding']);
    let body = null;
    let encoding = null;
    for (const [name, suffix] of [['br', '.br'], ['gzip', '.gz']]) {
      if (accepted.has(name) && (body = await readIfThere(file + suffix))) {
        encoding = name;
        break;
      }
    }
    body ??= await readFile(file);
    const hashed = kHashed.test(file);
    const headers = {
      'Content-Type': type,
      'Content-Length': body.length,
      'Cache-Control': hashed ? kImmutable : 'no-cache',
      'Vary': 'Accept-Encoding',
      'X-Content-Type-Options': 'nosniff',
    };
    if (encoding) headers['Content-Encoding'] = encoding;
    // A file asked again every time is answered "not modified" while its content is the same.
    if (!hashed) {
      const tag = `"${createHash('sha256').update(body).digest('hex').slice(0, 20)}"`;
      headers['ETag'] = tag;
      if (request.headers['if-none-match']?.split(/\s*,\s*/).includes(tag)) {
        delete headers['Content-Length'];
        response.writeHead(304, headers);
        return response.end();
      }
    }
    response.writeHead(200, headers);
    response.end(request.method === 'HEAD' ? undefined : body);
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => {
      closedBytes += socket.bytesWritten;
      sockets.delete(socket);
    });
  });
  server.bytesSent = () => [...sockets].reduce((sum, s) => sum + s.bytesWritten, closedBytes);
  return server;
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [site, port = '8080'] = process.argv.slice(2);
  if (!site) {
    console.error('usage: node serve.mjs SITE [PORT]');
    process.exit(2);
  }
  createSiteServer(site).listen(Number(port), '127.0.0.1');
}
