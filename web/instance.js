// An instance of the module, wired to what it imports: the bytes of its
// one file, read from a source on request, and the bytes of a stripped
// copy, taken as the module writes them. QimTools (qimtools.js) makes the
// page's calls of it; nothing else needs what is here.
//
// A source is {size, read(offset, length)}: read gives the bytes there as a
// Uint8Array (fewer only at the end), or throws when the file cannot be
// read. Where the browser lets the module wait for a read (WebAssembly's
// promise integration), read may return a promise, and a source that says
// so (async: true) is read without blocking.

// The exports that may read the file, and so wait for it.
const kReading = ['qim_id', 'qim_checksum', 'qim_checksummed_count', 'qim_version2', 'qim_census',
                  'qim_strip'];
// The most bytes asked of a source at once, so that a large request never
// holds a second copy of the file.
const kSlice = 16 << 20;

// A fresh instance of module (compiled, or its bytes) reading source (or
// none): {exports, calls, memory()}. Each of calls is an export of
// kReading as a function that resolves to its result once the reads it
// waits for are done. take(bytes) gets each part the module writes, a view
// of its memory that the module overwrites after it.
export async function instantiate(module, source, take) {
  let exports = null;
  const waits = source !== null && source.async === true && typeof WebAssembly.Suspending === 'function';
  const put = (data, done, bytes) => {
    // Viewed after the read: memory may have grown meanwhile.
    new Uint8Array(exports.memory.buffer, data + done, bytes.length).set(bytes);
    return done + bytes.length;
  };
  // length bytes of the file at offset into memory at data, done of them
  // there already: how many, or -1 when the file cannot be read. It goes on
  // once a promise of the source's is kept, and answers at once where the
  // source has the bytes at hand, so that the module need not wait.
  const readInto = (offset, data, length, done) => {
    try {
      while (done < length) {
        const bytes = source.read(offset + done, Math.min(kSlice, length - done));
        if (bytes instanceof Promise) {
          return bytes.then((got) => (got.length === 0 ? done : readInto(offset, data, length, put(data, done, got))),
                            () => -1);
        }
        if (bytes.length === 0) break;  // the end of the file
        done = put(data, done, bytes);
      }
      return done;
    } catch {
      return -1;
    }
  };
  const read = (offset, data, length) => readInto(offset >>> 0, data >>> 0, length >>> 0, 0);
  const imports = {
    qim: {
      output: (data, length) => take(new Uint8Array(exports.memory.buffer, data >>> 0, length >>> 0)),
      read: waits ? new WebAssembly.Suspending(read) : read,
    },
  };
  const made = await WebAssembly.instantiate(module, imports);
  exports = (made.instance || made).exports;
  exports._initialize();
  if (source !== null) exports.qim_open(source.size);
  const calls = {};
  for (const name of kReading) {
    calls[name] = waits ? WebAssembly.promising(exports[name]) : async (...args) => exports[name](...args);
  }
  return {exports, calls, memory: () => exports.memory.buffer.byteLength};
}
