// Keeps the page's files, so that the page opens again without a network
// once it has been loaded. Its cache is named for the release and for the
// contents of those files, stamped in at build time: a page whose files
// changed brings a new one, which the browser installs beside the old; the
// page offers it, and once it takes over the old caches go. Nothing but the
// page's own files is ever fetched.
const kCache = 'qimtools-@QIM_STAMP@';
const kFiles = [@QIM_FILES@];

self.addEventListener('install', (event) => {
  // Fetched afresh, past any copy the browser's own cache holds.
  const fresh = kFiles.map((file) => new Request(file, {cache: 'reload'}));
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(fresh)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
                      .then((names) => Promise.all(names.filter((name) => name !== kCache)
                                                       .map((name) => caches.delete(name))))
                      .then(() => self.clients.claim()));
});

// The page asks a newer worker to take over once its user agrees.
self.addEventListener('message', (event) => {
  if (event.data === 'take over') self.skipWaiting();
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET') return;
  event.respondWith(caches.open(kCache)
                        .then((cache) => cache.match(event.request, {ignoreSearch: true}))
                        .then((kept) => kept || fetch(event.request)));
});
