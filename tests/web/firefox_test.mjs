// The web page in Firefox (Debian's firefox-esr, driven over WebDriver BiDi
// by puppeteer-core, which downloads no browser), each behaviour a test of
// its own: the IDs and checksums it shows, the size it foretells and the
// copy it makes, and the batch strip into one ZIP (Firefox lets no page
// write a folder), against korval and mentro; the same without promise
// integration; and a phone's width without sideways scrolling. Every wait
// is for a condition, with a bound of minutes.
//   node tests/web/firefox_test.mjs SITE_DIR BIN_DIR
// The browser is firefox-esr or firefox on PATH, or the one QIM_FIREFOX names.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';
import {copySite, findProgram, serve} from './serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const run = (name, args) => spawnSync(path.join(bin, name), args, {encoding: 'latin1'}).stdout;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qimfirefox.'));
const kPatience = Number(process.env.QIM_PATIENCE ?? 300000);

const sample = fileURLToPath(new URL('../../examples/sample.qim', import.meta.url));
const notes = path.join(work, 'notes.txt');
fs.writeFileSync(notes, 'not a QIM file\n');
const big = path.join(work, 'big.qim');
spawnSync(path.join(bin, 'qimgen'), ['v2', '300000', big]);
const old = path.join(work, 'old.qim');
spawnSync(path.join(bin, 'qimgen'), ['v1', String(20 << 20), old]);
const mentro = (origin, pairs) => {
  const dest = path.join(work, 'out.qim');
  fs.rmSync(dest, {force: true});
  run('mentro', [origin, dest, ...pairs]);
  return fs.readFileSync(dest);
};
const sameBytes = (got, want, what) => assert.ok(Buffer.compare(got, want) === 0, `${what}: the bytes differ`);

let server;
let address;
let browser;
before(async () => {
  ({server, address} = await serve(site));
  browser = await puppeteer.launch({browser: 'firefox', headless: true, protocolTimeout: kPatience,
                                    executablePath: findProgram('QIM_FIREFOX', ['firefox-esr', 'firefox'])});
});
after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

// A fresh page that keeps the last Blob the page made (what it downloads),
// at where (the page's address by default), ready.
async function open(where = address) {
  const page = await browser.newPage();
  page.setDefaultTimeout(kPatience);
  await page.evaluateOnNewDocument(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.lastBlob = blob;
      return make(blob);
    };
  });
  await page.goto(where);
  await until(page, () => document.querySelector('#keep input') !== null);
  return page;
}
// A box ticked from the keyboard: the page scrolls its results into view,
// smoothly, after files are chosen, and a click by where the box was may
// land elsewhere. A button is clicked where it is once it stands still.
const tick = async (page, selector) => {
  await page.$eval(selector, (element) => element.focus());
  await page.keyboard.press(' ');
};
const click = (page, selector) => page.locator(selector).setTimeout(kPatience).click();
const choose = async (page, ...files) => (await page.$('#pick')).uploadFile(...files);
const lines = (page, kind) => page.$$eval(`#results [data-result=${kind}]`, (spans) => spans.map((s) => `${s.textContent}\n`));
const blob = async (page) => Buffer.from(await page.evaluate(async () =>
  Array.from(new Uint8Array(await window.lastBlob.arrayBuffer()))));
// Polled at an interval: a page that is not in front may get no frames.
// A wait that fails says what the page showed.
const until = (page, condition, ...args) => page.waitForFunction(condition, {polling: 100}, ...args).catch(
    async (error) => {
      const shown = await page.evaluate(() => document.querySelector('#results')?.innerText).catch(() => '?');
      throw new Error(`${error.message}; the results showed: ${JSON.stringify(shown)}`);
    });
const answered = (page, n) => until(page, (count) => document.querySelectorAll('#results .status:empty').length >= count, n);

async function idsAndChecksums(where) {
  const page = await open(where);
  await choose(page, sample, notes, old);
  await answered(page, 3);
  assert.deepEqual(await lines(page, 'id'), [sample, notes, old].map((f) => `ID: ${run('korval', [f])}`));
  assert.deepEqual(await lines(page, 'checksum'), [sample, notes, old].map((f) => `Checksum: ${run('korval', ['-m', f])}`));
  await page.close();
}

test('IDs and checksums as korval prints them', () => idsAndChecksums(address));

// Workers that a worker starts itself in Firefox now and then never ran
// (one page in ten or so, most often a page's first): every page of a row,
// each a site of its own, must answer.
test('page after page, every file answered', async () => {
  for (let i = 0; i < 12; ++i) {
    const {server: other, address: there} = await serve(site);
    const page = await open(there);
    await choose(page, sample, notes, old);
    await answered(page, 3);
    assert.equal((await lines(page, 'checksum')).length, 3);
    await page.close();
    other.close();
  }
});

test('without promise integration, the same answers', async () => {
  const copy = copySite(site, path.join(work, 'site-without-promises'));
  const worker = path.join(copy, 'task-worker.js');
  fs.writeFileSync(worker, `delete WebAssembly.Suspending;\n${fs.readFileSync(worker, 'utf8')}`);
  const {server: other, address: there} = await serve(copy);
  await idsAndChecksums(there);
  other.close();
});

test('the size foretold, and the copy, as mentro makes it', async () => {
  const page = await open();
  await choose(page, sample);
  await until(page, () => document.querySelector('#results .predicted') !== null);
  await tick(page, '#keep-32bpp-normal');
  const want = mentro(sample, ['32bpp', 'normal']);
  const wanted = `Stripped copy: ${want.length.toLocaleString('en')} bytes`;
  await until(page, (text) => document.querySelector('#results [data-result=predicted]').textContent.startsWith(text),
              wanted);
  await click(page, '#results > li:first-child button');
  await until(page, () => window.lastBlob !== undefined);
  sameBytes(await blob(page), want, 'stripped sample');
  await page.close();
});

test('every version-2 file of the batch in one ZIP, each under a name of its own', async () => {
  const page = await open();
  const twin = path.join(work, 'twin', 'sample.qim');
  fs.mkdirSync(path.dirname(twin), {recursive: true});
  fs.copyFileSync(big, twin);
  await choose(page, sample, twin, big);
  await until(page, () => document.querySelectorAll('#results .predicted').length === 3);
  await click(page, '#strip-all');
  await until(page, () => window.lastBlob !== undefined && window.lastBlob.type !== 'application/octet-stream');
  const zip = path.join(work, 'all.zip');
  fs.writeFileSync(zip, await blob(page));
  for (const [name, origin] of [['sample-stripped.qim', sample], ['sample-stripped (2).qim', twin],
                                ['big-stripped.qim', big]]) {
    sameBytes(spawnSync('unzip', ['-p', zip, name]).stdout, mentro(origin, []), name);
  }
  await page.close();
});

test("a phone's width, without sideways scrolling", async () => {
  const page = await open();
  await page.setViewport({width: 320, height: 700});
  await choose(page, sample);
  await answered(page, 1);
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
  await page.close();
});
