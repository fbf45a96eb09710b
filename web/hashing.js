// Hashes, for a task worker, the bytes that its checksum covers as they are
// read, with an instance of the module of its own (its MD5 unit is the
// tools' one), on a thread of its own: the task worker meanwhile puts the
// same bytes where its walks read them, which costs as much again. The page
// starts this worker beside the task worker and passes their messages on;
// its own first message, for an inspection, is the module.
import {kBeside} from './protocol.js';
import {QimTools} from './qimtools.js';

// The most bytes hashed at a time, put first in the module's memory: in
// pieces this small the browser's faster code for the hash, made while the
// first pieces are hashed, serves from the next piece on.
const kPiece = 1 << 20;

let tools = null;
let at = 0;
let work = Promise.resolve();

async function handle({module, bytes, end}) {
  if (module) {
    tools = await QimTools.create(module, {size: kPiece, read: () => new Uint8Array(0)});
    at = tools.prepareInput(kPiece);
    // A little hashed while the first bytes are read, for that faster code
    // to be made; then the hash starts afresh.
    for (let i = 0; i < 16; ++i) tools.hash(at, 64 << 10);
    at = tools.prepareInput(kPiece);
  } else if (bytes) {
    for (let done = 0; done < bytes.length; done += kPiece) {
      const piece = bytes.subarray(done, done + kPiece);
      tools.putInput(at, 0, piece);
      tools.hash(at, piece.length);
    }
  } else if (end) {
    self.postMessage({kind: kBeside.hash, checksum: tools.endHash()});
  }
}

// In the order they came. A hash that cannot go on (no memory for the
// module) says so once, and takes nothing more.
let failed = false;
self.onmessage = ({data}) => {
  work = work.then(() => (failed ? undefined : handle(data))).catch((error) => {
    failed = true;
    self.postMessage({kind: kBeside.hash, failed: error.message || String(error)});
  });
};
