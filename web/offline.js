// Keeps the page's files, so that the page opens again without a network
// once it has been loaded. Nothing else is ever fetched.
const kCache = 'qimtools-v1';
const kFiles = ['./', 'index.html', 'style.css', 'app.js', 'worker.js', 'qimtools.js',
                'qimtools.wasm'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(kFiles)));
});

self.addEventListener('fetch', (event) => {
  event.respondWith(caches.match(event.request).then((kept) => kept || fetch(event.request)));
});
