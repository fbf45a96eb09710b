// The web page in one engine (chromium, firefox or webkit: engines.mjs), by
// the same tests in each: what it shows and makes against korval and
// mentro (the IDs and checksums, with promise integration and without, and
// on page after page; the census and the copy; the batch in one ZIP where
// the browser cannot save into a folder; all with the keyboard too); no
// answer of a file that changed on disk while it was read; a phone's width
// without sideways scrolling, and the first answer in view on a phone and
// a desktop; a strip that starts no hasher, and a hasher that holds one
// copy of its input; and the promise that it sends nothing anywhere, kept
// by the browser. Every wait is for a condition, with a bound of minutes.
//   node tests/web/engines_test.mjs SITE_DIR BIN_DIR ENGINE
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import {engines} from './engines.mjs';
import {copySite, heldSite, kPolicy, serve} from './serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const engineName = process.argv[4];
const work = fs.mkdtempSync(path.join(os.tmpdir(), `qim${engineName}.`));
const run = (name, args) => spawnSync(path.join(bin, name), args, {encoding: 'latin1'}).stdout;
const at = (name) => path.join(work, name);
const sample = fileURLToPath(new URL('../../examples/sample.qim', import.meta.url));
fs.writeFileSync(at('notes.txt'), 'not a QIM file\n');
spawnSync(path.join(bin, 'qimgen'), ['v2', '300000', at('big.qim')]);
spawnSync(path.join(bin, 'qimgen'), ['v1', String(8 << 20), at('old.qim')]);
const mentro = (origin, pairs) => {
  const dest = at('out.qim');
  fs.rmSync(dest, {force: true});
  run('mentro', [origin, dest, ...pairs]);
  return fs.readFileSync(dest);
};
const sameBytes = (got, want, what) => assert.ok(Buffer.compare(got, want) === 0, `${what}: the bytes differ`);

let engine;
let server;
let address;
before(async () => {
  ({server, address} = await serve(site));
  engine = await engines[engineName]();
  assert.ok(engine, `${engineName} is not installed`);
});
after(async () => {
  await engine?.close();
  server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

// A fresh page at where, ready, which keeps the last Blob it makes (what
// it downloads).
async function open(where = address, viewport = undefined) {
  const page = await engine.open(where, viewport);
  await page.until(() => document.querySelector('#keep input') !== null);
  await page.evaluate(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.lastBlob = blob;
      return make(blob);
    };
  });
  return page;
}
const answered = (page, n) => page.until((count) => document.querySelectorAll('#results .status:empty').length >= count, n);
const lines = (page, kind) => page.evaluate((k) => Array.from(document.querySelectorAll(`#results [data-result=${k}]`),
                                                              (line) => `${line.textContent}\n`), kind);
const blob = async (page) => Buffer.from(await page.evaluate(async () =>
  Array.from(new Uint8Array(await window.lastBlob.arrayBuffer()))));
const tick = (page, id) => page.evaluate((box) => document.getElementById(box).click(), id);

// ---- What the tools say and make ---------------------------------------------

// The page at where shows the IDs and checksums that korval prints.
async function idsAndChecksums(where) {
  const page = await open(where);
  const files = [sample, at('notes.txt'), at('old.qim')];
  await page.choose(files);
  await answered(page, 3);
  assert.deepEqual(await lines(page, 'id'), files.map((f) => `ID: ${run('korval', [f])}`));
  assert.deepEqual(await lines(page, 'checksum'), files.map((f) => `Checksum: ${run('korval', ['-m', f])}`));
  await page.close();
}

test('IDs and checksums as korval prints them', () => idsAndChecksums(address));

// WebKit has no promise integration to turn off.
const promisesToo = engineName !== 'webkit';
test('without promise integration, the same answers', {skip: !promisesToo && 'no promise integration here'}, async () => {
  const copy = copySite(site, at('site-without-promises'));
  const worker = path.join(copy, 'task-worker.js');
  fs.writeFileSync(worker, `delete WebAssembly.Suspending;\n${fs.readFileSync(worker, 'utf8')}`);
  const {server: other, address: there} = await serve(copy);
  await idsAndChecksums(there);
  other.close();
});

// Workers that a worker starts itself in Firefox now and then never ran
// (one page in ten or so, most often a page's first): every page of a row,
// each a site of its own, must answer.
test('page after page, every file answered', async () => {
  for (let i = 0; i < 12; ++i) {
    const {server: other, address: there} = await serve(site);
    const page = await open(there);
    await page.choose([sample, at('notes.txt'), at('old.qim')]);
    await answered(page, 3);
    assert.equal((await lines(page, 'checksum')).length, 3);
    await page.close();
    other.close();
  }
});

