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
import {bytesSource, checksumWhileReading, ownHasher, QimTools} from '../../web/qimtools.js';
import {Checks} from './checks.mjs';
// The checksum as the page makes it, as the file is read, hashed here.
const hashedWhileReading = async (tools) => (await checksumWhileReading(tools, ownHasher(tools))).checksum;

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
// Files at the edges of the module's 64 KiB pages and of its 1 MiB window:
// version-2 ones, of which only the header and data section are loaded,
// and version-1 ones, which are loaded whole: their ID record first, then
// zeros.
{
  const sample = fs.readFileSync(new URL('../../examples/sample.qim', import.meta.url));
  const v1 = Buffer.from('0400ff000000000600ff080012345678', 'hex');
  const page = 65536;
  const window = 1 << 20;
  const sizes = [0, page - 1, 2 * page - 1, window - 1, window, window + 1];
  for (const edge of [page, 2 * page]) sizes.push(...[-34, -2, -1, 0, 1].map((d) => edge + d));
  for (const size of sizes) {
    for (const [kind, start] of [['v2', sample], ['v1', v1]]) {
      const file = path.join(work, `edge-${kind}-${size}.qim`);
      const bytes = Buffer.alloc(size);
      for (let at = 0; at < size; at += start.length) start.copy(bytes, at, 0, Math.min(start.length, size - at));
      if (kind === 'v1') bytes.fill(0, Math.min(size, v1.length));
      fs.writeFileSync(file, bytes);
      files.push(file);
    }
  }
}
// A kept entry larger than the window, between small ones.
{
  const sample = fs.readFileSync(new URL('../../examples/sample.qim', import.meta.url));
  const head = sample.subarray(0, 14 + sample.readUInt32LE(10));
  const entry = (id, type, zoom, body) => {
    const bytes = Buffer.alloc(10 + body.length);
    bytes.writeUInt32LE(id, 0);
    bytes.writeUInt32LE(2 + body.length, 4);
    bytes[8] = type;
    bytes[9] = zoom;
    body.copy(bytes, 10);
    return bytes;
  };
  const large = Buffer.alloc(3 << 20);
  for (let i = 0; i < large.length; ++i) large[i] = (i * 7) & 0xFF;
  const file = path.join(work, 'large-kept.qim');
  fs.writeFileSync(file, Buffer.concat([head, entry(1, 0x04, 0, Buffer.from('small')), entry(1, 0x05, 0, Buffer.from('dropped')),
                                        entry(2, 0x04, 0, large), entry(3, 0x04, 0, Buffer.from('after')), Buffer.alloc(4)]));
  files.push(file);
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
  const id = run('korval', [file]).out;
  const checksum = run('korval', ['-m', file]).out;
  expect(`${name}: ID`, (await tools.id()).line, id);
  expect(`${name}: checksum`, (await tools.checksum()).line, checksum);
  // As the page asks them: the checksum as the file is read, then the ID
  // from the bytes that reading left.
  const reading = await load(file);
  expect(`${name}: checksum while reading`, (await hashedWhileReading(reading)).line, checksum);
  expect(`${name}: ID after it`, (await reading.id()).line, id);
  const census = await (await load(file)).census();
  for (const pairs of masks) {
    const dest = path.join(work, 'out.qim');
    fs.rmSync(dest, {force: true});
    const native = run('mentro', [file, dest, ...pairs]);
    const stripped = await (await load(file)).strip(bitsOf(pairs));
    const what = `${name}: strip ${pairs.join(' ') || 'default'}`;
    expect(`${what}, census`, census.ok ? `${names.strippedSize(census, bitsOf(pairs))}` : census.line,
           native.status === 0 ? `${fs.statSync(dest).size}` : native.out);
    expect(`${what}, result`, stripped.ok ? names.strippedLine(file, dest) : stripped.line,
           native.out);
    expect(`${what}, bytes`, Buffer.concat(stripped.pieces),
           fs.existsSync(dest) ? fs.readFileSync(dest) : Buffer.alloc(0));
  }
}
// The census counts what the file holds: a file of every depth at every
// zoom level, n sprites of each, and many non-image entries, made here.
{
  const sample = fs.readFileSync(new URL('../../examples/sample.qim', import.meta.url));
  const head = sample.subarray(0, 14 + sample.readUInt32LE(10));
  const parts = [head];
  const want = {sprites: new Array(32).fill(0), bytes: new Array(32).fill(0), nonImage: 0, always: head.length + 4};
  let id = 1;
  const add = (type, zoom, length) => {
    const bytes = Buffer.alloc(8 + length, 0x33);
    bytes.writeUInt32LE(id++, 0);
    bytes.writeUInt32LE(length, 4);
    bytes[8] = type;
    bytes[9] = zoom;
    parts.push(bytes);
    return bytes.length;
  };
  for (const [d, type] of [[0, 0x04], [1, 0x05]]) {
    for (let z = 0; z < 6; ++z) {
      const bit = Math.log2(names.keepBit(depths.indexOf(d === 0 ? '8bpp' : '32bpp'), z));
      for (let n = 0; n <= z + 6 * d; ++n) {
        ++want.sprites[bit];
        want.bytes[bit] += add(type, z, 2 + n);
      }
    }
  }
  for (let n = 0; n < 70000; ++n) {
    ++want.nonImage;
    want.always += add(0xFF, n % 7, 2 + (n % 5));
  }
  // A 32bpp sprite at zoom byte 15 falls on the mask's top bit, 31.
  ++want.sprites[31];
  want.bytes[31] += add(0x05, 15, 2);
  parts.push(Buffer.alloc(4));
  const file = path.join(work, 'census.qim');
  fs.writeFileSync(file, Buffer.concat(parts));
  const census = await (await load(file)).census();
  expect('census: sprites by bit', JSON.stringify(census.sprites), JSON.stringify(want.sprites));
  expect('census: bytes by bit', JSON.stringify(census.bytes), JSON.stringify(want.bytes));
  expect('census: non-image entries', census.nonImage, want.nonImage);
  expect('census: bytes every copy keeps', census.always, want.always);
  // Whether a strip may be asked for at once: of a version-2 file, not of a
  // version-1 one.
  expect('version 2 told', await (await load(file)).isVersion2(), true);
  const v1 = path.join(work, 'version1.qim');
  fs.writeFileSync(v1, Buffer.from('0400ff000000000600ff080012345678', 'hex'));
  expect('version 1 told', await (await load(v1)).isVersion2(), false);
}
// What each answer reads of its file, and the module's memory after it: a
// version-2 file's ID and checksum read its header and data section alone,
// a version-1 file is read once, whole (each after its first 14 bytes,
// which tell how much to read), and nothing is held twice.
{
  const counted = (file) => {
    const source = bytesSource(fs.readFileSync(file));
    const counting = {size: source.size, bytes: 0};
    counting.read = (offset, length) => {
      const bytes = source.read(offset, length);
      counting.bytes += bytes.length;
      return bytes;
    };
    counting.stream = (from, to, take) => source.stream(from, to, (bytes, offset) => {
      counting.bytes += bytes.length;
      take(bytes, offset);
    });
    return counting;
  };
  const sizeOf = 64 << 20;
  const v2 = path.join(work, 'read-v2.qim');
  const v1 = path.join(work, 'read-v1.qim');
  run('qimgen', ['v2', String(sizeOf), v2, '1024']);
  run('qimgen', ['v1', String(sizeOf), v1]);
  const headAndData = 14 + fs.readFileSync(v2).readUInt32LE(10);
  const mib = 1 << 20;
  const answers = [
    ['v2 ID', v2, (t) => t.id(), 14 + headAndData, 4 * mib],
    ['v2 checksum', v2, (t) => t.checksum(), 14 + headAndData, 4 * mib],
    ['v2 census', v2, (t) => t.census(), null, 4 * mib],
    ['v2 strip', v2, (t) => t.strip(0), fs.statSync(v2).size, 4 * mib],
    ['v1 ID', v1, (t) => t.id(), 14 + sizeOf, sizeOf + 4 * mib],
    ['v1 checksum', v1, (t) => t.checksum(), 14 + sizeOf, sizeOf + 4 * mib],
    // Of one instance: the file is held once.
    ['v1 ID and checksum', v1, async (t) => [await t.id(), await t.checksum()], 28 + sizeOf,
     sizeOf + 4 * mib],
    // As the page asks them: the bytes the checksum covers read once, as it
    // is made (after the first 14, which tell how many), then the ID, whose
    // walk reads the first 14 again.
    ['v2 checksum while reading, then ID', v2, async (t) => [await hashedWhileReading(t), await t.id()],
     14 + headAndData + 14, 4 * mib],
    ['v1 checksum while reading, then ID', v1, async (t) => [await hashedWhileReading(t), await t.id()],
     14 + sizeOf + 14, sizeOf + 4 * mib],
  ];
  for (const [what, file, answer, bytes, memory] of answers) {
    const source = counted(file);
    const tools = await QimTools.create(wasm, source);
    source.bytes = 0;
    await answer(tools);
    if (bytes !== null) expect(`${what}: bytes read`, source.bytes, bytes);
    const held = tools.memoryBytes();
    expect(`${what}: memory at most ${memory >> 20} MiB`, held <= memory ? 'so' : `${held} bytes`, 'so');
  }
}
// Memory that cannot be had: the instance's memory grown to the end of what
// wasm32 addresses, a file that must be read whole gets the tools' line
// for it (it is read only where it fits), and the instance answers on.
{
  for (const how of ['loaded', 'read while hashing']) {
    const tools = await QimTools.create(wasm, bytesSource(Buffer.alloc(1 << 20, 7)));
    tools.x.memory.grow(65536 - tools.memoryBytes() / 65536 - 2);
    const checksum = how === 'loaded' ? await tools.checksum() : await hashedWhileReading(tools);
    expect(`no memory, ${how}`, checksum.line, tools.failureLine('Not enough memory for this file').line);
    expect(`names after it, ${how}`, tools.version().length > 0, true);
  }
}
fs.rmSync(work, {recursive: true, force: true});
process.exit(checks.report(`module against the tools (${files.length} files)`));
