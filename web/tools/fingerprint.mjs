// Build step: gathers the site from the staged files: the page's modules joined into one
// (bundle.mjs), every file but index.html and sw.js under a name that carries a hash of its
// content (page.js becomes page.0123456789.js), so a new page never meets an old file, the
// references to them rewritten, the scripts without their comment lines, and a brotli and a
// gzip copy beside each file for the server.
// Usage: node fingerprint.mjs STAGE SITE FILE...
//
// A reference is a file's name with a quote, "(" or "/" before it and a quote, ")", "?" or
// "#" after it: href="page.css", from './screen.js', url(glyphs.bin), "icon-192.png". In sw.js
// '@site-files@' stands for the list of the site's files and @site-version@ for a hash of
// them all.
import {createHash} from 'node:crypto';
import {mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {extname, join} from 'node:path';
import {brotliCompressSync, constants, gzipSync} from 'node:zlib';

import {bundleModules} from './bundle.mjs';

const kFixedNames = new Set(['index.html', 'sw.js']);
const kTextTypes = new Set(['.html', '.js', '.mjs', '.css', '.webmanifest', '.json', '.svg']);
const kCompressed = new Set(['.png', '.br', '.gz']);

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const referenceTo = (name) => new RegExp(`(?<=["'(/])${escape(name)}(?=["')?#])`, 'g');

// The hash a name carries: the first 10 hex digits of the content's SHA-256.
const hashOf = (content) => createHash('sha256').update(content).digest('hex').slice(0, 10);

export function hashedName(name, content) {
  const hash = hashOf(content);
  const dot = name.lastIndexOf('.');
  return `${name.slice(0, dot)}.${hash}${name.slice(dot)}`;
}

// The site's hashed names for the names given, the hashed files' contents and the fixed ones'.
export function fingerprint(files) {
  const names = [...files.keys()];
  const isText = (name) => kTextTypes.has(extname(name));
  const references = new Map(names.map((name) => {
    if (!isText(name)) return [name, []];
    const text = files.get(name).toString('utf8');
    return [
      name,
      names.filter(
          (other) => other !== name && !kFixedNames.has(other) && referenceTo(other).test(text)),
    ];
  }));

  const renamed = new Map();
  const output = new Map();
  const rewrite = (name) => {
    if (!isText(name)) return files.get(name);
    let text = files.get(name).toString('utf8');
    for (const other of references.get(name)) {
      text = text.replace(referenceTo(other), renamed.get(other));
    }
    if (text.includes('@site-files@')) {
      const list = [...renamed.values()].sort();
      const version = hashOf(list.join('\n'));
      text = text.replace(/'@site-files@'/g, list.map((n) => `'${n}'`).join(', '))
                 .replace(/@site-version@/g, version);
    }
    return Buffer.from(text, 'utf8');
  };

  // Each hashed file after the files it names, so its hash covers their new names too.
  const visiting = new Set();
  const visit = (name) => {
    if (renamed.has(name) || kFixedNames.has(name)) return;
    if (visiting.has(name)) throw new Error(`${name} is part of a cycle of references`);
    visiting.add(name);
    for (const other of references.get(name)) visit(other);
    const content = rewrite(name);
    renamed.set(name, hashedName(name, content));
    output.set(renamed.get(name), content);
    visiting.delete(name);
  };
  for (const name of names) visit(name);
  for (const name of names) {
    if (kFixedNames.has(name)) output.set(name, rewrite(name));
  }
  return {renamed, output};
}

// A script without the lines that are only a comment: they are for the reader of the source,
// and a phone need not fetch them. (A template literal with a line that begins with // would
// lose it; the page's scripts have none.)
export function withoutLineComments(text) {
  return text.split('\n').filter((line) => !/^\s*\/\//.test(line)).join('\n');
}

function compressions(name, content) {
  if (kCompressed.has(extname(name))) return [];
  const brotli = brotliCompressSync(content, {
    params: {
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: content.length,
    },
  });
  const gzip = gzipSync(content, {level: 9});
  return [[`${name}.br`, brotli], [`${name}.gz`, gzip]].filter(
      ([, c]) => c.length < content.length);
}

if (process.argv[1] === new URL(import.meta.url).pathname) {
  const [stage, site, ...names] = process.argv.slice(2);
  const files =
      bundleModules(new Map(names.map((name) => [name, readFileSync(join(stage, name))])));
  for (const [name, content] of files) {
    if (extname(name) === '.js') {
      files.set(name, Buffer.from(withoutLineComments(content.toString('utf8')), 'utf8'));
    }
  }
  const {output} = fingerprint(files);
  mkdirSync(site, {recursive: true});
  const written = new Set();
  for (const [name, content] of output) {
    for (const [file, bytes] of [[name, content], ...compressions(name, content)]) {
      writeFileSync(join(site, file), bytes);
      written.add(file);
    }
  }
  for (const file of readdirSync(site)) {
    if (!written.has(file)) rmSync(join(site, file), {recursive: true});
  }
}
