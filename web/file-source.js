// The chosen file as a source for the module (instance.js), in the task
// worker: the consumer half of reading, whose other half is the reader
// (reader-worker.js), a worker of its own that the page starts beside the
// task worker. A part the module asks for on its own (a header, the head
// after a large entry) is asked of the reader as it is asked; once the
// module's reads follow one another, the rest of the file comes in a
// stream of chunks, ahead of them. Where the browser lets no module wait
// for a read, the parts are read here, synchronously, as a worker may, in
// blocks ahead of the module's reads once they follow one another.
//
// A file changed since it was chosen must give no answer. Chromium refuses
// to read it, and one removed or cut reads short; but Firefox reads on,
// whatever the file holds by then. So the source keeps a few small samples
// of what it read, spread over the file, and reads them again once the
// answer is made (verify): an answer stands only when every sample is as it
// was. A change that touches no sample and keeps the size goes unseen where
// the browser reads a changed file.
import {kBeside, kChunk} from './protocol.js';

// The samples: the first kSample bytes at every kSamples-th of the file (and
// at least every MiB), and at its end, as far as they were read.
const kSample = 256;
const kSamples = 16;

// A source of file, size bytes long as it was chosen, read through reader
// ({postMessage, hear}, the channel to the reader); report(end) hears how
// far the reading has come, never less than before.
export function fileSource(file, size, reader, report) {
  let furthest = 0;
  const reached = (end) => {
    if (end > furthest) report((furthest = end));
  };
  const samples = new Samples(size);
  const asked = new Map();  // parts asked for, by their number
  // Parts and streams are numbered from where no other source of the
  // reader's numbered: what an earlier task asked for comes to no one.
  const base = Math.floor(Math.random() * 2 ** 40);
  let parts = base;
  // The stream under way: {id, from, to, chunks (by where they start, in
  // order), waiting (reads that wait for chunks), take, done}; and where the
  // last read ended.
  let stream = null;
  let streams = base;
  let last = -1;
  const fail = (reason) => {
    for (const {reject} of asked.values()) reject(new Error(reason));
    asked.clear();
    if (stream !== null) {
      for (const {reject} of stream.waiting) reject(new Error(reason));
      stream.waiting = [];
      stream.done?.reject(new Error(reason));
    }
  };
  const startStream = (from, to, take = null) => {
    stream = {id: ++streams, from, to, chunks: new Map(), waiting: [], take, done: null};
    reader.postMessage({kind: kBeside.stream, id: stream.id, from, to});
  };
  const took = () => reader.postMessage({kind: kBeside.took, id: stream.id});
  // The bytes of [offset, end) from the chunks that came, or null. Chunks
  // before offset are let go.
  const fromStream = (offset, end) => {
    if (stream === null || stream.take !== null || offset < stream.from || end > stream.to) return null;
    for (const [start, bytes] of stream.chunks) {
      if (start + bytes.length <= offset) {
        stream.chunks.delete(start);
        took();
      }
    }
    const pieces = [];
    let covered = offset;
    for (const [start, bytes] of stream.chunks) {  // in the order they start
      if (start > covered) break;
      if (start + bytes.length > covered) {
        pieces.push([start, bytes]);
        covered = start + bytes.length;
      }
      if (covered >= end) break;
    }
    if (covered < end) return null;
    if (pieces.length === 1) return pieces[0][1].subarray(offset - pieces[0][0], end - pieces[0][0]);
    const bytes = new Uint8Array(end - offset);
    for (const [start, chunk] of pieces) {
      const from = Math.max(offset, start);
      bytes.set(chunk.subarray(from - start, Math.min(end, start + chunk.length) - start), from - offset);
    }
    return bytes;
  };
  // A part read: its samples kept, and how far the reading is told.
  const arrived = (bytes, offset) => {
    samples.keep(bytes, offset);
    reached(offset + bytes.length);
    return bytes;
  };
  reader.hear = (data) => {
    if (data.kind === kBeside.read) {
      // One that failed meanwhile, or another source's, waits no more.
      const waiting = asked.get(data.id);
      if (waiting === undefined) return;
      asked.delete(data.id);
      if (data.failed) waiting.reject(new Error('unreadable'));
      else waiting.resolve(data.bytes);
      return;
    }
    if (stream === null || data.id !== stream.id) return;  // of a stream that ended
    if (data.failed) {
      fail('unreadable');
      return;
    }
    const end = data.offset + data.bytes.length;
    arrived(data.bytes, data.offset);
    if (stream.take !== null) {
      stream.take(data.bytes, data.offset);  // which may hand the bytes on
      took();
      if (end >= stream.to) stream.done.resolve();
      return;
    }
    stream.chunks.set(data.offset, data.bytes);
    stream.waiting = stream.waiting.filter(({offset, end, resolve}) => {
      const bytes = fromStream(offset, end);
      if (bytes !== null) resolve(bytes);
      return bytes === null;
    });
  };
  reader.postMessage({kind: kBeside.file, file, size});
  const sync = typeof FileReaderSync === 'function' ? new FileReaderSync() : null;
  // The bytes of [offset, end), asked of the reader; a promise.
  const ask = (offset, end) => {
    const id = parts++;
    reader.postMessage({kind: kBeside.read, id, offset, length: end - offset});
    return new Promise((resolve, reject) => asked.set(id, {resolve, reject}));
  };
  // The bytes of [offset, end), read here; they throw when they are fewer.
  const readHere = (offset, end) => {
    const bytes = new Uint8Array(sync.readAsArrayBuffer(file.slice(offset, end)));
    if (bytes.length !== end - offset) throw new Error('the file is shorter than it was');
    return bytes;
  };
  // Read here, the module's reads that follow one another are served from a
  // block of kChunk bytes read ahead of them: a read a window costs what a
  // read costs, 4 times as long for 1 MiB as for 16 MiB a byte in WebKit.
  let block = {offset: 0, bytes: new Uint8Array(0)};
  const readAhead = (offset, end, onward) => {
    const inBlock = offset >= block.offset && end <= block.offset + block.bytes.length;
    if (!inBlock) {
      const until = onward ? Math.max(end, Math.min(size, offset + kChunk)) : end;
      block = {offset, bytes: arrived(readHere(offset, until), offset)};
    }
    return block.bytes.subarray(offset - block.offset, end - block.offset);
  };
  return {
    size,
    async: typeof WebAssembly.Suspending === 'function',
    // The bytes of [offset, offset + length): at once where they came, else
    // as a promise.
    read(offset, length) {
      const end = Math.min(size, offset + length);
      const onward = offset === last;
      last = end;
      if (!this.async) return readAhead(offset, end, onward);
      const came = fromStream(offset, end);
      if (came !== null) return came;
      if (onward) {
        if (stream === null || stream.take !== null || offset < stream.from || offset >= stream.to) {
          startStream(offset, size);
        }
        return new Promise((resolve, reject) => stream.waiting.push({offset, end, resolve, reject}));
      }
      return ask(offset, end).then((bytes) => arrived(bytes, offset));
    },
    // Every piece of [from, to), in order, to take(bytes, offset).
    stream(from, to, take) {
      if (from >= to) return Promise.resolve();
      return new Promise((resolve, reject) => {
        startStream(from, to, take);
        stream.done = {resolve, reject};
      });
    },
    // True when the file still holds what was read of it: every sample
    // read again, and found as it was.
    async verify() {
      if (samples.changed) return false;
      try {
        const again = await Promise.all(samples.ranges().map(([offset, end]) =>
          (this.async ? ask(offset, end) : Promise.resolve(readHere(offset, end)))));
        return samples.ranges().every(([offset, end], i) => again[i].length === end - offset &&
                                                            samples.same(offset, again[i]));
      } catch {
        return false;
      }
    },
  };
}