test('the census, the size foretold, and the copy, as mentro makes them', async () => {
  const page = await open();
  await page.choose([at('big.qim')]);
  await page.until(() => document.querySelector('#results .predicted') !== null);
  await tick(page, 'keep-32bpp-normal');
  const want = mentro(at('big.qim'), ['32bpp', 'normal']);
  await page.until((text) => document.querySelector('#results [data-result=predicted]').textContent.startsWith(text),
                   `Stripped copy: ${want.length.toLocaleString('en')} bytes`);
  await page.evaluate(() => document.querySelector('#results > li button').click());
  await page.until(() => window.lastBlob !== undefined);
  sameBytes(await blob(page), want, 'stripped');
  await page.close();
});

test('where no folder can be chosen, every copy of the batch in one ZIP, as the page says', async () => {
  const page = await open();
  await page.evaluate(() => { delete window.showDirectoryPicker; });
  const twin = at('twin/sample.qim');
  fs.mkdirSync(path.dirname(twin), {recursive: true});
  fs.copyFileSync(at('big.qim'), twin);
  await page.choose([sample, twin, at('big.qim')]);
  await page.until(() => document.querySelectorAll('#results .predicted').length === 3);
  assert.match(await page.evaluate(() => document.getElementById('batch-where').textContent), /one ZIP/);
  await page.evaluate(() => document.getElementById('strip-all').click());
  await page.until(() => window.lastBlob !== undefined && window.lastBlob.type !== 'application/octet-stream');
  const zip = at('all.zip');
  fs.writeFileSync(zip, await blob(page));
  for (const [name, origin] of [['sample-stripped.qim', sample], ['sample-stripped (2).qim', twin],
                                ['big-stripped.qim', at('big.qim')]]) {
    sameBytes(spawnSync('unzip', ['-p', zip, name]).stdout, mentro(origin, []), name);
  }
  await page.close();
});

test('with the keyboard alone: a box ticked, and Strip', async () => {
  const page = await open();
  await page.choose([sample]);
  await page.until(() => document.querySelector('#results button') !== null);
  const focusOn = async (selector) => {
    for (let i = 0; i < 60; ++i) {
      await page.press('Tab');
      if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
    }
    throw new Error(`Tab never reaches ${selector}`);
  };
  await focusOn('#keep-32bpp-normal');
  await page.press(' ');
  assert.equal(await page.evaluate(() => document.getElementById('keep-32bpp-normal').checked), true);
  await focusOn('#results button');
  await page.press('Enter');
  await page.until(() => window.lastBlob !== undefined);
  sameBytes(await blob(page), mentro(sample, ['32bpp', 'normal']), 'keyboard-only strip');
  await page.close();
});

// ---- No answer of a changed file -------------------------------------------------

// The files a program saves over while the page reads them: a version-1 file
// of 64 MiB, whose checksum covers all of it, and a version-2 file of
// entries of 1 MiB, whose census reads only their heads and whose strip
// reads all it keeps. The new version differs from its 4,097th byte on.
spawnSync(path.join(bin, 'qimgen'), ['v1', String(64 << 20), at('long-v1.qim')]);
spawnSync(path.join(bin, 'qimgen'), ['v2', String(64 << 20), at('long-v2.qim'), '65536', String(1 << 20)]);
const kHeldAfter = 16 << 20;
const saved = (file) => {
  const bytes = fs.readFileSync(file);
  for (let i = 4096; i < bytes.length; ++i) bytes[i] ^= 0x01;
  return bytes;
};
const saveOver = (file, how) => {
  const bytes = saved(file);
  if (how === 'in place') {
    const fd = fs.openSync(file, 'r+');
    fs.writeSync(fd, bytes, 0, bytes.length, 0);
    fs.closeSync(fd);
  } else {
    fs.writeFileSync(`${file}.new`, bytes);
    fs.renameSync(`${file}.new`, file);
  }
};
// A copy of origin, chosen on a page whose workers hold once they have read
// kHeldAfter bytes (without promise integration, when asked), and saved
// over (how) while they hold; start(page, file) chooses it and starts the
// task. Resolves to the page and its server.
async function savedOverWhileRead(origin, task, how, withoutPromises, start) {
  const name = `${task}-${how}-${withoutPromises}`;
  const {server: held, address: there} = await serve(heldSite(site, at(`held-${name}`), kHeldAfter, {withoutPromises}));
  const file = at(`${name}.qim`);
  fs.copyFileSync(origin, file);
  const page = await open(there);
  try {
    await start(page, file);
    await held.hold.asked;
    saveOver(file, how);
  } finally {
    held.hold.release();
  }
  return {page, held};
}
const failed = 'Unable to get requested information: Unable to read file\n';
const chooseAndStrip = async (page, file) => {
  await page.choose([file]);
  await page.until(() => document.querySelector('#results .predicted') !== null);
  await page.evaluate(() => document.querySelector('#results > li button').click());
};
for (const withoutPromises of promisesToo ? [false, true] : [false]) {
  for (const how of ['in place', 'by a rename']) {
    const ways = `${how}${withoutPromises ? ', without promise integration' : ''}`;
    test(`a file saved over ${ways} while it is inspected: "Unable to read file", no checksum`, async () => {
      const {page, held} = await savedOverWhileRead(at('long-v1.qim'), 'inspected', how, withoutPromises,
                                                    (p, file) => p.choose([file]));
      await answered(page, 1);
      assert.deepEqual(await lines(page, 'id'), [`ID: ${failed}`]);
      assert.deepEqual(await lines(page, 'checksum'), [`Checksum: ${failed}`]);
      await page.close();
      held.close();
    });
    test(`a file saved over ${ways} while it is stripped: "Unable to read file"`, async () => {
      const {page, held} = await savedOverWhileRead(at('long-v2.qim'), 'stripped', how, withoutPromises, chooseAndStrip);
      await page.until(() => document.querySelector('#results [data-result=strip]') !== null);
      assert.deepEqual(await lines(page, 'strip'), [failed]);
      await page.close();
      held.close();
    });
  }
}

