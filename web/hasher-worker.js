// The hasher: makes, for a task worker, the checksum of the bytes it
// covers as they are read, with an instance of the module of its own (its
// MD5 unit is the tools' one), on a thread of its own, while the task
// worker puts the same bytes where its walks read them. The page starts it
// once, with the module, and lends it to one inspection at a time, passing
// its messages to and from the task worker.
import {kBeside} from './protocol.js';
import {QimTools} from './qimtools.js';

// The most bytes hashed at a time, put first in the module's memory: in
// pieces this small the browser's faster code for the hash, made while the
// first pieces are hashed, serves from the next piece on.
const kPiece = 1 << 20;

let tools = null;
let at = 0;
let base = 0;  // the instance's memory before its piece's pages
let work = Promise.resolve();
// A hash that could not go on (no memory for the module) says so once, and
// takes nothing more until the next begins.
let failed = false;

async function handle({module, begin, bytes, end}) {
  if (module) {
    // One piece's pages, for every hash; a little hashed meanwhile, for that
    // faster code to be made before the first bytes come.
    // An input of one piece declared, which its pages are for; never read.
    tools = await QimTools.create(module, {size: kPiece, read: () => new Uint8Array(0)});
    base = tools.memoryBytes();
    at = tools.prepareInput(kPiece);
    if (at === 0) throw new Error('no memory for the hasher');
    for (let i = 0; i < 16; ++i) tools.hash(at, 64 << 10);
  } else if (begin) {
    tools.beginHash();
  } else if (bytes) {
    for (let done = 0; done < bytes.length; done += kPiece) {
      const piece = bytes.subarray(done, done + kPiece);
      tools.putInput(at, 0, piece);
      tools.hash(at, piece.length);
    }
  } else if (end) {
    self.postMessage({kind: kBeside.hash, checksum: tools.endHash(),
                      memory: {piece: kPiece, base, now: tools.memoryBytes()}});
  }
}

// In the order they came.
self.onmessage = ({data}) => {
  if (data.begin) failed = false;
  work = work.then(() => (failed ? undefined : handle(data))).catch((error) => {
    failed = true;
    self.postMessage({kind: kBeside.hash, failed: error.message || String(error)});
  });
};
