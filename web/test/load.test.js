// How the page loads: every file under a name with a hash of its content, sent compressed
// with its type and caching, a message that names a file that did not load and offers
// Reload, a notice when JavaScript is off, a favicon, and glyphs that draw as the font does.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {createHash} from 'node:crypto';
import {readdirSync, readFileSync} from 'node:fs';
import {request} from 'node:http';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {brotliDecompressSync, gunzipSync} from 'node:zlib';

import {fingerprint, preloadModules} from '../tools/fingerprint.mjs';

import {kSiteDir, launchBrowser, openCalculator, serveSite, siteName, waitIdle} from './support.js';

let site;
let browser;

before(async () => {
  site = await serveSite();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await site?.close();
});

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

describe('the names of the files', () => {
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

  test('index.html preloads every module the page imports', () => {
    const html = textOf('index.html');
    for (const file of siteFiles()) {
      if (!file.endsWith('.js') || ['sw.js', 'page.js', 'loading.js'].includes(plainName(file))) {
        continue;
      }
      assert.match(html, new RegExp(`<link rel="modulepreload" href="${file}">`), file);
    }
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

  test('a changed module renames itself, the modules that import it and the service worker', () => {
    const first = fingerprint(preloadModules(smallSite('export const x = 1;')));
    const second = fingerprint(preloadModules(smallSite('export const x = 2;')));
    const changed = (name) => first.renamed.get(name) !== second.renamed.get(name);
    assert.deepEqual(
        ['main.js', 'leaf.js', 'style.css', 'dot.png'].filter(changed), ['main.js', 'leaf.js']);
    for (const {renamed, output} of [first, second]) {
      const html = output.get('index.html').toString();
      assert.ok(html.includes(`src="${renamed.get('main.js')}"`), html);
      assert.ok(html.includes(`<link rel="modulepreload" href="${renamed.get('leaf.js')}">`), html);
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

describe('the server', () => {
  // GET or another method of a path, with an Accept-Encoding header: status, headers, body.
  const fetchRaw = (path, acceptEncoding, method = 'GET') => new Promise((resolve, reject) => {
    const url = new URL(site.url);
    const headers = acceptEncoding === undefined ? {} : {'Accept-Encoding': acceptEncoding};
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
      ['/$percent.js', 'br', 'percent.js', 'text/javascript; charset=utf-8', 'br', kImmutable],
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

  test('is named in a visible message with a Reload that starts the page', async () => {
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
        await page.waitForSelector('#load-failure:not([hidden])', {visible: true, timeout: 10000});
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
  test('without JavaScript says that the calculator needs it', async () => {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setJavaScriptEnabled(false);
    await page.goto(site.url);
    const shown = await page.evaluate(() => document.body.innerText);
    assert.match(shown, /The calculator needs JavaScript/);
    await context.close();
  });

  test('asks for no file the site does not have, a favicon among them', async () => {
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
    const differences = await page.evaluate(async (font, screenModule, cp437Module, glyphFile) => {
      const {ScreenView} = await import(`./${screenModule}`);
      const {kCp437} = await import(`./${cp437Module}`);
      const view = new ScreenView(document.createElement('canvas'), []);
      await view.loadGlyphs(glyphFile);
      // The font drawn as white on nothing at 16 px, a glyph every 9 px on its baseline, and a
      // pixel lit where it is at least half covered.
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
      for (let code = 0; code < 256; ++code) {
        context.fillText(String.fromCodePoint(kCp437[code]), code * 9, ascent);
      }
      const alpha = context.getImageData(0, 0, sheet.width, sheet.height).data;
      const differences = [];
      for (let code = 0; code < 256; ++code) {
        for (let y = 0; y < 16; ++y) {
          for (let x = 0; x < 9; ++x) {
            const lit = alpha[(y * sheet.width + code * 9 + x) * 4 + 3] >= 128 ? 1 : 0;
            if (lit !== view.glyphs[(code * 16 + y) * 9 + x]) differences.push([code, x, y]);
          }
        }
      }
      return differences;
    }, font, siteName('screen.js'), siteName('cp437.js'), siteName('font.bin'));
    assert.deepEqual(differences, []);
    await page.close();
  });
});
