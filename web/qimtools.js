// korval and mentro in WebAssembly, for the page (in a worker) and for node
// alike: the page's calls of an instance of the module (instance.js), which
// serves one file, read on request from a source. The ID, the checksum, the
// census and the stripped copy come back with the tools' own lines, which
// the module holds.
import {instantiate} from './instance.js';

// A printf format of the module's with each %s in turn replaced by a value.
function fill(format, ...values) {
  return format.split('%s').reduce((text, part, i) => text + values[i - 1] + part);
}
// The stripped copy is handed on in pieces of this size: fewer pieces make a
// large download quicker to put together, and each piece can be written
// while the next is made.
export const kPiece = 16 << 20;

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export class QimTools {
  // A fresh instance of the module (compiled, or its bytes), reading source
  // when there is one.
  static async create(module, source = null) {
    const tools = new QimTools(source);
    const instance = await instantiate(module, source, (bytes) => tools.output(bytes));
    tools.x = instance.exports;
    tools.calls = instance.calls;
    return tools;
  }

  constructor(source) {
    this.source = source;
    // Each full piece of a stripped copy, and its last, a Uint8Array of its
    // own, goes to onPiece when it is set, else to pieces; fresh() gives the
    // room for the next (a new array of kPiece bytes, or one of those
    // handed on before, given back).
    this.onPiece = null;
    this.pieces = [];
    this.fresh = () => new Uint8Array(kPiece);
    this.piece = new Uint8Array(0);  // where the pieces are put together
    this.filled = 0;
  }

  // The ID as korval prints it: {ok, line}, line with its newline.
  async id() {
    const message = await this.calls.qim_id();
    if (message !== 0) return this.failure(message);
    const id = new DataView(this.x.memory.buffer).getUint32(this.x.qim_result() >>> 0, true);
    return {ok: true, line: id.toString(16).padStart(8, '0') + '\n'};
  }

  // The checksum as korval -m prints it.
  async checksum() {
    const message = await this.calls.qim_checksum();
    if (message !== 0) return this.failure(message);
    return {ok: true, line: this.digest()};
  }

  // How many of the file's first bytes its checksum covers: {ok, count},
  // or the failure line for a file whose header tells an impossible count.
  async checksummedCount() {
    const message = await this.calls.qim_checksummed_count();
    if (message !== 0) return this.failure(message);
    return {ok: true, count: new DataView(this.x.memory.buffer).getUint32(this.x.qim_result() >>> 0, true)};
  }

  // Pages in the module's memory for the file's first count bytes, which
  // the caller fills (putInput) before any later answer reads them; where
  // they start, or 0 when memory cannot be had (noMemory).
  prepareInput(count) { return this.x.qim_prepare_input(count) >>> 0; }
  putInput(at, offset, bytes) { new Uint8Array(this.x.memory.buffer, at + offset, bytes.length).set(bytes); }
  // A hash of pieces in the module's memory: begun afresh, each piece
  // hashed in turn, and its checksum line.
  beginHash() { this.x.qim_begin_hash(); }
  hash(at, length) { this.x.qim_hash(at, length); }
  endHash() {
    this.x.qim_hashed();
    return {ok: true, line: this.digest()};
  }
  noMemory() { return this.failure(this.x.qim_no_memory()); }
  readFailed() { return this.failure(this.x.qim_read_failed()); }

  // True when the file is container version 2: a strip may be asked for
  // before its census is taken.
  async isVersion2() { return (await this.calls.qim_version2()) === 1; }

  // What a strip keeps, counted by the strip's own walk: {ok, line} and,
  // when it can be stripped, by keep bit (0 to 31) the real sprites and
  // their bytes, and the non-image entries, which are always kept.
  async census() {
    const message = await this.calls.qim_census();
    if (message !== 0) return this.failure(message);
    const sprites = [];
    const bytes = [];
    for (let bit = 0; bit < 32; ++bit) {
      sprites.push(this.x.qim_census_sprites(bit) >>> 0);
      bytes.push(this.x.qim_census_bytes(bit) >>> 0);
    }
    return {ok: true, line: '', sprites, bytes, nonImage: this.x.qim_census_non_image() >>> 0,
            always: this.x.qim_census_always() >>> 0};
  }

  // The length of the stripped copy under keep of the file that census (a
  // census() answer, of any instance) counted.
  strippedSize(census, keep) {
    census.sprites.forEach((sprites, bit) => this.x.qim_census_put(bit, sprites, census.bytes[bit]));
    this.x.qim_census_put_rest(census.nonImage, census.always);
    return this.x.qim_stripped_size(keep >>> 0) >>> 0;
  }

  // The line mentro prints after stripping origin into dest.
  strippedLine(origin, dest) { return fill(this.text(this.x.qim_stripped_line()), origin, dest); }

  // The longest file the tools take, and the line for a longer one.
  maxFileLength() { return this.x.qim_max_file_length() >>> 0; }
  tooLarge() { return this.failure(this.x.qim_too_large()); }
  // The failure line with the message text.
  failureLine(text) { return {ok: false, line: fill(this.text(this.x.qim_failure_line()), text)}; }

  // The stripped copy, keeping what keep (a mask of keepBit values) adds
  // to the default keep: {ok, line, pieces}, the pieces being what was
  // written, also after a failure (as mentro leaves it), and those that
  // onPiece did not take.
  async strip(keep) {
    this.pieces = [];
    this.filled = 0;
    const message = await this.calls.qim_strip(keep >>> 0);
    if (this.filled > 0) this.hand(this.filled);
    const result = message !== 0 ? this.failure(message) : {ok: true, line: ''};
    return {...result, pieces: this.pieces};
  }

  // The bytes of the module's memory: what the instance holds.
  memoryBytes() { return this.x.memory.buffer.byteLength; }

  // The depth and zoom names, in the module's order, the keep mask's bit of
  // each pair and its index (as the census counts by it), and the mask
  // every copy starts from.
  depths() { return this.names((i) => this.x.qim_depth_name(i)); }
  zooms() { return this.names((i) => this.x.qim_zoom_name(i)); }
  keepBit(depth, zoom) { return this.x.qim_keep_bit(depth, zoom) >>> 0; }
  keepBitIndex(depth, zoom) { return this.x.qim_keep_bit_index(depth, zoom) >>> 0; }
  defaultKeep() { return this.x.qim_default_keep() >>> 0; }
  version() { return this.text(this.x.qim_version()); }

  // A part of the stripped copy, which the module overwrites after this.
  output(bytes) {
    const {length} = bytes;
    for (let done = 0; done < length;) {
      if (this.piece.length === 0) this.piece = this.fresh();
      const n = Math.min(length - done, kPiece - this.filled);
      this.piece.set(bytes.subarray(done, done + n), this.filled);
      this.filled += n;
      done += n;
      if (this.filled === kPiece) this.hand(kPiece);
    }
  }

  // Hands on the first length bytes of the piece, and starts another.
  hand(length) {
    const piece = this.piece.subarray(0, length);
    this.piece = new Uint8Array(0);
    this.filled = 0;
    if (this.onPiece !== null) {
      this.onPiece(piece);
    } else {
      this.pieces.push(piece);
    }
  }

  digest() { return hex(new Uint8Array(this.x.memory.buffer, this.x.qim_result() >>> 0, 16)) + '\n'; }

  failure(message) { return this.failureLine(this.text(message)); }

  names(name) {
    const names = [];
    for (let i = 0, p; (p = name(i)) !== 0; ++i) names.push(this.text(p));
    return names;
  }

  // A NUL-terminated text in the module's memory.
  text(pointer) {
    const memory = new Uint8Array(this.x.memory.buffer);
    let end = pointer >>> 0;
    while (memory[end] !== 0) ++end;
    return new TextDecoder().decode(memory.subarray(pointer >>> 0, end));
  }
}

