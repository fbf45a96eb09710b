// The web page in Firefox (Debian's firefox-esr, driven over WebDriver BiDi
// by puppeteer-core, which downloads no browser): the IDs and checksums it
// shows and a stripped copy it makes, against korval and mentro.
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
const checks = new Checks();
const browser = await puppeteer.launch({browser: 'firefox', executablePath: firefox, headless: true});
try {
  const page = await browser.newPage();
  // The page hands its stripped copy to a link as a Blob: keep the last one.
  await page.evaluateOnNewDocument(() => {
    const make = URL.createObjectURL;
    URL.createObjectURL = (blob) => {
      window.lastBlob = blob;
      return make(blob);
    };
  });
  await page.goto(address);
  await page.waitForSelector('#keep-table input');
  await (await page.$('#pick')).uploadFile(sample, notes);
  await page.waitForSelector('#results li:nth-child(2) [data-result=checksum]');
  const lines = await page.$$eval('#results [data-result]', (spans) => spans.map((s) => s.textContent));
  checks.expect('sample ID', lines[0] + '\n', `ID: ${run('korval', [sample])}`);
  checks.expect('sample checksum', lines[1] + '\n', `Checksum: ${run('korval', ['-m', sample])}`);
  checks.expect('notes.txt ID', lines[2] + '\n', `ID: ${run('korval', [notes])}`);
  checks.expect('notes.txt checksum', lines[3] + '\n', `Checksum: ${run('korval', ['-m', notes])}`);
  await page.click('#keep-32bpp-normal');
  await page.click('#results li:first-child button');
  await page.waitForFunction(() => window.lastBlob !== undefined);
  const copy = Buffer.from(await page.evaluate(async () =>
    Array.from(new Uint8Array(await window.lastBlob.arrayBuffer()))));
  const dest = path.join(work, 'out.qim');
  run('mentro', [sample, dest, '32bpp', 'normal']);
  checks.expect('stripped sample', copy, fs.readFileSync(dest));
} catch (error) {
  checks.fail(error);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, {recursive: true, force: true});
}
process.exit(checks.report('the page in Firefox'));
