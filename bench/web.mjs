// Times the web page in Chromium and Firefox against its own floors and the
// native tools, in the page's own clock, medians of ROUNDS:
// - inspect: from choosing a file to its checksum shown;
// - strip: from clicking Strip to the line that says the copy is saved,
//   which follows the download at once;
// - the floors, measured in the same browser in the same rounds: the file
//   read in a worker with 4 reads of 16 MiB in flight (the fastest a page
//   reads a file: one read at a time, or a stream, gives about half), and
//   the module's MD5 alone, on bytes already in its memory;
// - korval and korval -m (together), mentro, and korval -m alone on the
//   bytes the MD5 floor hashes.
// The goals: a version-1 inspection at most 1.2 times the larger of the
// read and the MD5 alone; a version-2 strip at most 1.3 times the read; the
// module's MD5 at most 1.3 times native korval -m.
//   node bench/web.mjs SITE_DIR BIN_DIR [ROUNDS] [BROWSER...]   (after npm ci --prefix tests/web)
//   node bench/web.mjs SITE_DIR BIN_DIR explore                  (reads in flight and chunk sizes)
// Needs about 3 GB of free space in ${TMPDIR:-/var/tmp}.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {chromium} from '../tests/web/node_modules/playwright-core/index.mjs';
import puppeteer from '../tests/web/node_modules/puppeteer-core/lib/esm/puppeteer/puppeteer-core.js';
import {copySite, findProgram, serve} from '../tests/web/serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = path.resolve(process.argv[3]);
const explore = process.argv[4] === 'explore';
const rounds = explore ? 3 : Number(process.argv[4] || 5);
const browsers = process.argv.length > 5 ? process.argv.slice(5) : ['chromium', 'firefox'];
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

const files = explore ? {'512 MiB version 1': ['v1', 512 << 20]} : {
  '64 MiB version 1': ['v1', 64 << 20],
  '512 MiB version 1': ['v1', 512 << 20],
  '512 MiB version 2, 1 MiB data section': ['v2', 512 << 20, 1 << 20],
  '1.5 GiB version 2': ['v2', 1536 << 20],
};
for (const [name, args] of Object.entries(files)) {
  const where = path.join(work, name.replace(/[ ,.]+/g, '-') + '.qim');
  spawnSync(tool('qimgen'), [args[0], String(args[1]), where, ...args.slice(2).map(String)]);
  spawnSync('cat', [where], {stdio: 'ignore'});  // warm the page cache
  files[name] = where;
}

