// What the browser tests share: the page's folder served on 127.0.0.1, and
// the browser to drive.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const kTypes = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
                '.wasm': 'application/wasm', '.webmanifest': 'application/manifest+json',
                '.svg': 'image/svg+xml', '.png': 'image/png'};

// Serves the files of site, on port when one is given; resolves to the
// server and its address.
export async function serve(site, port = 0) {
  const server = http.createServer((request, response) => {
    const name =
        decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1) || 'index.html';
    const file = path.join(site, path.normalize(name));
    if (!file.startsWith(site) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200,
                       {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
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
