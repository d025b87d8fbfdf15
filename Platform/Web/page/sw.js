// The page's service worker: keeps the page's files, so that the page starts and plays against the
// computer, or two on one device, without a network. The build writes the list below: every file
// but the start page and a few small pages carries its content's hash in its name, so a kept file
// never goes stale and a new build's files never mix with an old one's.
//
// The start page (index.html) is asked of the server first at every start, and the kept copy is
// used only when the server does not answer (no network, or none within a few seconds): a new page
// on the server is the one that runs at the next start. Everything else the page fetches (the
// services' calls, the relay's WebSocket) goes to the network untouched.
"use strict";
const VERSION = "@VERSION@";
const FILES = "@FILES@";
const CACHE = "double-six-" + VERSION;
const START_PAGE = "index.html";
// How long a start waits for the server's start page before it takes the kept one.
const NETWORK_WAIT_MS = 3000;
// A content hash in a file name: "page.0123456789abcdef.js".
const HASHED = /\.[0-9a-f]{16}\.[a-z0-9]+$/;

const scope = new URL("./", self.location.href);

function nameOf(url) {
  if (url.origin !== scope.origin || !url.pathname.startsWith(scope.pathname)) return null;
  const name = url.pathname.slice(scope.pathname.length);
  return name === "" ? START_PAGE : name;
}

// A kept response for `name` from any version's cache (a hashed name holds the same bytes in all).
async function keptAnywhere(name) {
  return caches.match(new URL(name, scope).href, { ignoreSearch: true });
}

self.addEventListener("install", (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      await Promise.all(
        FILES.map(async (name) => {
          const url = new URL(name, scope).href;
          if (HASHED.test(name)) {
            const kept = await keptAnywhere(name);
            if (kept) return cache.put(url, kept);
          }
          // Asked again of the server (its validators make that cheap) rather than taken from the
          // browser's cache, which may hold an older start page.
          const response = await fetch(new Request(url, { cache: "no-cache" }));
          if (!response.ok) throw new Error(`${name}: the server answered ${response.status}`);
          return cache.put(url, response);
        }),
      );
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      for (const key of await caches.keys()) {
        if (key.startsWith("double-six-") && key !== CACHE) await caches.delete(key);
      }
      await self.clients.claim();
    })(),
  );
});

// The server's answer, unless it fails or takes longer than `ms`.
function fromNetwork(request, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    fetch(request).then(
      (response) => {
        clearTimeout(timer);
        resolve(response.ok ? response : null);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

// The start page and the small unhashed pages: the server's when it answers, else the kept copy.
async function networkFirst(request, name) {
  const cache = await caches.open(CACHE);
  const fresh = self.navigator.onLine === false ? null : await fromNetwork(request, NETWORK_WAIT_MS);
  if (fresh) {
    if (FILES.includes(name)) await cache.put(new URL(name, scope).href, fresh.clone());
    return fresh;
  }
  const kept = (await cache.match(new URL(name, scope).href)) || (await keptAnywhere(name));
  return kept || fetch(request);
}

// A hashed file: the kept copy, else the server's (kept for next time when it is one of ours).
async function keptFirst(request, name) {
  const kept = await keptAnywhere(name);
  if (kept) return kept;
  const response = await fetch(request);
  if (response.ok && FILES.includes(name)) {
    const cache = await caches.open(CACHE);
    await cache.put(new URL(name, scope).href, response.clone());
  }
  return response;
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET") return;
  const name = nameOf(new URL(request.url));
  if (name === null) return;
  if (HASHED.test(name)) {
    event.respondWith(keptFirst(request, name));
  } else if (FILES.includes(name)) {
    event.respondWith(networkFirst(request, name));
  }
});
