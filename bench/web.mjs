// Times the web page in Chromium against the native tools: from choosing a
// file to its checksum shown, and from clicking Strip to the download (the
// line that says it is saved, which follows the download at once); the
// native korval and korval -m (together) or mentro on the same file; and
// the page's floor, a worker reading the file as the page reads it. Also
// the module's memory after a strip of a 1.5 GiB file. Medians of ROUNDS.
//   node bench/web.mjs SITE_DIR BIN_DIR [ROUNDS]   (after npm ci --prefix tests/web)
// Needs about 3 GB of free space in ${TMPDIR:-/var/tmp}.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {chromium} from '../tests/web/node_modules/playwright-core/index.mjs';
import {findProgram, serve} from '../tests/web/serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = path.resolve(process.argv[3]);
const rounds = Number(process.argv[4] || 5);
const work = fs.mkdtempSync(path.join(process.env.TMPDIR || '/var/tmp', 'qimweb.'));
const tool = (name) => path.join(bin, name);
const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const seconds = (command) => {
  const started = process.hrtime.bigint();
  spawnSync(command[0], command.slice(1), {stdio: 'ignore'});
  return Number(process.hrtime.bigint() - started) / 1e9;
};

const files = {
  '64 MiB version 1': ['v1', 64 << 20],
  '512 MiB version 1': ['v1', 512 << 20],
  '512 MiB version 2, 1 MiB data section': ['v2', 512 << 20, 1 << 20],
  '1.5 GiB version 2': ['v2', 1536 << 20],
};
const dataSection = {};
for (const [name, args] of Object.entries(files)) {
  dataSection[name] = args[2];
  const where = path.join(work, name.replace(/[ ,.]+/g, '-') + '.qim');
  spawnSync(tool('qimgen'), [args[0], String(args[1]), where, ...args.slice(2).map(String)]);
  spawnSync('cat', [where], {stdio: 'ignore'});  // warm the page cache
  files[name] = where;
}

const {server, address} = await serve(site);
const browser = await chromium.launch({
  executablePath: findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']),
  args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
const context = await browser.newContext({acceptDownloads: true});
const page = await context.newPage();
await page.goto(address);
await page.locator('#keep input').first().waitFor();
// The floor: a worker that reads the file in the page's way, the whole of
// it in slices of 16 MiB (a version-1 file, or a strip), or only its
// header and data section in one read (the ID and checksum of a version-2
// file), and nothing else.
await page.evaluate(() => {
  const pick = document.createElement('input');
  pick.type = 'file';
  pick.id = 'floor-pick';
  document.body.appendChild(pick);
  const code = `onmessage = ({data: {file, slice, limit}}) => {
    const reader = new FileReaderSync();
    const end = Math.min(file.size, limit);
    for (let at = 0; at < end; at += slice) reader.readAsArrayBuffer(file.slice(at, Math.min(end, at + slice)));
    postMessage('done');
  };`;
  window.floorWorker = new Worker(URL.createObjectURL(new Blob([code], {type: 'text/javascript'})));
});
const floor = async (where, slice, limit = Infinity) => {
  await page.setInputFiles('#floor-pick', where);
  return page.evaluate(([chunk, until]) => new Promise((resolve) => {
    const file = document.getElementById('floor-pick').files[0];
    const started = performance.now();
    window.floorWorker.onmessage = () => resolve((performance.now() - started) / 1000);
    window.floorWorker.postMessage({file, slice: chunk, limit: until});
  }), [slice, limit]);
};

// Times, in the page's own clock, from the next event of type (the file
// chosen, the button clicked) to the moment an element matching selector
// appears: polling from outside the page would add up to half a second.
// Resolves to a function that waits for the time, in seconds.
const watch = async (type, selector) => {
  await page.evaluate(([eventType, wanted]) => {
    window.benchTime = new Promise((resolve) => {
      let started = 0;
      document.addEventListener(eventType, () => { started = performance.now(); }, {capture: true, once: true});
      const observer = new MutationObserver(() => {
        if (started && document.querySelector(wanted)) {
          observer.disconnect();
          resolve((performance.now() - started) / 1000);
        }
      });
      observer.observe(document.body, {subtree: true, childList: true});
    });
  }, [type, selector]);
  return () => page.evaluate(() => window.benchTime);
};

const rows = [];
let memory = '';
for (const [name, where] of Object.entries(files)) {
  const inspect = [];
  const strip = [];
  const nativeInspect = [];
  const nativeStrip = [];
  const floorInspect = [];
  const floorStrip = [];
  const v2 = !name.includes('version 1');
  console.error(`${name} ...`);
  for (let round = 0; round < rounds; ++round) {
    if (!name.startsWith('1.5')) {
      await page.evaluate(() => { document.getElementById('results').textContent = ''; });
      const shown = await watch('change', '#results [data-result=checksum]');
      await page.setInputFiles('#pick', where);
      inspect.push(await shown());
      nativeInspect.push(seconds([tool('korval'), where]) + seconds([tool('korval'), '-m', where]));
      // The header and data section of a version-2 file: its data section and
      // the few bytes of the header before it.
      floorInspect.push(await (v2 ? floor(where, 16 << 20, dataSection[name] + 64) : floor(where, 16 << 20)));
    }
    if (v2) {
      const button = page.locator('#results > li').last().getByRole('button');
      if (name.startsWith('1.5')) {
        await page.evaluate(() => { document.getElementById('results').textContent = ''; });
        await page.setInputFiles('#pick', where);
        await button.waitFor({timeout: 600000});
      }
      const saved = await watch('click', '#results [data-result=strip]');
      const [done] = await Promise.all([page.waitForEvent('download', {timeout: 600000}), button.click()]);
      strip.push(await saved());
      const failure = await done.failure();
      if (failure) throw new Error(`${name}: the download failed (${failure})`);
      await done.delete();
      const dest = path.join(work, 'out.qim');
      nativeStrip.push(seconds([tool('mentro'), where, dest]));
      fs.rmSync(dest, {force: true});
      floorStrip.push(await floor(where, 16 << 20));
      if (name.startsWith('1.5')) {
        memory = await page.locator('#results > li').last().getAttribute('data-memory');
      }
    }
  }
  const cell = (list) => (list.length ? `${median(list).toFixed(2)} s` : '–');
  const ratio = (a, b) => (a.length ? (median(a) / median(b)).toFixed(2) : '–');
  rows.push(`| ${name} | ${cell(inspect)} | ${cell(nativeInspect)} | ${ratio(inspect, nativeInspect)} | ` +
            `${cell(floorInspect)} | ${cell(strip)} | ${cell(nativeStrip)} | ${ratio(strip, nativeStrip)} | ` +
            `${cell(floorStrip)} |`);
}
const version = browser.version();
await browser.close();
server.close();
fs.rmSync(work, {recursive: true, force: true});
console.log('| file | inspect, page | korval + korval -m | ratio | floor | strip, page | mentro | ratio | floor |');
console.log('|---|---|---|---|---|---|---|---|---|');
for (const row of rows) console.log(row);
console.log(`\nModule memory after stripping the 1.5 GiB file: ${(Number(memory) / 2 ** 20).toFixed(1)} MiB. ` +
            `Medians of ${rounds} rounds, Chromium ${version}, on ${os.cpus().length} cores of ` +
            `${os.cpus()[0].model}.`);
