// What the browser tests share: a static server for the built site on a free port of
// 18080-18099, a headless Chromium from the system, and waits on window.percent.
import {execFileSync} from 'node:child_process';
import {readFile} from 'node:fs/promises';
import {createServer} from 'node:http';
import {extname, join, normalize} from 'node:path';
import puppeteer from 'puppeteer-core';

export const kSiteDir = process.env.PERCENT_SITE_DIR ?? new URL('../../build-web/site', import.meta.url).pathname;

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.ttf': 'font/ttf',
};

// Serves the site's files and nothing else; gives {url, close}.
export async function serveSite() {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url, 'http://host').pathname;
    const file = normalize(join(kSiteDir, path === '/' ? 'index.html' : path));
    try {
      if (!file.startsWith(kSiteDir)) throw new Error('outside the site');
      const body = await readFile(file);
      response.writeHead(200, {'Content-Type': kTypes[extname(file)] ?? 'application/octet-stream'});
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  for (let port = 18080; port <= 18099; ++port) {
    const listening = await new Promise((resolve) => {
      server.once('error', () => resolve(false));
      server.listen(port, '127.0.0.1', () => resolve(true));
    });
    if (listening) {
      return {url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r))};
    }
  }
  throw new Error('no free port in 18080-18099');
}

// Debian's chromium from PATH; as root it cannot use its sandbox.
export function launchBrowser() {
  const executablePath = process.env.CHROMIUM ??
      execFileSync('sh', ['-c', 'command -v chromium'], {encoding: 'utf8'}).trim();
  const args = ['--headless=new', '--mute-audio', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({executablePath, headless: true, args});
}

// A page of the site, once the program waits at its first field.
export async function openCalculator(browser, url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  page.problems = problems;
  await page.goto(url);
  await waitIdle(page);
  return page;
}

// Waits until the program waits for a key with none queued and nothing sounding, and the
// cursor stands at (column, row) counted from 1 when given.
export async function waitIdle(page, column, row) {
  await page.waitForFunction((column, row) => {
    if (!window.percent?.idle()) return false;
    const cursor = window.percent.screen().cursor;
    return column === undefined || (cursor.column === column - 1 && cursor.row === row - 1);
  }, {polling: 'raf', timeout: 10000}, column, row);
}

export async function waitStatus(page) {
  const handle = await page.waitForFunction(() => window.percent?.status() ?? null,
      {polling: 'raf', timeout: 10000});
  return handle.jsonValue();
}

export const screenOf = (page) => page.evaluate(() => window.percent.screen());