// ---- The page as a product -------------------------------------------------------

test("a phone's width, without sideways scrolling", async () => {
  const page = await open(address, {width: 320, height: 700});
  await page.choose([sample]);
  await answered(page, 1);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await page.close();
});

test('after choosing, the first ID and checksum are in view, on a phone and on a desktop', async () => {
  for (const viewport of [{width: 390, height: 844}, {width: 1280, height: 800}]) {
    const page = await open(address, viewport);
    await page.choose([sample, at('old.qim')]);
    await page.until(() => document.querySelector('#results [data-result=checksum]') !== null);
    // Once the page has scrolled (smoothly, unless motion is to be
    // reduced), both lines of the first file lie inside the window.
    await page.until(() => Array.from(document.querySelectorAll('#results > li:first-child [data-result]'))
                              .filter((line) => ['id', 'checksum'].includes(line.dataset.result))
                              .every((line) => {
                                const box = line.getBoundingClientRect();
                                return box.top >= 0 && box.bottom <= window.innerHeight;
                              }));
    await page.close();
  }
});

test('a strip starts no hasher', async () => {
  const page = await open();
  await page.choose([sample]);
  await page.until(() => document.querySelector('#results button') !== null);
  await page.evaluate(() => document.querySelector('#results > li button').click());
  await page.until(() => document.querySelector('#results [data-result=strip]') !== null);
  assert.equal(await page.evaluate(() => document.querySelector('#results > li').dataset.besides), 'reader');
  await page.close();
});

test('after a 512 MiB inspection the hasher holds what one copy of its input needs', async () => {
  const large = at('large-v1.qim');
  spawnSync(path.join(bin, 'qimgen'), ['v1', String(512 << 20), large]);
  const page = await open();
  await page.choose([large]);
  await answered(page, 1);
  assert.equal((await lines(page, 'checksum'))[0], `Checksum: ${run('korval', ['-m', large])}`);
  const memory = JSON.parse(await page.evaluate(() => document.querySelector('#results > li').dataset.hasherMemory));
  // The piece's pages, in pages of 64 KiB, and one page more for the zero
  // byte after it.
  assert.ok(memory.now - memory.base <= memory.piece + 65536, JSON.stringify(memory));
  await page.close();
  fs.rmSync(large);
});

test('the page and its workers connect nowhere but to its own server', async () => {
  // Another origin, which counts what reaches it; and a worker of the page's
  // own that tries to reach it.
  const {server: elsewhere, address: other} = await serve(work);
  const copy = copySite(site, at('probed'));
  fs.writeFileSync(path.join(copy, 'probe-worker.js'), `
    onmessage = ({data}) => fetch(data).then(() => postMessage('sent'), () => postMessage('refused'));`);
  const {server: probed, address: there} = await serve(copy);
  const page = await open(there);
  const fromPage = await page.evaluate((url) => fetch(url).then(() => 'sent', () => 'refused'), `${other}notes.txt`);
  const fromWorker = await page.evaluate((url) => new Promise((resolve) => {
    const worker = new Worker('probe-worker.js');
    worker.onmessage = ({data}) => resolve(data);
    worker.onerror = () => resolve('no worker');
    worker.postMessage(url);
  }), `${other}notes.txt`);
  assert.deepEqual([fromPage, fromWorker], ['refused', 'refused']);
  assert.deepEqual(elsewhere.asked, []);
  // The page's own policy is the one its server sends, less what only a
  // header can say; and the README names that header.
  const meta = await page.evaluate(() => document.querySelector('meta[http-equiv=Content-Security-Policy]').content);
  assert.equal(meta, kPolicy.replace("; frame-ancestors 'none'", ''));
  const readme = fs.readFileSync(new URL('../../README.md', import.meta.url), 'utf8');
  assert.ok(readme.includes(`Content-Security-Policy: ${kPolicy}`), 'the README names another policy');
  // And everything works as before.
  await page.choose([sample]);
  await answered(page, 1);
  assert.deepEqual(await lines(page, 'id'), ['ID: 4b6f7276\n']);
  await page.close();
  probed.close();
  elsewhere.close();
});
