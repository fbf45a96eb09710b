// korval and mentro in WebAssembly, for the page (in a worker) and for node
// alike: one instance of the module serves one file, which it reads on
// request, a part at a time, from a source: {size, read(offset, length)}
// returning the bytes there as a Uint8Array (fewer only at the end), or
// throwing when the file cannot be read. The ID, the checksum, the census
// and the stripped copy come back with the tools' own lines, which the
// module holds.

// A printf format of the module's with each %s in turn replaced by a value.
function fill(format, ...values) {
  return format.split('%s').reduce((text, part, i) => text + values[i - 1] + part);
}
// The stripped copy is handed on in pieces of this size: fewer pieces make a
// large download quicker to put together, and each piece can be written
// while the next is made.
const kPiece = 16 << 20;

export class QimTools {
  // A fresh instance of the module (compiled, or its bytes), reading source
  // when there is one.
  static async create(module, source = null) {
    let tools = null;
    const imports = {
      qim: {
        output: (data, length) => tools.take(data >>> 0, length >>> 0),
        read: (offset, data, length) => tools.read(offset >>> 0, data >>> 0, length >>> 0),
      },
    };
    const made = await WebAssembly.instantiate(module, imports);
    const instance = made.instance || made;
    tools = new QimTools(instance.exports, source);
    instance.exports._initialize();
    if (source !== null) instance.exports.qim_open(source.size);
    return tools;
  }

  constructor(exports, source) {
    this.x = exports;
    this.source = source;
    this.onPiece = null;  // takes each full piece of a stripped copy, when set
    this.pieces = [];     // of the stripped copy, when onPiece is not set
    this.piece = null;
    this.filled = 0;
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

  // What a strip keeps, counted by the strip's own walk: {ok, line} and,
  // when it can be stripped, by keep bit (0 to 31) the real sprites and
  // their bytes, and the non-image entries, which are always kept.
  census() {
    const message = this.x.qim_census();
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

  // Takes a census that another instance made (census()'s answer).
  putCensus(census) {
    census.sprites.forEach((sprites, bit) => this.x.qim_census_put(bit, sprites, census.bytes[bit]));
    this.x.qim_census_put_rest(census.nonImage, census.always);
  }

  // The length of the stripped copy under keep, once a census is taken or
  // put.
  strippedSize(keep) { return this.x.qim_stripped_size(keep >>> 0) >>> 0; }

  // The line mentro prints after stripping origin into dest.
  strippedLine(origin, dest) { return fill(this.text(this.x.qim_stripped_line()), origin, dest); }

  // The longest file the tools take, and the line for a longer one.
  maxFileLength() { return this.x.qim_max_file_length() >>> 0; }
  tooLarge() { return this.failure(this.x.qim_too_large()); }
  // The failure line with the message text.
  failureLine(text) { return fill(this.text(this.x.qim_failure_line()), text); }

  // The stripped copy, keeping what keep (a mask of keepBit values) adds
  // to the 8bpp sprites at normal zoom: {ok, line, pieces}, the pieces being
  // what was written, also after a failure (as mentro leaves it), and
  // those that onPiece did not take.
  strip(keep) {
    this.pieces = [];
    this.piece = null;
    const message = this.x.qim_strip(keep >>> 0);
    if (this.piece !== null) this.hand(this.piece.subarray(0, this.filled));
    this.piece = null;
    const result = message !== 0 ? this.failure(message) : {ok: true, line: ''};
    return {...result, pieces: this.pieces};
  }

  // The depth and zoom names, in the module's order, and the keep mask's bit
  // of each pair.
  depths() { return this.names((i) => this.x.qim_depth_name(i)); }
  zooms() { return this.names((i) => this.x.qim_zoom_name(i)); }
  keepBit(depth, zoom) { return this.x.qim_keep_bit(depth, zoom) >>> 0; }
  version() { return this.text(this.x.qim_version()); }

  // The module's request for length bytes of the file at offset, into its
  // memory at data: how many, or -1 when the file cannot be read. Asked of
  // the source in slices of at most kPiece bytes, so that a large request
  // never holds a second copy of the file.
  read(offset, data, length) {
    try {
      let done = 0;
      while (done < length) {
        const bytes = this.source.read(offset + done, Math.min(kPiece, length - done));
        // Taken after the read: memory may have grown meanwhile.
        new Uint8Array(this.x.memory.buffer, data + done, bytes.length).set(bytes);
        done += bytes.length;
        if (bytes.length === 0) break;  // the end of the file
      }
      return done;
    } catch {
      return -1;
    }
  }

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
        this.hand(this.piece);
        this.piece = null;
      }
    }
  }

  hand(piece) {
    if (this.onPiece !== null) {
      this.onPiece(piece);
    } else {
      this.pieces.push(piece);
    }
  }

  failure(message) { return {ok: false, line: this.failureLine(this.text(message))}; }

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

// A source over bytes that are at hand (a Uint8Array or a Buffer).
export function bytesSource(bytes) {
  return {size: bytes.length, read: (offset, length) => bytes.subarray(offset, offset + length)};
}
