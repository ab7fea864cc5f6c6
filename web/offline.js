// The page offline: registers the service worker (sw.js) that keeps the site's files, so the
// page starts again without the network and takes a new version when one is served.
export function keepOffline() {
  if (!('serviceWorker' in navigator)) return;
  navigator.serviceWorker.register('sw.js').catch(
      (error) => console.warn(`The page will not work offline: ${error}`));
}