// The checksum as korval -m prints it, made as the file is read: the bytes
// it covers are read once, in order, from the source's stream, each piece
// put in the module's pages, where the ID and every later answer find it,
// and handed to hasher, {take(bytes, at), done()}, at where it lies in the
// module's memory (after which it may take the bytes away). done resolves
// to the checksum line ({ok, line}), or to null when the hash could not go
// on. onRead(end) hears how far it is. Resolves, once the bytes are read
// and put, to {checksum}, a promise of the checksum line.
export async function checksumWhileReading(tools, hasher, onRead = () => {}) {
  const now = (line) => ({checksum: Promise.resolve(line)});
  const counted = await tools.checksummedCount();
  if (!counted.ok) return now(counted);
  const at = tools.prepareInput(counted.count);
  if (at === 0) return now(tools.noMemory());
  try {
    await tools.source.stream(0, counted.count, (bytes, offset) => {
      tools.putInput(at, offset, bytes);
      onRead(offset + bytes.length);
      hasher.take(bytes, at + offset);
    });
  } catch {
    return now(tools.readFailed());
  }
  return {checksum: hasher.done().then((line) => line ?? tools.readFailed())};
}

// A hasher in the instance of tools itself, on the pieces just put.
export function ownHasher(tools) {
  tools.beginHash();
  return {take: (bytes, at) => tools.hash(at, bytes.length), done: async () => tools.endHash()};
}

// A source over bytes that are at hand (a Uint8Array or a Buffer).
export function bytesSource(bytes) {
  return {
    size: bytes.length,
    read: (offset, length) => bytes.subarray(offset, offset + length),
    async stream(from, to, take) {
      const kStep = 4 << 20;
      for (let at = from; at < to; at += kStep) take(bytes.subarray(at, Math.min(to, at + kStep)), at);
    },
  };
}