// The same few acts in either browser.
async function open(kind, address) {
  if (kind === 'chromium') {
    const browser = await chromium.launch({
      executablePath: findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']),
      args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    const page = await (await browser.newContext({acceptDownloads: true})).newPage();
    await page.goto(address);
    return {page, choose: (selector, where) => page.setInputFiles(selector, where),
            evaluate: (code, arg) => page.evaluate(code, arg), click: (selector) => page.click(selector),
            version: `Chromium ${browser.version()}`, close: () => browser.close()};
  }
  const browser = await puppeteer.launch({browser: 'firefox', headless: true,
                                          executablePath: findProgram('QIM_FIREFOX', ['firefox-esr', 'firefox'])});
  const page = await browser.newPage();
  if (process.env.QIM_BENCH_STEPS) page.on('console', (m) => console.error(`  console: ${m.text()}`));
  await page.goto(address);
  return {page, choose: async (selector, where) => (await page.$(selector)).uploadFile(where),
          evaluate: (code, arg) => page.evaluate(code, arg), click: (selector) => page.click(selector),
          version: `Firefox ${(await browser.version()).replace(/^firefox\//, '')}`, close: () => browser.close()};
}

// The floors, in a worker of the page's: the file read with reads in
// flight, and the module's MD5 over bytes in its memory.
const floorWorker = `
  import {QimTools} from './qimtools.js';
  onmessage = async ({data: {task, file, inFlight, chunk, size, module}}) => {
    const started = performance.now();
    if (task === 'read') {
      const reads = [];
      let next = 0;
      const start = () => { const at = next; next = Math.min(file.size, at + chunk); reads.push(file.slice(at, next).arrayBuffer()); };
      while (reads.length < inFlight && next < file.size) start();
      while (reads.length > 0) { await reads.shift(); if (next < file.size) start(); }
    } else {
      const tools = await QimTools.create(module, {size, read: () => new Uint8Array(0)});
      const at = tools.prepareInput(size);
      tools.beginHash();
      new Uint8Array(tools.x.memory.buffer, at, size).fill(0x5A);
      const begun = performance.now();
      for (let done = 0; done < size; done += chunk) tools.hash(at + done, Math.min(chunk, size - done));
      tools.endHash();
      postMessage((performance.now() - begun) / 1000);
      return;
    }
    postMessage((performance.now() - started) / 1000);
  };`;

async function floors(browser) {
  await browser.evaluate(() => {
    const pick = document.createElement('input');
    pick.type = 'file';
    pick.id = 'floor-pick';
    document.body.appendChild(pick);
    window.floorModule = fetch('qimtools.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
    window.floor = (task, options) => window.floorModule.then((module) => new Promise((resolve) => {
      const worker = new Worker('floor-worker.js', {type: 'module'});
      worker.onmessage = ({data}) => { worker.terminate(); resolve(data); };
      worker.onerror = (event) => { worker.terminate(); resolve(`failed: ${event.message}`); };
      worker.postMessage({task, module, file: document.getElementById('floor-pick').files[0], ...options});
    }));
  });
  return {
    read: async (where, inFlight = 4, chunk = 16 << 20) => {
      await browser.choose('#floor-pick', where);
      return browser.evaluate(([k, c]) => window.floor('read', {inFlight: k, chunk: c}), [inFlight, chunk]);
    },
    md5: (size) => browser.evaluate((n) => window.floor('md5', {size: n, chunk: 4 << 20}), size),
  };
}

// Times, in the page's own clock, from the next event of type (the file
// chosen, the button clicked) to the moment an element matching selector
// appears: polling from outside the page would add up to half a second.
// Resolves to a function that waits for the time, in seconds.
const watch = async (browser, type, selector) => {
  await browser.evaluate(([eventType, wanted]) => {
    window.benchTime = new Promise((resolve) => {
      let started = 0;
      document.addEventListener(eventType, () => { started = performance.now(); }, {capture: true, once: true});
      const observer = new MutationObserver(() => {
        const failed = document.querySelector('#results .failed:not([data-result=census])');
        if (started && (document.querySelector(wanted) || failed)) {
          observer.disconnect();
          resolve(failed ? failed.textContent : (performance.now() - started) / 1000);
        }
      });
      observer.observe(document.body, {subtree: true, childList: true});
    });
  }, [type, selector]);
  return async () => {
    // Polled, so that a page that never answers is told of.
    const deadline = Date.now() + 120000;
    while (!(await browser.evaluate(() => window.benchTime.settled || (window.benchTime.then(() => { window.benchTime.settled = true; }), false)))) {
      if (Date.now() > deadline) {
        throw new Error(`no answer: ${await browser.evaluate(() => document.getElementById('results').innerText)}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const time = await browser.evaluate(() => window.benchTime);
    if (typeof time !== 'number') throw new Error(`the page says: ${time}`);
    return time;
  };
};

// The page's folder, with the floors' worker beside its own: the page lets
// workers come from its own files only.
const served = copySite(site, path.join(work, 'site'));
fs.writeFileSync(path.join(served, 'floor-worker.js'), floorWorker);
const {server, address} = await serve(served);
const cell = (list) => (list.length ? `${median(list).toFixed(2)} s` : '–');
const ratio = (a, b) => (a.length && b.length ? (median(a) / median(b)).toFixed(2) : '–');
const report = [];
for (const kind of browsers) {
  const browser = await open(kind, address);
  await browser.evaluate(() => new Promise((resolve) => {
    const wait = () => (document.querySelector('#keep input') ? resolve() : setTimeout(wait, 20));
    wait();
  }));
  const floor = await floors(browser);
  if (explore) {
    const where = Object.values(files)[0];
    for (const chunk of [1 << 20, 4 << 20, 16 << 20]) {
      for (const inFlight of [1, 2, 4, 8]) {
        const times = [];
        for (let round = 0; round < rounds; ++round) times.push(await floor.read(where, inFlight, chunk));
        report.push(`${browser.version}: 512 MiB in chunks of ${chunk >> 20} MiB, ${inFlight} in flight: ${cell(times)}`);
      }
    }
    await browser.close();
    continue;
  }
  const rows = [];
  let memory = '';
  for (const [name, where] of Object.entries(files)) {
    const size = fs.statSync(where).size;
    const t = {inspect: [], strip: [], nativeInspect: [], nativeStrip: [], read: [], md5: [], nativeMd5: []};
    const v2 = !name.includes('version 1');
    console.error(`${browser.version}: ${name} ...`);
    const step = (what) => { if (process.env.QIM_BENCH_STEPS) console.error(`  ${what}`); };
    for (let round = 0; round < rounds; ++round) {
      await browser.evaluate(() => { document.getElementById('results').textContent = ''; });
      const shown = await watch(browser, 'change', '#results [data-result=checksum]');
      step('choose');
      await browser.choose('#pick', where);
      if (!name.startsWith('1.5')) t.inspect.push(await shown());
      // The census of a version-2 file reads on; the floors wait for it.
      await browser.evaluate(() => new Promise((resolve) => {
        const wait = () => (document.querySelector('#results > li:last-child .status:empty') ? resolve() : setTimeout(wait, 20));
        wait();
      }));
      t.nativeInspect.push(seconds([tool('korval'), where]) + seconds([tool('korval'), '-m', where]));
      step('read floor');
      t.read.push(await floor.read(where));
      if (!v2) {
        step('md5 floor');
        t.md5.push(await floor.md5(size));
        t.nativeMd5.push(seconds([tool('korval'), '-m', where]));
      }
      if (v2) {
        const failed = await browser.evaluate(() => new Promise((resolve) => {
          const wait = () => {
            const item = document.querySelector('#results > li:last-child');
            if (item?.querySelector('.predicted')) resolve(null);
            else if (item?.querySelector('.failed')) resolve(item.innerText);
            else setTimeout(wait, 20);
          };
          wait();
        }));
        if (failed !== null) throw new Error(`${browser.version}, ${name}: ${failed}`);
        const saved = await watch(browser, 'click', '#results [data-result=strip]');
        await browser.click('#results > li:last-child button');
        t.strip.push(await saved());
        const line = await browser.evaluate(() => document.querySelector('#results [data-result=strip]').textContent);
        if (!line.includes('successfully')) throw new Error(`${browser.version}, ${name}: ${line}`);
        if (name.startsWith('1.5')) {
          memory = await browser.evaluate(() => document.querySelector('#results > li:last-child').dataset.memory);
        }
        const dest = path.join(work, 'out.qim');
        t.nativeStrip.push(seconds([tool('mentro'), where, dest]));
        fs.rmSync(dest, {force: true});
      }
    }
    const inspectFloor = t.md5.length && median(t.md5) > median(t.read) ? t.md5 : t.read;
    rows.push(`| ${name} | ${cell(t.inspect)} | ${cell(t.nativeInspect)} | ${cell(t.read)} | ${cell(t.md5)} | ` +
              `${v2 ? '–' : ratio(t.inspect, inspectFloor)} | ${cell(t.strip)} | ${cell(t.nativeStrip)} | ` +
              `${ratio(t.strip, t.read)} | ${cell(t.nativeMd5)} | ${ratio(t.md5, t.nativeMd5)} |`);
  }
  report.push(`\n${browser.version}, medians of ${rounds} rounds:\n`);
  report.push('| file | inspect | korval + korval -m | read, 4 in flight | MD5 alone | inspect / larger floor (<= 1.2) | ' +
              'strip | mentro | strip / read (<= 1.3) | korval -m | MD5 alone / korval -m (<= 1.3) |');
  report.push('|---|---|---|---|---|---|---|---|---|---|---|');
  report.push(...rows);
  report.push(`\nThe module's memory after stripping the 1.5 GiB file: ${(Number(memory) / 2 ** 20).toFixed(1)} MiB.`);
  await browser.close();
}
server.close();
fs.rmSync(work, {recursive: true, force: true});
console.log(report.join('\n'));
console.log(`\nOn ${os.cpus().length} cores of ${os.cpus()[0].model}, page cache warm.`);
