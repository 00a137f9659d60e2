// The page's service worker: the site's files kept in a cache of their
// build's own, so that the page, once visited, loads and plays offline, and
// the songs its links open kept as they are fetched. site_files.py writes
// it from this template with the build's files and version: a new build is
// a new worker and a new cache, and a page keeps the files of the build it
// loaded (an open page never mixes two builds) until it closes.
'use strict';

const version = '@VERSION@';
const siteFiles = @SITE_FILES@; // name -> SHA-256 of its bytes
const sitePrefix = 'velkaro-site-';
const siteCache = sitePrefix + version;
const songCache = 'velkaro-songs';
const pagesCache = 'velkaro-pages'; // each open page's build, for a worker that restarts or replaces this one
const keptSongs = 32; // the songs last fetched; an older one goes
const scope = new URL(self.registration.scope);
const pageKey = (clientId) => new URL(`velkaro-page/${encodeURIComponent(clientId)}`, scope).href;
const pageBuilds = new Map(); // clientId -> version, as pagesCache holds it
const freshMs = 10000; // a page noted this recently may not be open yet (its load goes on): its note stays

const hex = (buffer) => [...new Uint8Array(buffer)].map((byte) => byte.toString(16).padStart(2, '0')).join('');

// Each file fetched past the HTTP cache and checked against its hash: a
// server holding part of another build fails the install, and the build in
// use stays.
async function keepFile(cache, name) {
  const response = await fetch(new URL(name, scope), { cache: 'no-store' });
  if (response.status !== 200) throw new Error(`${name}: ${response.status}`);
  const bytes = await response.arrayBuffer();
  if (hex(await crypto.subtle.digest('SHA-256', bytes)) !== siteFiles[name]) throw new Error(`${name} is another build's`);
  await cache.put(new URL(name, scope), new Response(bytes, { headers: response.headers }));
}

async function install() {
  const cache = await caches.open(siteCache);
  try {
    await Promise.all(Object.keys(siteFiles).map((name) => keepFile(cache, name)));
  } catch (error) {
    await caches.delete(siteCache);
    throw error;
  }
}

async function notePage(clientId, build) {
  if (!clientId || pageBuilds.get(clientId) === build) return;
  pageBuilds.set(clientId, build);
  const note = JSON.stringify({ build, at: Date.now() });
  await (await caches.open(pagesCache)).put(pageKey(clientId), new Response(note));
}

async function buildOf(clientId) {
  if (!clientId) return version;
  if (!pageBuilds.has(clientId)) {
    const kept = await caches.match(pageKey(clientId), { cacheName: pagesCache });
    if (!kept) return version;
    pageBuilds.set(clientId, (await kept.json()).build);
  }
  return pageBuilds.get(clientId);
}

// The pages open when this build takes over (the first visit's, loaded from
// the network) are this build's; those a build before noted keep theirs.
// A build no open page uses is dropped, with the notes of closed pages.
async function tidy(noteOpen) {
  const open = await self.clients.matchAll({ includeUncontrolled: true, type: 'all' });
  const pages = await caches.open(pagesCache);
  const noted = new Map();
  for (const key of await pages.keys()) noted.set(key.url, key);
  const inUse = new Set([version]);
  const openIds = new Set(open.map((client) => client.id));
  for (const [url, key] of noted) {
    const note = await (await pages.match(key)).json();
    if (openIds.has(decodeURIComponent(url.split('/').pop())) || Date.now() - note.at < freshMs) inUse.add(note.build);
    else await pages.delete(key);
  }
  if (noteOpen) {
    for (const client of open) if (!noted.has(pageKey(client.id))) await notePage(client.id, version);
  }
  pageBuilds.clear();
  for (const name of await caches.keys()) {
    if (name.startsWith(sitePrefix) && !inUse.has(name.slice(sitePrefix.length))) await caches.delete(name);
  }
}

// The site's name of a file of this build, or null ('' is the page itself).
function siteName(url, isPage) {
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  if (url.search && !isPage) return null;
  let name;
  try {
    name = decodeURIComponent(url.pathname.slice(scope.pathname.length)) || 'index.html';
  } catch (error) { // a '%' that escapes nothing: no file of the site
    return null;
  }
  return Object.hasOwn(siteFiles, name) ? name : null;
}

async function siteFile(build, name, request) {
  const url = new URL(name, scope).href;
  const kept = await caches.match(url, { cacheName: sitePrefix + build }) ||
               await caches.match(url, { cacheName: siteCache });
  return kept || fetch(request);
}

// A page loads this build; a Worker a page starts takes the page's build.
async function serveSite(event, name) {
  const isPage = event.request.mode === 'navigate';
  const build = isPage ? version : await buildOf(event.clientId);
  await notePage(event.resultingClientId, build);
  if (isPage) event.waitUntil(tidy(false));
  return siteFile(build, name, event.request);
}

async function keepSong(request, response) {
  const cache = await caches.open(songCache);
  await cache.delete(request); // put again last: the oldest song goes first
  await cache.put(request, response);
  const keys = await cache.keys();
  for (const old of keys.slice(0, Math.max(keys.length - keptSongs, 0))) await cache.delete(old);
}

// A song from the network when it answers, kept; offline, as it was kept.
async function serveSong(event) {
  try {
    const response = await fetch(event.request);
    if (response.status === 200 && (response.type === 'basic' || response.type === 'cors'))
      event.waitUntil(keepSong(event.request, response.clone()));
    return response;
  } catch (error) {
    const kept = await caches.match(event.request, { cacheName: songCache });
    if (kept) return kept;
    throw error;
  }
}

self.addEventListener('install', (event) => {
  event.waitUntil(install().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim().then(() => tidy(true)));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const name = siteName(new URL(request.url), request.mode === 'navigate');
  if (name !== null) event.respondWith(serveSite(event, name));
  else if (request.mode !== 'navigate' && request.destination === '') event.respondWith(serveSong(event));
});
