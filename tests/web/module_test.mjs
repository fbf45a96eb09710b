// The web page's module against the native tools: for every test fixture,
// generated file and truncated copy, the module's ID, checksum and stripped
// copy (for several keep masks) must equal what korval, korval -m and
// mentro print and write, byte for byte, failures included; and its census
// must foretell the length of every stripped copy, or its failure.
//   node tests/web/module_test.mjs SITE_DIR BIN_DIR
// BIN_DIR holds korval, mentro, make_fixtures and qimgen.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {bytesSource, QimTools} from '../../web/qimtools.js';
import {Checks} from './checks.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qimweb.'));
const tool = (name) => path.join(bin, name);
const run = (name, args) => {
  const done = spawnSync(tool(name), args, {encoding: 'latin1'});
  return {out: done.stdout, status: done.status};
};

// The files: fixtures, generated ones, and cut copies of some of them.
run('make_fixtures', [path.join(work, 'fixtures')]);
const files = [];
for (const kind of ['korval', 'md5', 'strip']) {
  const dir = path.join(work, 'fixtures', kind);
  for (const name of fs.readdirSync(dir).sort()) files.push(path.join(dir, name));
}
const generated = [['v1', 200000], ['v2', 4096], ['v2', 300000], ['v2', 300000, 4096, 0, 12],
                   ['v2', 2000000, 1024, 16]];
generated.forEach((args, i) => {
  const file = path.join(work, `generated-${i}.qim`);
  run('qimgen', [args[0], String(args[1]), file, ...args.slice(2).map(String)]);
  files.push(file);
});
// Entries of each kind of type at every zoom byte, behind the sample's head.
{
  const sample = fs.readFileSync(new URL('../../examples/sample.qim', import.meta.url));
  const head = sample.subarray(0, 14 + sample.readUInt32LE(10));
  const entries = [];
  for (const type of [0x04, 0x0C, 0x05, 0x00, 0xFF]) {
    for (let zoom = 0; zoom < 256; ++zoom) {
      const entry = Buffer.alloc(14);
      entry.writeUInt32LE(1 + entries.length, 0);
      entry.writeUInt32LE(6, 4);
      entry[8] = type;
      entry[9] = zoom;
      entries.push(entry);
    }
  }
  const file = path.join(work, 'every-zoom.qim');
  fs.writeFileSync(file, Buffer.concat([head, ...entries, Buffer.alloc(4)]));
  files.push(file);
}
// Files at the edges of the module's 64 KiB pages: empty, one byte short of
// one page and of two.
{
  const sample = fs.readFileSync(new URL('../../examples/sample.qim', import.meta.url));
  for (const size of [0, 65535, 131071]) {
    const file = path.join(work, `pages-${size}.qim`);
    const bytes = Buffer.alloc(size);
    for (let at = 0; at < size; at += sample.length) sample.copy(bytes, at, 0, Math.min(sample.length, size - at));
    fs.writeFileSync(file, bytes);
    files.push(file);
  }
}
for (const source of files.slice(-8, -4)) {
  const bytes = fs.readFileSync(source);
  for (const cut of [10, 11, 14, 20, 100, bytes.length >> 1, bytes.length - 1]) {
    const file = `${source}.cut-${cut}`;
    fs.writeFileSync(file, bytes.subarray(0, Math.min(cut, bytes.length)));
    files.push(file);
  }
}

const wasm = await WebAssembly.compile(fs.readFileSync(path.join(site, 'qimtools.wasm')));
const names = await QimTools.create(wasm);
const depths = names.depths();
const zooms = names.zooms();
// Keep masks as mentro's pairs and as the module's bits.
const masks = [[], ['32bpp', 'normal', '8bpp', 'zi2'], ['32bpp', 'zo8', '8bpp', 'zo4'],
               depths.flatMap((d) => zooms.flatMap((z) => [d, z]))];
const bitsOf = (pairs) => {
  let keep = 0;
  for (let i = 0; i + 1 < pairs.length; i += 2) {
    keep |= names.keepBit(depths.indexOf(pairs[i]), zooms.indexOf(pairs[i + 1]));
  }
  return keep;
};

const checks = new Checks();
const expect = (what, got, want) => checks.expect(what, got, want);
const load = async (file) => QimTools.create(wasm, bytesSource(fs.readFileSync(file)));

for (const file of files) {
  const name = path.basename(file);
  const tools = await load(file);
  expect(`${name}: ID`, tools.id().line, run('korval', [file]).out);
  expect(`${name}: checksum`, tools.checksum().line, run('korval', ['-m', file]).out);
  const censusTools = await load(file);
  const census = {...censusTools.census(), tools: censusTools};
  for (const pairs of masks) {
    const dest = path.join(work, 'out.qim');
    fs.rmSync(dest, {force: true});
    const native = run('mentro', [file, dest, ...pairs]);
    const stripped = (await load(file)).strip(bitsOf(pairs));
    const what = `${name}: strip ${pairs.join(' ') || 'default'}`;
    expect(`${what}, census`, census.ok ? `${census.tools.strippedSize(bitsOf(pairs))}` : census.line,
           native.status === 0 ? `${fs.statSync(dest).size}` : native.out);
    expect(`${what}, result`, stripped.ok ? names.strippedLine(file, dest) : stripped.line,
           native.out);
    expect(`${what}, bytes`, Buffer.concat(stripped.pieces),
           fs.existsSync(dest) ? fs.readFileSync(dest) : Buffer.alloc(0));
  }
}
// Memory that cannot be had: the instance's memory grown to the end of what
// wasm32 addresses, a file that must be read whole gets the tools' line
// for it (it is read only where it fits), and the instance answers on.
{
  const tools = await QimTools.create(wasm, bytesSource(Buffer.alloc(1 << 20, 7)));
  tools.x.memory.grow(65536 - tools.x.memory.buffer.byteLength / 65536 - 2);
  expect('no memory', tools.checksum().line, tools.failureLine('Not enough memory for this file'));
  expect('names after it', tools.version().length > 0, true);
}
fs.rmSync(work, {recursive: true, force: true});
process.exit(checks.report(`module against the tools (${files.length} files)`));
