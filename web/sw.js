// The service worker: keeps every file of the site, so that after one visit the page starts
// without the network. The page itself is asked of the network first, so a new version is
// taken as soon as one is served; the other files carry a hash of their content in their
// names, never change, and come from the cache first. The build puts the list of files and
// its version in place of the two @site-…@ marks.
const kCache = 'percent-@site-version@';
const kFiles = ['./', '@site-files@'];

self.addEventListener('install', (event) => {
  event.waitUntil(
      caches.open(kCache).then((cache) => cache.addAll(kFiles)).then(() => self.skipWaiting()));
});

// The new version's cache replaces the old ones; the page open now keeps running on the files
// it has loaded, and the next visit is the new version's.
self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
                      .then(
                          (keys) => Promise.all(
                              keys.filter((key) => key.startsWith('percent-') && key !== kCache)
                                  .map((key) => caches.delete(key))))
                      .then(() => self.clients.claim()));
});

async function keep(request, response) {
  if (response.ok) {
    const cache = await caches.open(kCache);
    await cache.put(request, response.clone());
  }
  return response;
}

self.addEventListener('fetch', (event) => {
  const {request} = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(
        fetch(request)
            .then((response) => keep('./', response))
            .catch(() => caches.match('./').then((page) => page ?? Response.error())));
    return;
  }
  event.respondWith(
      caches.match(request).then((kept) => kept ?? fetch(request).then((r) => keep(request, r))));
});
