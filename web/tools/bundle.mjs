// Build step: joins the page's modules into one file under the name of the page's module
// script, so a browser asks for one file where it asked for one a module: on a phone's slow
// link every request costs a round trip, and a browser keeps only six at a time. Each module
// runs in a function of its own, in the order of its imports, so its names stay its own; its
// imports become constants taken from the modules before it.
//
// It takes the forms the page's modules use, each at the start of a line, and refuses any
// other import or export: import {a, b as c} from './m.js'; import d from './m.js';
// import * as n from './m.js'; import './m.js'; export const|let|var|function|async
// function|class name; export {a, b as c}; export default expression.
const kIdentifier = /^[A-Za-z_$][\w$]*$/;

const moduleName = (file) => `$module_${file.replace(/\.m?js$/, '').replace(/[^\w$]/g, '_')}`;

// The module's text with its imports as constants, its exports stripped, and the list of
// what it exports as [exported name, local name].
function rewriteModule(file, text) {
  const exported = [];
  const imports = [];
  let body = text.replace(
      /^import\s+(?:([\w$]+)\s*,?\s*)?(?:\{([^}]*)\}|\*\s+as\s+([\w$]+))?\s*(?:from\s*)?['"]\.\/([^'"]+)['"];?[ \t]*$/gm,
      (_, defaultName, named, namespace, from) => {
        imports.push(from);
        const source = moduleName(from);
        const constants = [];
        if (defaultName) constants.push(`const ${defaultName} = ${source}.default;`);
        if (namespace) constants.push(`const ${namespace} = ${source};`);
        if (named !== undefined) {
          const parts = named.split(',').map((p) => p.trim()).filter(Boolean).map((part) => {
            const [name, local = name] = part.split(/\s+as\s+/);
            return name === local ? name : `${name}: ${local}`;
          });
          if (parts.length > 0) constants.push(`const {${parts.join(', ')}} = ${source};`);
        }
        return constants.join(' ');
      });
  body = body.replace(
      /^export\s+((?:async\s+)?function\*?|class|const|let|var)\s+([\w$]+)/gm, (_, kind, name) => {
        exported.push([name, name]);
        return `${kind} ${name}`;
      });
  body = body.replace(/^export\s*\{([^}]*)\};?/gm, (_, list) => {
    for (const part of list.split(',').map((p) => p.trim()).filter(Boolean)) {
      const [local, name = local] = part.split(/\s+as\s+/);
      exported.push([name, local]);
    }
    return '';
  });
  body = body.replace(/^export\s+default\s+/gm, () => {
    exported.push(['default', '$default']);
    return 'const $default = ';
  });
  const left = body.match(/^\s*(import|export)\b.*$/m);
  if (left) throw new Error(`${file}: cannot join "${left[0].trim()}"`);
  for (const [name, local] of exported) {
    if (!kIdentifier.test(name) || !kIdentifier.test(local)) {
      throw new Error(`${file}: cannot join the export ${name}`);
    }
  }
  return {body, exported, imports};
}

// The page's module script from index.html and every module it imports, joined into the one
// file of the script's name; gives the files with the others gone and no preload link left
// for them.
export function bundleModules(files) {
  const html = files.get('index.html').toString('utf8');
  const scripts = [...html.matchAll(/<script\s+type="module"\s+src="([^"]+)"/g)].map((m) => m[1]);
  if (scripts.length === 0) return files;
  if (scripts.length > 1) throw new Error('index.html has more than one module script');
  const [entry] = scripts;

  const order = [];
  const visiting = new Set();
  const modules = new Map();
  const visit = (file) => {
    if (modules.has(file)) return;
    if (visiting.has(file)) throw new Error(`${file} is part of a cycle of imports`);
    if (!files.has(file)) throw new Error(`a module imports ${file}, which is not in the site`);
    visiting.add(file);
    const module = rewriteModule(file, files.get(file).toString('utf8'));
    for (const imported of module.imports) visit(imported);
    visiting.delete(file);
    modules.set(file, module);
    order.push(file);
  };
  visit(entry);

  const parts = order.map((file) => {
    const {body, exported} = modules.get(file);
    if (file === entry) {
      if (exported.length > 0) throw new Error(`${file}: the page's script exports nothing`);
      return body;
    }
    const exports = exported.map(([name, local]) => (name === local ? name : `${name}: ${local}`));
    return `const ${moduleName(file)} = (() => {\n${body}\nreturn {${
        exports.join(', ')}};\n})();\n`;
  });
  const joined = new Map(files);
  for (const file of order) joined.delete(file);
  joined.set(entry, Buffer.from(parts.join('\n'), 'utf8'));
  let page = html;
  for (const file of order) {
    page = page.replace(
        new RegExp(`<link rel="modulepreload" href="${file.replace(/\./g, '\\.')}">\\n?`, 'g'), '');
  }
  joined.set('index.html', Buffer.from(page, 'utf8'));
  return joined;
}
