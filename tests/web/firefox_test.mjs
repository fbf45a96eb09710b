// The web page in Firefox (Debian's firefox-esr, driven over WebDriver BiDi
// by puppeteer-core, which downloads no browser): the IDs and checksums it
// shows, the size it foretells and the copy it makes, and the batch strip
// into one ZIP (Firefox lets no page write a folder), against korval and
// mentro; and a phone's width without sideways scrolling.
//   node tests/web/firefox_test.mjs SITE_DIR BIN_DIR
// The browser is firefox-esr or firefox on PATH, or the one QIM_FIREFOX names.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import puppeteer from 'puppeteer-core';
import {Checks} from './checks.mjs';
import {findProgram, serve} from './serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const run = (name, args) => spawnSync(path.join(bin, name), args, {encoding: 'latin1'}).stdout;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qimfirefox.'));

const firefox = findProgram('QIM_FIREFOX', ['firefox-esr', 'firefox']);
const {server, address} = await serve(site);

const sample = fileURLToPath(new URL('../../examples/sample.qim', import.meta.url));
const notes = path.join(work, 'notes.txt');
fs.writeFileSync(notes, 'not a QIM file\n');
const big = path.join(work, 'big.qim');
spawnSync(path.join(bin, 'qimgen'), ['v2', '300000', big]);
const mentro = (origin, pairs) => {
  const dest = path.join(work, 'out.qim');
  fs.rmSync(dest, {force: true});
  run('mentro', [origin, dest, ...pairs]);
  return fs.readFileSync(dest);
};
const checks = new Checks();
const browser = await puppeteer.launch({browser: 'firefox', executablePath: firefox, headless: true});
try {
  const page = await browser.newPage();
  // The page hands what it downloads to a link as a Blob: keep the last one.
  await page.evaluateOnNewDocument(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.lastBlob = blob;
      return make(blob);
    };
  });
  await page.goto(address);
  await page.waitForSelector('#keep input');
  await (await page.$('#pick')).uploadFile(sample, notes, big);
  await page.waitForSelector('#results > li:nth-child(3) button');
  const lines = await page.$$eval('#results [data-result]', (spans) =>
    spans.filter((s) => ['id', 'checksum'].includes(s.dataset.result)).map((s) => s.textContent));
  checks.expect('sample ID', lines[0] + '\n', `ID: ${run('korval', [sample])}`);
  checks.expect('sample checksum', lines[1] + '\n', `Checksum: ${run('korval', ['-m', sample])}`);
  checks.expect('notes.txt ID', lines[2] + '\n', `ID: ${run('korval', [notes])}`);
  checks.expect('notes.txt checksum', lines[3] + '\n', `Checksum: ${run('korval', ['-m', notes])}`);
  const blob = async () => Buffer.from(await page.evaluate(async () =>
    Array.from(new Uint8Array(await window.lastBlob.arrayBuffer()))));

  await page.click('#keep-32bpp-normal');
  const want = mentro(sample, ['32bpp', 'normal']);
  const predicted = await page.$eval('#results > li:first-child [data-result=predicted]', (p) => p.textContent);
  checks.expect('foretold size', predicted.startsWith(`Stripped copy: ${want.length.toLocaleString('en')} bytes`),
                true);
  await page.click('#results > li:first-child button');
  await page.waitForFunction(() => window.lastBlob !== undefined);
  checks.expect('stripped sample', await blob(), want);

  // Every version-2 file of the batch, in one ZIP.
  await page.evaluate(() => { window.lastBlob = undefined; });
  await page.click('#strip-all');
  await page.waitForFunction(() => window.lastBlob !== undefined && window.lastBlob.size > 1000);
  const zip = path.join(work, 'all.zip');
  fs.writeFileSync(zip, await blob());
  for (const [name, origin] of [['sample-stripped.qim', sample], ['big-stripped.qim', big]]) {
    checks.expect(`ZIP: ${name}`, spawnSync('unzip', ['-p', zip, name]).stdout,
                  mentro(origin, ['32bpp', 'normal']));
  }

  // A phone's width.
  await page.setViewport({width: 320, height: 700});
  checks.expect('320 px: no sideways scrolling',
                await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
} catch (error) {
  checks.fail(error);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, {recursive: true, force: true});
}
process.exit(checks.report('the page in Firefox'));
