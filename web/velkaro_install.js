// The page kept for offline use: its service worker registered once the
// page has loaded. On a first visit the page fetched its ?song= before the
// worker could see it: fetched again once the worker has the page, it is
// kept for the next visit too.
'use strict';

if ('serviceWorker' in navigator && window.isSecureContext) {
  if (!navigator.serviceWorker.controller) {
    navigator.serviceWorker.addEventListener('controllerchange', () => {
      const address = params.get('song');
      const linked = address && linkEscapesWell(location.search) ? linkedSong(address) : null;
      if (linked) fetch(linked.url).catch(() => {}); // the page has said what went wrong
    }, { once: true });
  }
  window.addEventListener('load', () => {
    // without a worker the page works as before, online only
    navigator.serviceWorker.register('velkaro_offline.js').catch((error) => console.warn('velkaro: offline:', error));
  });
}
