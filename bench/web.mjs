// Times the web page in Chromium, Firefox and WebKit against its own floors
// and the native tools, in the page's own clock, medians of ROUNDS:
// - inspect: from choosing a file to its checksum shown, the task's fixed
//   cost (its workers and instance) included;
// - strip: from clicking Strip to the line that says the copy is saved,
//   which follows the download at once;
// - the floors, measured in the same browser in the same rounds: the file
//   read in a worker with 4 reads of 16 MiB in flight (the fastest a page
//   reads a file: one read at a time, or a stream, gives about half), and
//   the module's MD5 alone, on bytes already in its memory;
// - korval and korval -m (together), mentro, and korval -m alone on the
//   bytes the MD5 floor hashes.
// The goals: a 64 MiB inspection at most 1.3 times its floor, a 512 MiB one
// at most 1.2 times, the floor being the larger of the read and the MD5
// alone; a version-2 strip at most 1.2 times the read; the module's MD5 at
// most 1.2 times native korval -m.
//   node bench/web.mjs SITE_DIR BIN_DIR [ROUNDS] [ENGINE...]   (after npm ci --prefix tests/web)
//   node bench/web.mjs SITE_DIR BIN_DIR explore                  (reads in flight and chunk sizes)
// ENGINE is chromium, firefox or webkit (all three by default); QIM_BENCH_FILES
// may name the files to time, by the start of their names (such as "512").
// Needs about 3 GB of free space in ${TMPDIR:-/var/tmp}.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {engines} from '../tests/web/engines.mjs';
import {copySite, serve} from '../tests/web/serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = path.resolve(process.argv[3]);
const explore = process.argv[4] === 'explore';
const rounds = explore ? 3 : Number(process.argv[4] || 5);
const chosen = process.argv.length > 5 ? process.argv.slice(5) : ['chromium', 'firefox', 'webkit'];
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

let files = explore ? {'512 MiB version 1': ['v1', 512 << 20]} : {
  '64 MiB version 1': ['v1', 64 << 20],
  '512 MiB version 1': ['v1', 512 << 20],
  '512 MiB version 2, 1 MiB data section': ['v2', 512 << 20, 1 << 20],
  '1.5 GiB version 2': ['v2', 1536 << 20],
};
if (process.env.QIM_BENCH_FILES) {
  const wanted = process.env.QIM_BENCH_FILES.split(',');
  files = Object.fromEntries(Object.entries(files).filter(([name]) => wanted.some((w) => name.startsWith(w))));
}
for (const [name, args] of Object.entries(files)) {
  const where = path.join(work, name.replace(/[ ,.]+/g, '-') + '.qim');
  spawnSync(tool('qimgen'), [args[0], String(args[1]), where, ...args.slice(2).map(String)]);
  spawnSync('cat', [where], {stdio: 'ignore'});  // warm the page cache
  files[name] = where;
}

