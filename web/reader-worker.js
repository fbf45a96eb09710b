// The reader: reads the file that a task worker works on, for it, on a
// thread of its own: a browser reads a file fastest with several reads in
// flight (one at a time, or one stream, gives half of that; measured by
// bench/web.mjs), and a thread that hashes or walks what it got would hold
// the reads up. The task worker's source (file-source.js) asks for one
// part, or for a stream of the file from an offset on, which this sends in
// chunks, in order, until it asks for another. The page keeps it from task
// to task and passes its messages on, each way.
import {kBeside, kChunk} from './protocol.js';

// A stream goes out in chunks of kChunk bytes (the first of kFirstChunk,
// each then as long as all before it until they reach kChunk), as many
// read at a time as make kInFlight chunks of kChunk bytes, and no more than
// kAhead of them sent and not yet taken (the task worker says when it took
// one).
const kFirstChunk = 1 << 20;
const kInFlight = 4;
const kAhead = 4;

let file = null;
let size = 0;
// The stream under way, which a later one ends: {id, from, next, to, reads,
// inFlight (their bytes), sent, taken, delivering}.
let current = null;

// The bytes of [from, to) of the file. A file changed since it was chosen
// cannot be read, and one removed or cut reads short: either way it throws.
async function slice(from, to) {
  const bytes = new Uint8Array(await file.slice(from, to).arrayBuffer());
  if (bytes.length !== to - from) throw new Error('the file is shorter than it was');
  return bytes;
}

// Starts the stream's next reads, as many as it has room for, and sends
// what they read, in order.
function pump(stream) {
  for (;;) {
    // The first chunks small, doubling, so that the first bytes come soon;
    // as many bytes in flight as kInFlight chunks of kChunk, so that the
    // small ones do not hold back the large.
    const at = stream.next;
    const length = Math.min(kChunk, Math.max(kFirstChunk, at - stream.from));
    if (at >= stream.to || stream.inFlight + length > kInFlight * kChunk ||
        stream.sent - stream.taken + stream.reads.length >= kInFlight + kAhead) {
      break;
    }
    stream.next = Math.min(stream.to, at + length);
    const end = stream.next;
    stream.inFlight += end - at;
    const read = slice(at, end).then((bytes) => {
      stream.inFlight -= end - at;
      return [bytes, at];
    });
    read.catch(() => {});
    stream.reads.push(read);
  }
  if (!stream.delivering) deliver(stream);
}

async function deliver(stream) {
  stream.delivering = true;
  while (stream.reads.length > 0 && stream === current) {
    let bytes;
    let offset;
    try {
      [bytes, offset] = await stream.reads.shift();
    } catch {
      if (stream === current) self.postMessage({kind: kBeside.stream, id: stream.id, failed: true});
      return;
    }
    if (stream !== current) return;
    ++stream.sent;
    self.postMessage({kind: kBeside.stream, id: stream.id, offset, bytes}, [bytes.buffer]);
    pump(stream);
  }
  stream.delivering = false;
}

self.onmessage = async ({data}) => {
  if (data.kind === kBeside.file) {
    ({file, size} = data);
    current = null;
  } else if (data.kind === kBeside.read) {
    try {
      const bytes = await slice(data.offset, Math.min(size, data.offset + data.length));
      self.postMessage({kind: kBeside.read, id: data.id, bytes}, [bytes.buffer]);
    } catch {
      self.postMessage({kind: kBeside.read, id: data.id, failed: true});
    }
  } else if (data.kind === kBeside.stream) {
    current = {id: data.id, from: data.from, next: data.from, to: Math.min(size, data.to), reads: [], inFlight: 0,
               sent: 0, taken: 0, delivering: false};
    pump(current);
  } else if (data.kind === kBeside.took && current?.id === data.id) {
    ++current.taken;
    pump(current);
  }
};
