// The task worker: runs the tools on one file, off the page's own thread,
// with a fresh instance of the module, in a fresh worker for each file and
// task, so that the memory of one large file is given back before the next
// is read. Beside it, started and passed messages by the page, the reader
// (reader-worker.js) reads the file, which this worker takes as the module's
// source (file-source.js); and for an inspection the hasher
// (hasher-worker.js) makes the checksum of the bytes it covers as they are
// read, while this worker puts the same bytes where the ID's walk reads
// them. No answer is given of a file that changed meanwhile.
import {fileSource} from './file-source.js';
import {kBeside, kMessage, kTask} from './protocol.js';
import {checksumWhileReading, kPiece, QimTools} from './qimtools.js';

// A worker beside this one, named name (the reader, or the hasher), which
// the page passes messages to and from: the messages it sends go to the
// handler set in hear. The page ends the task should that worker fail.
function beside(name) {
  return {postMessage: (message, transfer = []) => self.postMessage({kind: kMessage.beside, to: name, message}, transfer),
          hear: () => {}};
}
const besides = {reader: beside('reader'), hasher: beside('hasher')};

// The hasher beside this worker, as checksumWhileReading takes one: each
// piece moved to it, and its checksum line, or null should it fail to go
// on (broken then hears why). It tells the memory its instance holds.
function besideHasher(broken) {
  const {hasher} = besides;
  let line = null;
  const done = new Promise((resolve) => { line = resolve; });
  hasher.hear = ({checksum, failed, memory}) => {
    if (failed !== undefined) broken(`its hasher could not go on: ${failed}`);
    besideHasher.memory = memory;
    line(checksum ?? null);
  };
  hasher.postMessage({kind: kBeside.hash, begin: true});
  return {
    take: (bytes) => hasher.postMessage({kind: kBeside.hash, bytes}, [bytes.buffer]),
    done: () => {
      hasher.postMessage({kind: kBeside.hash, end: true});
      return done;
    },
  };
}

// The room of pieces of a copy that the page gave back, once it made them
// Blobs: the next pieces are made in it, which costs nothing, where fresh
// memory costs a page fault every 4 KiB.
const room = [];

// The page's first message is the task; every later one is from a worker
// beside this one, or a piece's room given back.
let started = false;
self.onmessage = ({data}) => {
  if (!started) {
    started = true;
    run(data);
  } else if (data.room) {
    room.push(new Uint8Array(data.room));
  } else {
    besides[data.from].hear(data.message);
  }
};
// A message that cannot be read here ends the task: the page ends this
// worker, and those beside it, once it hears that.
self.onmessageerror = () => {
  self.postMessage({kind: kMessage.done, failure: 'The page\'s worker stopped on this file (it was sent what it cannot read).'});
};

async function run({module, file, size, task, keep}) {
  // A hasher that cannot go on fails the task, whatever the module made of
  // it (a reader or hasher that fails outright the page sees itself).
  let stopped = null;
  const broken = (reason) => { stopped ??= reason; };
  const report = (read) => self.postMessage({kind: kMessage.read, read, size});
  let tools;
  try {
    tools = await QimTools.create(module, fileSource(file, size, besides.reader, report));
  } catch (error) {
    self.postMessage({kind: kMessage.done, failure: `The page could not start its tools (${error.message}).`});
    return;
  }
  // What the tools say of a file they cannot read, when the file changed
  // since it was chosen (verified, a promise of source.verify(), tells),
  // else answer (null stands for the answer to come); a hasher that broke
  // fails the task.
  const unlessChanged = async (answer, verified = tools.source.verify()) => {
    const same = await verified;
    if (stopped !== null) throw new Error(stopped);
    return same ? answer : tools.readFailed();
  };
  try {
    if (task === kTask.inspect) {
      // The checksum as the bytes it covers are read (the header and data
      // section of a version-2 file, all of any other); the ID from them,
      // while the hasher ends; then the census, which walks every head.
      const {checksum} = await checksumWhileReading(tools, besideHasher(broken));
      // What was read is read again while the hasher ends.
      const verified = tools.source.verify();
      const id = await tools.id();
      const line = await checksum;
      const unread = await unlessChanged(null, verified);
      self.postMessage({kind: kMessage.lines, id: unread ?? id, checksum: unread ?? line});
      if (unread === null && (await tools.isVersion2())) self.postMessage({kind: kMessage.version2});
      const census = unread ?? (await unlessChanged(await tools.census()));
      self.postMessage({kind: kMessage.done, census, memory: tools.memoryBytes(), hasher: besideHasher.memory});
    } else {
      // Each piece goes to the page as it is made, moved, not copied: the
      // page makes it a Blob, which takes as long as reading it again (in
      // Chromium, 1 GB/s), while the strip goes on here, and gives its room
      // back.
      tools.onPiece = (piece) => self.postMessage({kind: kMessage.piece, piece}, [piece.buffer]);
      tools.fresh = () => room.pop() ?? new Uint8Array(kPiece);
      const stripped = await unlessChanged(await tools.strip(keep));
      self.postMessage({kind: kMessage.done, stripped, memory: tools.memoryBytes()});
    }
  } catch (error) {
    self.postMessage({kind: kMessage.done, failure: stopped !== null ? `The page's worker stopped on this file (${stopped}).` :
                                                   `The tools stopped on this file (${error.message}).`});
  }
}