// The floors, in a worker of the page's: the file read with reads in
// flight; the module's MD5 over bytes in its memory; and the two together
// as one worker can do them at best: read with reads in flight, each chunk
// hashed as it comes (hash), or every other chunk made a Blob as it comes
// (blob: what a strip that keeps half must do to download its copy).
const floorWorker = `
  import {QimTools} from './qimtools.js';
  onmessage = async ({data: {task, file, inFlight, chunk, size, module, hash, blob}}) => {
    const started = performance.now();
    if (task === 'read') {
      let tools = null;
      let at = 0;
      if (hash) {
        tools = await QimTools.create(module, {size: 1 << 20, read: () => new Uint8Array(0)});
        at = tools.x.qim_prepare_input(1 << 20) >>> 0;
        tools.x.qim_begin_hash?.();
      }
      const begun = performance.now();
      const reads = [];
      const blobs = [];
      let next = 0;
      let n = 0;
      const start = () => { const at = next; next = Math.min(file.size, at + chunk); reads.push(file.slice(at, next).arrayBuffer()); };
      while (reads.length < inFlight && next < file.size) start();
      while (reads.length > 0) {
        const bytes = new Uint8Array(await reads.shift());
        if (next < file.size) start();
        if (hash) {
          for (let d = 0; d < bytes.length; d += 1 << 20) {
            const piece = bytes.subarray(d, d + (1 << 20));
            new Uint8Array(tools.x.memory.buffer, at, piece.length).set(piece);
            tools.x.qim_hash(at, piece.length);
          }
        }
        if (blob && n++ % 2 === 0) blobs.push(new Blob([bytes]));
      }
      if (hash) tools.x.qim_hashed();
      postMessage((performance.now() - begun) / 1000);
      return;
    } else {
      const tools = await QimTools.create(module, {size, read: () => new Uint8Array(0)});
      const x = tools.x;
      const at = x.qim_prepare_input(size) >>> 0;
      x.qim_begin_hash?.();
      new Uint8Array(x.memory.buffer, at, size).fill(0x5A);
      const begun = performance.now();
      for (let done = 0; done < size; done += chunk) x.qim_hash(at + done, Math.min(chunk, size - done));
      x.qim_hashed();
      postMessage((performance.now() - begun) / 1000);
      return;
    }
    postMessage((performance.now() - started) / 1000);
  };`;

