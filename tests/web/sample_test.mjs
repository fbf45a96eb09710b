// The web build's own test: the module, in node, reads and strips the
// shipped sample as the tools do, with the words the page shows.
//   node tests/web/sample_test.mjs SITE_DIR SAMPLE
import fs from 'node:fs';
import path from 'node:path';
import {bytesSource, checksumWhileReading, ownHasher, QimTools} from '../../web/qimtools.js';
import {Checks} from './checks.mjs';
// The checksum as the page makes it, as the file is read, hashed here.
const hashedWhileReading = async (tools) => (await checksumWhileReading(tools, ownHasher(tools))).checksum;

const wasm = await WebAssembly.compile(fs.readFileSync(path.join(process.argv[2], 'qimtools.wasm')));
const bytes = fs.readFileSync(process.argv[3]);
const load = async (contents) => QimTools.create(wasm, bytesSource(contents));
const checks = new Checks();
const sample = await load(bytes);
checks.expect('ID', (await sample.id()).line, '4b6f7276\n');
checks.expect('checksum', (await sample.checksum()).line, '6d6e30e13f037addbdb0e50ae440fb48\n');
const stripped = await (await load(bytes)).strip(0);
checks.expect('strip', stripped.ok, true);
const copy = Buffer.concat(stripped.pieces);
checks.expect('stripped copy is smaller', copy.length < bytes.length, true);
const counting = await load(bytes);
const census = await counting.census();
checks.expect('census', census.ok, true);
checks.expect('foretold size', counting.strippedSize(census, 0), copy.length);
checks.expect('stripped checksum', (await hashedWhileReading(await load(copy))).line,
              '6d6e30e13f037addbdb0e50ae440fb48\n');
checks.expect('failure line', (await (await load(Buffer.from('text'))).id()).line,
              'Unable to get requested information: No magic header\n');
process.exit(checks.report('the web build reads the sample'));
