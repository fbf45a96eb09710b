// korval and mentro in WebAssembly, for the page (in a worker) and for node
// alike: one instance of the module serves one file. The file's bytes are
// put into the module's memory; the ID, the checksum and the stripped copy
// come back with the tools' own lines, which the module holds.

// A printf format of the module's with each %s in turn replaced by a value.
function fill(format, ...values) {
  return format.split('%s').reduce((text, part, i) => text + values[i - 1] + part);
}
// The stripped copy is gathered in pieces of this size: fewer pieces make
// a large download quicker to put together.
const kPiece = 32 << 20;

export class QimTools {
  // A fresh instance of the module, from its bytes or compiled.
  static async create(wasm) {
    let tools = null;
    const imports = {qim: {output: (data, length) => tools.take(data >>> 0, length >>> 0)}};
    const made = await WebAssembly.instantiate(wasm, imports);
    const instance = made.instance || made;
    tools = new QimTools(instance.exports);
    instance.exports._initialize();
    return tools;
  }

  constructor(exports) {
    this.x = exports;
    this.at = 0;       // where the file's bytes start in memory
    this.size = 0;
    this.pieces = [];  // of the stripped copy
    this.piece = null;
    this.filled = 0;
  }

  // Makes room for a file of size bytes; false when memory runs out.
  reserve(size) {
    this.at = this.x.qim_input(size) >>> 0;
    this.size = size;
    return this.at !== 0;
  }

  // Puts bytes (a Uint8Array) of the file at offset.
  put(offset, bytes) {
    new Uint8Array(this.x.memory.buffer, this.at + offset, bytes.length).set(bytes);
  }

  // The ID as korval prints it: {ok, line}, line with its newline.
  id() {
    const message = this.x.qim_id();
    if (message !== 0) return this.failure(message);
    const id = new DataView(this.x.memory.buffer).getUint32(this.x.qim_result() >>> 0, true);
    return {ok: true, line: id.toString(16).padStart(8, '0') + '\n'};
  }

  // The checksum as korval -m prints it.
  checksum() {
    const message = this.x.qim_checksum();
    if (message !== 0) return this.failure(message);
    const digest = new Uint8Array(this.x.memory.buffer, this.x.qim_result() >>> 0, 16);
    return {ok: true, line: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') + '\n'};
  }

  // The line mentro prints after stripping origin into dest.
  strippedLine(origin, dest) { return fill(this.text(this.x.qim_stripped_line()), origin, dest); }

  // The longest file the tools take, and the line for a longer one.
  maxFileLength() { return this.x.qim_max_file_length() >>> 0; }
  tooLarge() { return this.failure(this.x.qim_too_large()); }

  // The stripped copy, keeping what keep (a mask of keepBit values) adds
  // to the 8bpp sprites at normal zoom: {ok, line, pieces}, the pieces being
  // what was written, also after a failure (as mentro leaves it).
  strip(keep) {
    this.pieces = [];
    this.piece = null;
    const message = this.x.qim_strip(keep >>> 0);
    if (this.piece !== null) this.pieces.push(this.piece.subarray(0, this.filled));
    const result = message !== 0 ? this.failure(message) : {ok: true, line: ''};
    return {...result, pieces: this.pieces};
  }

  // The depth and zoom names, in the module's order, and the keep mask's bit
  // of each pair.
  depths() { return this.names((i) => this.x.qim_depth_name(i)); }
  zooms() { return this.names((i) => this.x.qim_zoom_name(i)); }
  keepBit(depth, zoom) { return this.x.qim_keep_bit(depth, zoom) >>> 0; }
  version() { return this.text(this.x.qim_version()); }

  // A piece of the stripped copy, which the module overwrites after this.
  take(data, length) {
    const bytes = new Uint8Array(this.x.memory.buffer, data, length);
    for (let done = 0; done < length;) {
      if (this.piece === null) {
        this.piece = new Uint8Array(kPiece);
        this.filled = 0;
      }
      const n = Math.min(length - done, kPiece - this.filled);
      this.piece.set(bytes.subarray(done, done + n), this.filled);
      this.filled += n;
      done += n;
      if (this.filled === kPiece) {
        this.pieces.push(this.piece);
        this.piece = null;
      }
    }
  }

  // The failure line with the message at pointer.
  failure(message) {
    return {ok: false, line: fill(this.text(this.x.qim_failure_line()), this.text(message))};
  }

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