async function floors(page) {
  await page.evaluate(() => {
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
    read: async (where, inFlight = 4, chunk = 16 << 20, also = {}) => {
      await page.choose([where], '#floor-pick');
      return page.evaluate((k, c, a) => window.floor('read', {inFlight: k, chunk: c, ...a}), inFlight, chunk, also);
    },
    md5: (size) => page.evaluate((n) => window.floor('md5', {size: n, chunk: 4 << 20}), size),
  };
}

// Times, in the page's own clock, from the next event of type (the file
// chosen, the button clicked) to the moment an element matching selector
// appears: polling from outside the page would add up to half a second.
// Resolves to a function that waits for the time, in seconds.
const watch = async (page, type, selector) => {
  await page.evaluate((eventType, wanted) => {
    window.benchTime = null;
    let started = 0;
    document.addEventListener(eventType, () => { started = performance.now(); }, {capture: true, once: true});
    const observer = new MutationObserver(() => {
      const failed = document.querySelector('#results .failed:not([data-result=census])');
      if (started && (document.querySelector(wanted) || failed)) {
        observer.disconnect();
        window.benchTime = failed ? failed.textContent : (performance.now() - started) / 1000;
      }
    });
    observer.observe(document.body, {subtree: true, childList: true});
  }, type, selector);
  return async () => {
    await page.until(() => window.benchTime !== null);
    const time = await page.evaluate(() => window.benchTime);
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
const click = (page, selector) => page.evaluate((s) => document.querySelector(s).click(), selector);
const report = [];
for (const kind of chosen) {
  const engine = await engines[kind]();
  if (engine === null) {
    report.push(`\n${kind}: not installed`);
    continue;
  }
  const page = await engine.open(address);
  await page.until(() => document.querySelector('#keep input') !== null);
  const floor = await floors(page);
  if (explore) {
    const where = Object.values(files)[0];
    for (const chunk of [1 << 20, 4 << 20, 16 << 20]) {
      for (const inFlight of [1, 2, 4, 8]) {
        const times = [];
        for (let round = 0; round < rounds; ++round) times.push(await floor.read(where, inFlight, chunk));
        report.push(`${engine.version}: 512 MiB in chunks of ${chunk >> 20} MiB, ${inFlight} in flight: ${cell(times)}`);
      }
    }
    await page.close();
    await engine.close();
    continue;
  }
  const rows = [];
  const ratios = [];
  let memory = '';
  for (const [name, where] of Object.entries(files)) {
    const size = fs.statSync(where).size;
    const t = {inspect: [], strip: [], nativeInspect: [], nativeStrip: [], read: [], read1: [], md5: [],
               readHash: [], readBlob: [], nativeMd5: []};
    const v2 = !name.includes('version 1');
    console.error(`${engine.version}: ${name} ...`);
    for (let round = 0; round < rounds; ++round) {
      await page.evaluate(() => { document.getElementById('results').textContent = ''; });
      const shown = await watch(page, 'change', '#results [data-result=checksum]');
      await page.choose([where]);
      if (!name.startsWith('1.5')) t.inspect.push(await shown());
      // The census of a version-2 file reads on; the floors wait for it.
      await page.until(() => document.querySelector('#results > li:last-child .status:empty') !== null);
      t.nativeInspect.push(seconds([tool('korval'), where]) + seconds([tool('korval'), '-m', where]));
      t.read.push(await floor.read(where));
      t.read1.push(await floor.read(where, 1));
      if (!v2) {
        t.md5.push(await floor.md5(size));
        t.readHash.push(await floor.read(where, 4, 16 << 20, {hash: true}));
        t.nativeMd5.push(seconds([tool('korval'), '-m', where]));
      } else {
        t.readBlob.push(await floor.read(where, 4, 16 << 20, {blob: true}));
      }
      if (v2) {
        await page.until(() => document.querySelector('#results > li:last-child .predicted, #results > li:last-child .failed') !== null);
        const failed = await page.evaluate(() => document.querySelector('#results > li:last-child .failed')?.textContent ?? null);
        if (failed !== null) throw new Error(`${engine.version}, ${name}: ${failed}`);
        const saved = await watch(page, 'click', '#results [data-result=strip]');
        await click(page, '#results > li:last-child button');
        t.strip.push(await saved());
        const line = await page.evaluate(() => document.querySelector('#results [data-result=strip]').textContent);
        if (!line.includes('successfully')) throw new Error(`${engine.version}, ${name}: ${line}`);
        if (name.startsWith('1.5')) {
          memory = await page.evaluate(() => document.querySelector('#results > li:last-child').dataset.memory);
        }
        const dest = path.join(work, 'out.qim');
        t.nativeStrip.push(seconds([tool('mentro'), where, dest]));
        fs.rmSync(dest, {force: true});
      }
    }
    const inspectFloor = t.md5.length && median(t.md5) > median(t.read) ? t.md5 : t.read;
    rows.push(`| ${name} | ${cell(t.inspect)} | ${cell(t.strip)} | ${cell(t.read1)} | ${cell(t.read)} | ` +
              `${cell(t.md5)} | ${cell(t.readHash)} | ${cell(t.readBlob)} | ${cell(t.nativeInspect)} | ` +
              `${cell(t.nativeStrip)} | ${cell(t.nativeMd5)} |`);
    ratios.push(`| ${name} | ${v2 ? '–' : ratio(t.inspect, inspectFloor)} | ${ratio(t.inspect, t.readHash)} | ` +
                `${ratio(t.strip, t.read)} | ${ratio(t.strip, t.readBlob)} | ${ratio(t.md5, t.nativeMd5)} |`);
  }
  report.push(`\n${engine.version}, medians of ${rounds} rounds:\n`);
  report.push('| file | inspect | strip | read, 1 in flight | read, 4 in flight | MD5 alone | read and hash | ' +
              'read and a Blob of half | korval + korval -m | mentro | korval -m |');
  report.push('|---|---|---|---|---|---|---|---|---|---|---|');
  report.push(...rows);
  report.push('\n| file | inspect / larger of read and MD5 | inspect / read and hash | strip / read | ' +
              'strip / read and a Blob of half | MD5 alone / korval -m |');
  report.push('|---|---|---|---|---|---|');
  report.push(...ratios);
  if (memory) report.push(`\nThe module's memory after stripping the 1.5 GiB file: ${(Number(memory) / 2 ** 20).toFixed(1)} MiB.`);
  await page.close();
  await engine.close();
}
server.close();
fs.rmSync(work, {recursive: true, force: true});
console.log(report.join('\n'));
console.log(`\nOn ${os.cpus().length} cores of ${os.cpus()[0].model}, page cache warm.`);
