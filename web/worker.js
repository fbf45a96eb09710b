// Runs the tools on one file, off the page's own thread: a fresh worker
// (and a fresh instance of the module) for each file and task, so that the
// memory of one large file is given back before the next is read. Beside it
// a reader (reading.js) reads the file, on a thread of its own (the page
// starts both, and passes on what they say to each other); the module
// asks for the parts it needs and waits for them where the browser lets it
// (WebAssembly's promise integration), elsewhere it reads them here,
// synchronously, as a worker may. An inspection's checksum is made as the
// bytes it covers are read, by a hasher (hashing.js) beside it, while this
// worker puts the same bytes where the ID's walk reads them.
import {kBeside, kMessage, kTask} from './protocol.js';
import {QimTools} from './qimtools.js';

// A worker beside this one, named name (the reader, or the hasher), which
// the page started with it and passes messages to and from: the messages
// it sends go to the handler set in hear. The page ends the task should
// that worker fail.
function beside(name) {
  return {postMessage: (message, transfer = []) => self.postMessage({kind: kMessage.beside, to: name, message}, transfer),
          hear: () => {}};
}
const reader = beside('reader');
const hasher = beside('hasher');
const besides = {reader, hasher};

// The file that was chosen, size bytes long, as a source for the module,
// read by the reader beside this worker: a part the module asks for on its
// own (a header, the head after a large entry) as it is asked, and, once
// the module's reads follow one another, the rest of the file in a stream
// of chunks that come ahead of it. report(end) hears how far the reading
// is. A file changed since it was chosen cannot be read, and one removed or
// cut reads short: either way the module is told that it cannot be read.
function fileSource(file, size, report) {
  let furthest = 0;
  const reached = (end) => {
    if (end > furthest) report((furthest = end));
  };
  const asked = new Map();  // parts asked for, by their number
  let parts = 0;
  // The stream under way: {id, from, to, chunks (by where they start, in
  // order), waiting (reads that wait for chunks), take, done}; and where the
  // last read ended.
  let stream = null;
  let streams = 0;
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
  reader.hear = (data) => {
    if (data.kind === kBeside.read) {
      const {resolve, reject} = asked.get(data.id);
      asked.delete(data.id);
      if (data.failed) reject(new Error('unreadable'));
      else resolve(data.bytes);
      return;
    }
    if (stream === null || data.id !== stream.id) return;  // of a stream that ended
    if (data.failed) {
      fail('unreadable');
      return;
    }
    const end = data.offset + data.bytes.length;
    reached(end);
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
  return {
    size,
    async: typeof WebAssembly.Suspending === 'function',
    // The bytes of [offset, offset + length): at once where they came, else
    // as a promise.
    read(offset, length) {
      const end = Math.min(size, offset + length);
      if (!this.async) {
        const bytes = new Uint8Array(sync.readAsArrayBuffer(file.slice(offset, end)));
        if (bytes.length !== end - offset) throw new Error('the file is shorter than it was');
        reached(end);
        return bytes;
      }
      const onward = offset === last;
      last = end;
      const came = fromStream(offset, end);
      if (came !== null) return came;
      if (onward) {
        if (stream === null || stream.take !== null || offset < stream.from || offset >= stream.to) {
          startStream(offset, size);
        }
        return new Promise((resolve, reject) => stream.waiting.push({offset, end, resolve, reject}));
      }
      const id = parts++;
      reader.postMessage({kind: kBeside.read, id, offset, length: end - offset});
      return new Promise((resolve, reject) => asked.set(id, {resolve, reject}));
    },
    // Every piece of [from, to), in order, to take(bytes, offset).
    stream(from, to, take) {
      if (from >= to) return Promise.resolve();
      return new Promise((resolve, reject) => {
        startStream(from, to, take);
        stream.done = {resolve, reject};
      });
    },
  };
}

// The checksum as the bytes it covers are read: each piece put in the
// module's pages for the walks after it, and handed to the hasher beside
// this worker, which has the module already. Resolves, once the bytes are
// read and put, to {checksum}, a promise of the checksum line.
async function checksumWhileReading(tools, broken) {
  const counted = await tools.checksummedCount();
  if (!counted.ok) return {checksum: Promise.resolve(counted)};
  const at = tools.prepareInput(counted.count);
  if (at === 0) return {checksum: Promise.resolve(tools.noMemory())};
  let hashed = null;
  const checksum = new Promise((resolve) => { hashed = resolve; });
  hasher.hear = ({checksum: line, failed}) => {
    if (failed !== undefined) broken(`its hasher could not go on: ${failed}`);
    hashed(line ?? null);
  };
  try {
    await tools.source.stream(0, counted.count, (bytes, offset) => {
      tools.putInput(at, offset, bytes);
      hasher.postMessage({bytes}, [bytes.buffer]);
    });
  } catch {
    return {checksum: Promise.resolve(tools.readFailed())};
  }
  hasher.postMessage({end: true});
  return {checksum: checksum.then((line) => line ?? tools.readFailed())};
}

// The page's first message is the task; every later one is from a worker
// beside this one.
let started = false;
self.onmessage = ({data}) => {
  if (started) {
    besides[data.from].hear(data.message);
  } else {
    started = true;
    run(data);
  }
};
// A message that cannot be read here ends the task: the page ends this
// worker, and those beside it, once it hears that.
self.onmessageerror = () => {
  self.postMessage({kind: kMessage.done, failure: 'The page\'s worker stopped on this file (it was sent what it cannot read).'});
};

async function run({module, file, size, task, keep, stream}) {
  // A hasher that cannot go on fails the task, whatever the module made of
  // it (a reader or hasher that fails outright the page sees itself). The
  // page ends this worker and those beside it once the task is done.
  let stopped = null;
  const broken = (reason) => { stopped ??= reason; };
  const report = (read) => self.postMessage({kind: kMessage.read, read, size});
  const failure = (reason) => `The page's worker stopped on this file (${reason}).`;
  let tools;
  try {
    tools = await QimTools.create(module, fileSource(file, size, report, broken));
  } catch (error) {
    self.postMessage({kind: kMessage.done, failure: `The page could not start its tools (${error.message}).`});
    return;
  }
  try {
    if (task === kTask.inspect) {
      // The checksum as the bytes it covers are read (the header and data
      // section of a version-2 file, all of any other), then the ID from
      // them; then the census, which walks every head.
      const {checksum} = await checksumWhileReading(tools, broken);
      // The ID's walk reads the pages just filled, while the hasher ends.
      const id = await tools.id();
      const line = await checksum;
      if (stopped !== null) throw new Error(stopped);
      self.postMessage({kind: kMessage.lines, id, checksum: line});
      if (await tools.isVersion2()) self.postMessage({kind: kMessage.version2});
      const census = await tools.census();
      if (stopped !== null) throw new Error(stopped);
      self.postMessage({kind: kMessage.done, census, memory: tools.memoryBytes()});
    } else {
      // The pieces as Blobs, which the page puts together and saves without
      // copying them again; streamed, each goes to the page as it is made.
      tools.keep = (bytes) => new Blob([bytes]);
      if (stream) tools.onPiece = (piece) => self.postMessage({kind: kMessage.piece, piece});
      const stripped = await tools.strip(keep);
      if (stopped !== null) throw new Error(stopped);
      self.postMessage({kind: kMessage.done, stripped, memory: tools.memoryBytes()});
    }
  } catch (error) {
    self.postMessage({kind: kMessage.done, failure: stopped !== null ? failure(stopped) :
                                                   `The tools stopped on this file (${error.message}).`});
  }
}
