// What the browser tests share: the page's folder served on 127.0.0.1, and
// the browser to drive.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json',
                '.svg': 'image/svg+xml', '.png': 'image/png'};

// The policy the page's server sends with every file, as the README
// gives it: the page and its workers load only their own files and connect
// nowhere else.
export const kPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; " +
                       "img-src 'self'; style-src 'self'; worker-src 'self'; manifest-src 'self'; object-src 'none'; " +
                       "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Serves the files of site, on port when one is given; resolves to the
// server and its address. server.asked lists the paths asked for. A test
// may hold the page: a request for /hold (which a copy of the site makes,
// held) is answered only once server.hold.release() is called, and
// server.hold.asked resolves once one came.
export async function serve(site, port = 0) {
  const asked = [];
  let released = false;
  const waiting = [];
  let came = null;
  const hold = {asked: new Promise((resolve) => { came = resolve; }),
                release: () => { released = true; waiting.splice(0).forEach((response) => response.end()); }};
  const server = http.createServer((request, response) => {
    const name =
        decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
    asked.push(name);
    if (name === 'hold') {
      came();
      response.writeHead(200, {'Content-Type': 'text/plain', 'Cache-Control': 'no-store'});
      if (released) response.end();
      else waiting.push(response);
      return;
    }
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream',
                             'Content-Security-Policy': kPolicy});
    fs.createReadStream(file).pipe(response);
  });
  server.asked = asked;
  server.hold = hold;
  // A server a failed test left open keeps no test process alive.
  server.unref();
  server.on('connection', (socket) => socket.unref());
  await new Promise((resolve) => server.listen(Number(port), '127.0.0.1', resolve));
  return {server, address: `http://127.0.0.1:${server.address().port}/`};
}

// The program that the environment variable setting names, else the first
// of names found on PATH; undefined when there is none.
export function findProgram(setting, names) {
  if (process.env[setting]) return process.env[setting];
  return names.flatMap((name) => (process.env.PATH || '').split(path.delimiter)
                                      .map((dir) => path.join(dir, name)))
      .find((candidate) => fs.existsSync(candidate));
}

// A copy of the site in dest, to serve changed; returns dest.
export function copySite(site, dest) {
  fs.cpSync(site, dest, {recursive: true});
  return dest;
}

// A copy of the site in dest whose workers, once they have read after
// bytes of a file, hold on (a request for /hold, which the server answers
// when the test says), so that the test can change the file meanwhile;
// without promise integration, when asked to. Returns dest.
export function heldSite(site, dest, after, {withoutPromises = false} = {}) {
  copySite(site, dest);
  const hold = `{
  let read = 0;
  let held = false;
  const count = (size) => {
    read += size;
    if (!held && read >= ${after}) {
      held = true;
      const request = new XMLHttpRequest();
      request.open('GET', '/hold', false);
      request.send();
    }
  };
  const arrayBuffer = Blob.prototype.arrayBuffer;
  Blob.prototype.arrayBuffer = function () { count(this.size); return arrayBuffer.call(this); };
  // A read made here, synchronously, holds once it is done: it may be the
  // first block of after bytes, read ahead.
  if (typeof FileReaderSync === 'function') {
    const readSync = FileReaderSync.prototype.readAsArrayBuffer;
    FileReaderSync.prototype.readAsArrayBuffer = function (blob) {
      const bytes = readSync.call(this, blob);
      count(blob.size);
      return bytes;
    };
  }
}
`;
  for (const worker of ['reader-worker.js', 'task-worker.js']) {
    const file = path.join(dest, worker);
    const promises = withoutPromises && worker === 'task-worker.js' ? 'delete WebAssembly.Suspending;\n' : '';
    fs.writeFileSync(file, promises + hold + fs.readFileSync(file, 'utf8'));
  }
  return dest;
}
