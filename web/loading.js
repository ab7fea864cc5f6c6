// Says which of the page's files failed to load and offers Reload. A classic script, run
// once the page is parsed and before the modules, so it can speak when they cannot; the
// modules tell it of their own failed fetches with a "percent-load-failure" event whose
// detail is the file. It is deferred so that the page's other files are asked for at once.
(() => {
  const failed = [];

  // The file's name as the developer knows it, without the build's content hash.
  const plainName = (url) =>
      decodeURIComponent(new URL(url, location.href).pathname.split('/').pop())
          .replace(/\.[0-9a-f]{10}(?=\.[^.]+$)/, '');

  function show() {
    const box = document.getElementById('load-failure');
    if (!box || failed.length === 0) return;
    const names = failed.length === 1 ?
        failed[0] :
        `${failed.slice(0, -1).join(', ')} and ${failed[failed.length - 1]}`;
    document.getElementById('load-failure-text').textContent =
        `The page could not load ${names}. Check the connection and reload.`;
    box.hidden = false;
  }

  function fail(url) {
    const name = plainName(url);
    if (failed.includes(name)) return;
    failed.push(name);
    show();
  }

  // A module script fails when it or a module it imports does not load; which one is found
  // by asking for each again (from the browser's cache when it has them).
  async function findFailedModules(script) {
    const urls =
        [script, ...[...document.querySelectorAll('link[rel=modulepreload]')].map((l) => l.href)];
    const loads = await Promise.all(
        urls.map((url) => fetch(url, {cache: 'force-cache'}).then((r) => r.ok, () => false)));
    const missing = urls.filter((url, i) => !loads[i] && url !== script);
    for (const url of missing.length > 0 ? missing : [script]) fail(url);
  }

  // A file that fails to load fires "error" at its element; it does not bubble, so the window
  // takes it on the way down. A style sheet may have failed before this script ran: at the
  // window's load, once every sheet is in place, one that failed shows no rules, or none it
  // may read. (Before the load a sheet may not be attached yet: WebKit attaches it late.)
  addEventListener('error', (event) => {
    const target = event.target;
    if (target instanceof HTMLScriptElement && target.src) {
      findFailedModules(target.src);
    } else if (
        target instanceof HTMLLinkElement &&
        /\b(stylesheet|preload|modulepreload)\b/.test(target.rel)) {
      fail(target.href);
    }
  }, true);
  addEventListener('percent-load-failure', (event) => fail(event.detail));
  const hasRules = (sheet) => {
    try {
      return sheet.cssRules.length > 0;
    } catch {
      return false;
    }
  };
  const checkSheets = () => {
    for (const link of document.querySelectorAll('link[rel=stylesheet]')) {
      if (!link.sheet || !hasRules(link.sheet)) fail(link.href);
    }
  };
  if (document.readyState === 'complete') {
    checkSheets();
  } else {
    addEventListener('load', checkSheets, {once: true});
  }
  document.getElementById('reload').addEventListener('click', () => location.reload());
})();
