// How the page loads: every file under a name with a hash of its content, sent compressed
// with its type and caching, a message that names a file that did not load and offers
// Reload, a notice when JavaScript is off, a favicon, and glyphs that draw as the font does.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {cpSync, mkdtempSync, readdirSync, readFileSync, rmSync} from 'node:fs';
import {request} from 'node:http';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {describe, test} from 'node:test';
import {brotliDecompressSync, gunzipSync} from 'node:zlib';

import {kCp437} from '../cp437.js';
import {bundleModules} from '../tools/bundle.mjs';
import {fingerprint, withoutLineComments} from '../tools/fingerprint.mjs';

import {kBrowserFree, kSiteDir, lacks, openCalculator, openSiteAndBrowser, serveSite, siteName, waitIdle} from './support.js';

const {site, browser} = await openSiteAndBrowser();

const siteFiles = () => readdirSync(kSiteDir).filter((file) => !/\.(br|gz)$/.test(file));
const plainName = (file) => file.replace(/\.[0-9a-f]{10}(?=\.[^.]+$)/, '');
const textOf = (file) => readFileSync(join(kSiteDir, file), 'utf8');

// The files a text of the site names: links and scripts, imports, and the service worker's
// list.
function namesIn(text) {
  const names = [];
  for (const [, name] of text.matchAll(/\s(?:href|src)="([^":]+)"/g)) names.push(name);
  for (const [, name] of text.matchAll(/(?:from|import\s*\(?)\s*['"]\.\/([^'"]+)['"]/g)) {
    names.push(name);
  }
  for (const [, name] of text.matchAll(/"src":\s*"([^"]+)"/g)) names.push(name);
  const list = text.match(/const kFiles = \[([^\]]*)\]/);
  if (list) names.push(...[...list[1].matchAll(/'([^']+)'/g)].map((m) => m[1]));
  return names;
}

describe('the names of the files', {skip: kBrowserFree}, () => {
  test('every file but index.html and sw.js carries the hash of its content', () => {
    for (const file of siteFiles()) {
      if (file === 'index.html' || file === 'sw.js') continue;
      const hash = file.match(/\.([0-9a-f]{10})\.[^.]+$/)?.[1];
      assert.ok(hash, `${file} has no hash in its name`);
      const content = readFileSync(join(kSiteDir, file));
      assert.equal(createHash('sha256').update(content).digest('hex').slice(0, 10), hash, file);
    }
  });

  test('every name the page, its modules and the service worker use is a file of the site', () => {
    const files = new Set(siteFiles());
    for (const file of files) {
      if (!/\.(html|js|css|webmanifest)$/.test(file)) continue;
      for (const name of namesIn(textOf(file))) {
        if (name === './' || name.startsWith('https:')) continue;
        assert.ok(files.has(name), `${file} names ${name}, which the site does not have`);
      }
    }
    const kept = new Set(namesIn(textOf('sw.js')));
    for (const file of files) {
      if (file !== 'sw.js' && file !== 'index.html') {
        assert.ok(kept.has(file), `the service worker does not keep ${file}`);
      }
    }
  });

  test('the page\'s modules come joined in its one module script', () => {
    const html = textOf('index.html');
    const scripts = [...html.matchAll(/<script type="module" src="([^"]+)"/g)].map((m) => m[1]);
    assert.deepEqual(scripts.map(plainName), ['page.js']);
    assert.doesNotMatch(html, /modulepreload/);
    const others = siteFiles().filter(
        (f) => f.endsWith('.js') && !['page.js', 'loading.js', 'sw.js'].includes(plainName(f)));
    assert.deepEqual(others, []);
    assert.doesNotMatch(textOf(scripts[0]), /^\s*(import|export)\b/m);
  });

  // A small site: a page with a module that imports another, a style, and a service worker.
  const smallSite = (leaf) => new Map(
      Object
          .entries({
            'index.html':
                '<link rel="stylesheet" href="style.css"><script type="module" src="main.js">',
            'main.js':
                'import {x} from \'./leaf.js\';\nnavigator.serviceWorker.register(\'sw.js\');',
            'leaf.js': leaf,
            'style.css': 'body { background: url(dot.png); }',
            'dot.png': 'PNG',
            'sw.js':
                'const kFiles = [\'./\', \'@site-files@\']; const kCache = \'v-@site-version@\';',
          })
          .map(([name, text]) => [name, Buffer.from(text)]));

  test('a changed file renames itself, the files that name it and the service worker', () => {
    const first = fingerprint(smallSite('export const x = 1;'));
    const second = fingerprint(smallSite('export const x = 2;'));
    const changed = (name) => first.renamed.get(name) !== second.renamed.get(name);
    assert.deepEqual(
        ['main.js', 'leaf.js', 'style.css', 'dot.png'].filter(changed), ['main.js', 'leaf.js']);
    for (const {renamed, output} of [first, second]) {
      const html = output.get('index.html').toString();
      assert.ok(html.includes(`src="${renamed.get('main.js')}"`), html);
      assert.ok(html.includes(`href="${renamed.get('style.css')}"`), html);
      assert.ok(output.get(renamed.get('style.css')).toString().includes(renamed.get('dot.png')));
      const main = output.get(renamed.get('main.js')).toString();
      assert.ok(main.includes(`from './${renamed.get('leaf.js')}'`), main);
      assert.ok(main.includes('register(\'sw.js\')'), 'the service worker keeps its name');
      const worker = output.get('sw.js').toString();
      for (const name of renamed.values()) assert.ok(worker.includes(`'${name}'`), worker);
      assert.doesNotMatch(worker, /@site-/);
    }
    assert.notEqual(first.output.get('sw.js').toString(), second.output.get('sw.js').toString());
  });
});

describe('joining the modules', {skip: kBrowserFree}, () => {
  // Joins the modules of a page whose script is main.js, runs the result and gives what it
  // left in globalThis.seen.
  async function runJoined(modules) {
    const files = new Map([
      [
        'index.html',
        Buffer.from(
            '<link rel="modulepreload" href="b.js">\n' +
            '<script type="module" src="main.js"></script>')
      ],
      ...Object.entries(modules).map(([name, text]) => [name, Buffer.from(text)]),
    ]);
    const joined = bundleModules(files);
    assert.deepEqual([...joined.keys()].sort(), ['index.html', 'main.js']);
    assert.equal(
        joined.get('index.html').toString(), '<script type="module" src="main.js"></script>');
    globalThis.seen = [];
    const text = joined.get('main.js').toString();
    await import(`data:text/javascript;base64,${Buffer.from(text).toString('base64')}`);
    return globalThis.seen;
  }

  test(
      'keeps every form of import and export, each module run once, before its importers',
      async () => {
        const seen = await runJoined({
          'main.js': [
            'import {a, b as renamed, Shape} from \'./a.js\';',
            'import * as all from \'./b.js\';',
            'import greet, {twice} from \'./c.js\';',
            'import \'./d.js\';',
            'seen.push(a, renamed, new Shape().sides, all.count, twice(all.count), greet());',
            'seen.push(await Promise.resolve(\'awaited\'));',
          ].join('\n'),
          'a.js': [
            'import {count} from \'./b.js\';',
            'export const a = count + 1;',
            'const local = 2;',
            'export {local as b};',
            'export class Shape { get sides() { return 4; } }',
          ].join('\n'),
          'b.js': 'seen.push(\'b runs\');\nexport let count = 10;',
          'c.js': 'export default function() { return \'hello\'; }\n' +
              'export async function later() {}\nexport function twice(n) { return 2 * n; }',
          'd.js': 'seen.push(\'d runs\');\nconst a = \'its own a\';',
        });
        assert.deepEqual(seen, ['b runs', 'd runs', 11, 2, 4, 10, 20, 'hello', 'awaited']);
      });

  test('sends scripts without their comment lines, and leaves the code whole', () => {
    const script = [
      '// A comment line.',
      '  // An indented one.',
      'const url = \'https://example\';  // a comment after code stays',
      'const pattern = /\\/\\//;',
      '  return 1;',
    ].join('\n');
    assert.equal(withoutLineComments(script), [
      'const url = \'https://example\';  // a comment after code stays',
      'const pattern = /\\/\\//;',
      '  return 1;',
    ].join('\n'));
  });

  test('refuses what it cannot join', () => {
    const cases = [
      ['export * from', {'main.js': 'import \'./a.js\';', 'a.js': 'export * from \'./b.js\';'}],
      ['a cycle', {'main.js': 'import \'./a.js\';', 'a.js': 'import \'./main.js\';'}],
      ['a missing module', {'main.js': 'import {x} from \'./gone.js\';'}],
      ['an import from elsewhere', {'main.js': 'import {x} from \'/other/x.js\';'}],
      ['an export from the script', {'main.js': 'export const x = 1;'}],
    ];
    for (const [what, modules] of cases) {
      const files = new Map([
        ['index.html', Buffer.from('<script type="module" src="main.js"></script>')],
        ...Object.entries(modules).map(([name, text]) => [name, Buffer.from(text)]),
      ]);
      assert.throws(() => bundleModules(files), Error, what);
    }
  });
});
describe('the server', {skip: kBrowserFree}, () => {
  // GET or another method of a path, with an Accept-Encoding header: status, headers, body.
  const fetchRaw = (path, acceptEncoding, method = 'GET', more = {}) =>
      new Promise((resolve, reject) => {
        const url = new URL(site.url);
        const headers =
            acceptEncoding === undefined ? {...more} : {'Accept-Encoding': acceptEncoding, ...more};
        const call =
            request({host: url.hostname, port: url.port, path, method, headers}, (response) => {
              const chunks = [];
              response.on('data', (chunk) => chunks.push(chunk));
              response.on('end', () => resolve({
                                   status: response.statusCode,
                                   headers: response.headers,
                                   body: Buffer.concat(chunks),
                                 }));
            });
        call.on('error', reject);
        call.end();
      });
  const decode = {br: brotliDecompressSync, gzip: gunzipSync, none: (body) => body};
  const kImmutable = 'public, max-age=31536000, immutable';

  test('sends each file compressed as the browser accepts, with its type and caching', async () => {
    const cases = [
      ['/', 'gzip, deflate, br', 'index.html', 'text/html; charset=utf-8', 'br', 'no-cache'],
      ['/index.html', 'gzip', 'index.html', 'text/html; charset=utf-8', 'gzip', 'no-cache'],
      ['/', undefined, 'index.html', 'text/html; charset=utf-8', 'none', 'no-cache'],
      ['/sw.js', 'br', 'sw.js', 'text/javascript; charset=utf-8', 'br', 'no-cache'],
      ['/$percent.wasm', 'br;q=0, gzip', 'percent.wasm', 'application/wasm', 'gzip', kImmutable],
      ['/$page.js', 'br', 'page.js', 'text/javascript; charset=utf-8', 'br', kImmutable],
      ['/$page.css', 'br', 'page.css', 'text/css; charset=utf-8', 'br', kImmutable],
      ['/$font.bin', 'br', 'font.bin', 'application/octet-stream', 'br', kImmutable],
      [
        '/$manifest.webmanifest', 'br', 'manifest.webmanifest', 'application/manifest+json', 'br',
        kImmutable
      ],
      ['/$icon-192.png', 'br, gzip', 'icon-192.png', 'image/png', 'none', kImmutable],
    ];
    for (const [path, accept, file, type, encoding, caching] of cases) {
      // $name stands for the name the build gave the file.
      const hashed = path.startsWith('/$');
      const onDisk = readFileSync(join(kSiteDir, hashed ? siteName(file) : file));
      const where = `${path} with ${accept}`;
      const {status, headers, body} = await fetchRaw(hashed ? `/${siteName(file)}` : path, accept);
      assert.equal(status, 200, where);
      assert.equal(headers['content-type'], type, where);
      assert.equal(headers['content-encoding'] ?? 'none', encoding, where);
      assert.equal(headers['cache-control'], caching, where);
      assert.equal(headers.vary, 'Accept-Encoding', where);
      assert.ok(decode[encoding](body).equals(onDisk), `${where}: the file's bytes`);
      if (encoding !== 'none') assert.ok(body.length < onDisk.length, `${where}: smaller`);
    }
  });

  test(
      'answers "not modified" for index.html and sw.js while their content is the same',
      async () => {
        for (const path of ['/', '/sw.js']) {
          for (const accept of ['br', 'gzip', undefined]) {
            const where = `${path} with ${accept}`;
            const first = await fetchRaw(path, accept);
            assert.match(first.headers.etag, /^"[0-9a-f]+"$/, where);
            const again =
                await fetchRaw(path, accept, 'GET', {'If-None-Match': first.headers.etag});
            assert.equal(again.status, 304, where);
            assert.equal(again.body.length, 0, where);
            const other = await fetchRaw(path, accept, 'GET', {'If-None-Match': '"0123"'});
            assert.equal(other.status, 200, where);
            assert.ok(other.body.equals(first.body), where);
          }
        }
        const tags = await Promise.all(['br', 'gzip', undefined].map((a) => fetchRaw('/', a)));
        assert.equal(new Set(tags.map((r) => r.headers.etag)).size, 3, 'a tag for each encoding');
      });

  test('answers only GET and HEAD of the site\'s own files', async () => {
    const cases = [
      ['/missing.js', 'GET', 404],
      ['/%2e%2e/CMakeLists.txt', 'GET', 404],
      ['/..%2fCMakeLists.txt', 'GET', 404],
      [`/${siteName('page.js')}.br`, 'GET', 404],
      ['/%zz', 'GET', 400],
      ['/', 'POST', 405],
      ['/', 'HEAD', 200],
    ];
    for (const [path, method, status] of cases) {
      const response = await fetchRaw(path, 'br', method);
      assert.equal(response.status, status, `${method} ${path}`);
      if (method === 'HEAD') assert.equal(response.body.length, 0, 'HEAD sends no body');
    }
  });
});

describe('a file that does not load', () => {
  // Every file the page needs to start, each failed once as missing and once as lost on the
  // way, except the loading script, which is what speaks.
  const needed = () =>
      [...siteFiles().filter(
           (f) => f.endsWith('.js') && !['sw.js', 'loading.js'].includes(plainName(f))),
       siteName('percent.wasm'),
       siteName('font.bin'),
       siteName('page.css'),
  ];

  // A file the server does not have: a copy of the site without it, on a server of its own,
  // which needs nothing of the driver but a page. Each server stays open to the end, so each
  // copy has a port, an origin, that no cache or service worker of this browser has seen.
  test('missing from the server, is named and Reload starts the page once it is back', async () => {
    const servers = [];
    const copies = [];
    try {
      for (const file of needed()) {
        const where = `${plainName(file)} missing`;
        const copy = mkdtempSync(join(tmpdir(), 'percent-missing-'));
        copies.push(copy);
        cpSync(kSiteDir, copy, {recursive: true});
        for (const suffix of ['', '.br', '.gz']) rmSync(join(copy, file + suffix), {force: true});
        const server = await serveSite(copy);
        servers.push(server);
        const page = await browser.newPage();
        await page.goto(server.url);
        await page.waitForFunction(
            () => !document.getElementById('load-failure').hidden, {timeout: 30000});
        const text = await page.$eval('#load-failure-text', (e) => e.textContent);
        assert.equal(
            text, `The page could not load ${plainName(file)}. Check the connection and reload.`,
            where);
        for (const suffix of ['', '.br', '.gz']) {
          cpSync(join(kSiteDir, file + suffix), join(server.dir, file + suffix), {force: true});
        }
        // The page before Reload may be running too (a missing style sheet stops nothing):
        // the wait is for the page Reload brings.
        await page.evaluate(() => (window.beforeReload = true));
        await page.click('#reload');
        await page.waitForFunction(
            () => !window.beforeReload && document.readyState === 'complete');
        await waitIdle(page, 17, 10);
        assert.equal(await page.$eval('#load-failure', (e) => e.hidden), true, where);
        await page.close();
      }
    } finally {
      for (const server of servers) await server.close();
      for (const copy of copies) rmSync(copy, {recursive: true, force: true});
    }
  });

  test('is named in a visible message with a Reload that starts the page',
       {skip: lacks('profiles', 'network')}, async () => {
    for (const file of needed()) {
      for (const how of ['missing', 'lost']) {
        const where = `${plainName(file)} ${how}`;
        const context = await browser.createBrowserContext();
        const page = await context.newPage();
        let failing = true;
        await page.setRequestInterception(true);
        page.on('request', (r) => {
          if (!failing || !r.url().endsWith(`/${file}`)) return r.continue();
          return how === 'missing' ? r.respond({status: 404, body: 'Not found'}) :
                                     r.abort('failed');
        });
        await page.goto(site.url);
        await page.waitForSelector('#load-failure:not([hidden])', {visible: true, timeout: 30000});
        const text = await page.$eval('#load-failure-text', (e) => e.textContent);
        assert.equal(
            text, `The page could not load ${plainName(file)}. Check the connection and reload.`,
            where);
        assert.ok(await page.$('#load-failure #reload'), `${where}: a Reload button`);
        failing = false;
        await Promise.all([page.waitForNavigation(), page.click('#reload')]);
        await waitIdle(page, 17, 10);
        assert.equal(await page.$eval('#load-failure', (e) => e.hidden), true, where);
        await context.close();
      }
    }
  });
});

describe('the page as it loads', () => {
  test('without JavaScript says that the calculator needs it',
       {skip: lacks('profiles', 'scripting')}, async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setJavaScriptEnabled(false);
    await page.goto(site.url);
    const shown = await page.evaluate(() => document.body.innerText);
    assert.match(shown, /The calculator needs JavaScript/);
    await context.close();
  });

  test('asks for no file the site does not have, a favicon among them',
       {skip: lacks('profiles', 'network')}, async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    const refused = [];
    page.on('response', (r) => r.status() >= 400 && refused.push(`${r.status()} ${r.url()}`));
    await page.goto(site.url);
    await waitIdle(page, 17, 10);
    await page.evaluate(() => navigator.serviceWorker.ready);
    await page.reload();
    await waitIdle(page, 17, 10);
    assert.deepEqual(refused, []);
    const icon = await page.$eval('link[rel=icon]', async (link) => {
      const image = await createImageBitmap(await (await fetch(link.href)).blob());
      return [image.width, image.height];
    });
    assert.deepEqual(icon, [32, 32]);
    await context.close();
  });
});