// Samples of what was read of a file of size bytes, by where they start.
class Samples {
  constructor(size) {
    this.size = size;
    this.every = Math.max(1 << 20, Math.ceil(size / kSamples));
    this.kept = new Map();
    this.changed = false;  // a sample read twice, found to differ
  }

  // Where the samples start that a part [offset, offset + length) holds
  // the start of.
  * starts(offset, length) {
    for (let at = Math.ceil(offset / this.every) * this.every; at < offset + length; at += this.every) yield at;
    const last = Math.max(0, this.size - kSample);
    if (last % this.every !== 0 && last >= offset && last < offset + length) yield last;
  }

  keep(bytes, offset) {
    for (const at of this.starts(offset, bytes.length)) {
      const piece = bytes.subarray(at - offset, Math.min(bytes.length, at - offset + kSample));
      const had = this.kept.get(at);
      if (had === undefined) {
        this.kept.set(at, piece.slice());
      } else if (!this.same(at, piece.subarray(0, Math.min(piece.length, had.length)))) {
        this.changed = true;
      }
    }
  }

  // The ranges to read again: each sample's.
  ranges() { return Array.from(this.kept, ([at, bytes]) => [at, at + bytes.length]); }

  same(at, bytes) {
    const had = this.kept.get(at);
    return bytes.length <= had.length && bytes.every((byte, i) => byte === had[i]);
  }
}