describe('the glyphs', () => {
  const fontFile = process.env.PERCENT_FONT ??
      execFileSync('sh', ['-c', 'dpkg -L fonts-pc | grep /Px_IBM_VGA9.ttf$'], {
        encoding: 'utf8'
      }).trim();

  test('draw every cell exactly as the browser draws the VGA font', async () => {
    const page = await openCalculator(browser, site.url);
    const font = readFileSync(fontFile).toString('base64');
    const glyphs = await page.evaluate(() => window.percent.glyphs());
    // The font drawn as white on nothing at 16 px, a glyph every 9 px on its baseline, and a
    // pixel lit where it is at least half covered.
    const drawn = await page.evaluate(async (font, characters) => {
      const bytes = Uint8Array.from(atob(font), (c) => c.charCodeAt(0));
      const face = new FontFace('ReferenceVGA', bytes.buffer);
      await face.load();
      document.fonts.add(face);
      const sheet = document.createElement('canvas');
      sheet.width = 256 * 9;
      sheet.height = 16;
      const context = sheet.getContext('2d', {willReadFrequently: true});
      context.font = '16px ReferenceVGA';
      context.fillStyle = '#fff';
      const ascent = Math.round(context.measureText('\u2588').fontBoundingBoxAscent);
      characters.forEach((character, code) => context.fillText(character, code * 9, ascent));
      const alpha = context.getImageData(0, 0, sheet.width, sheet.height).data;
      const lit = [];
      for (let code = 0; code < 256; ++code) {
        for (let y = 0; y < 16; ++y) {
          for (let x = 0; x < 9; ++x) {
            lit.push(alpha[(y * sheet.width + code * 9 + x) * 4 + 3] >= 128 ? 1 : 0);
          }
        }
      }
      return lit;
    }, font, kCp437.map((unicode) => String.fromCodePoint(unicode)));
    const differences = [];
    drawn.forEach((lit, i) => {
      if (lit !== glyphs[i])
        differences.push({code: Math.floor(i / 144), x: i % 9, y: Math.floor(i / 9) % 16});
    });
    assert.deepEqual(differences, []);
    await page.close();
  });
});
