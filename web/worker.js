// Runs the tools on one file, off the page's own thread: a fresh worker
// (and a fresh instance of the module) for each file and task, so that the
// memory of one large file is given back before the next is read. The
// module reads the file itself, a part at a time, as it needs it: in a
// worker a file can be read synchronously, and a slice at a time it is read
// no further than the answer needs.
import {QimTools} from './qimtools.js';

// The module's window asks for 1 MiB at a time, and each read of the
// browser's costs: once the module reads on from within a window's read,
// the file is read from the browser this much at a time. Any other read
// (the header, the first window, a sprite's head past a large sprite) is
// read as asked, so that an answer that needs only the file's start, or
// skips a large sprite, does not read on.
const kReadAhead = 16 << 20;
const kWindowRead = 1 << 20;

// The bytes of the file that was chosen, size bytes long, from offset on,
// read as the module asks, ahead of it; the page hears how far the reading
// is. A file changed since it was chosen cannot be read, and one removed or
// cut reads short: either way the module is told that the file cannot be
// read.
function fileSource(file, size) {
  const reader = new FileReaderSync();
  let held = new Uint8Array(0);
  let heldFrom = 0;
  return {
    size,
    read(offset, length) {
      const end = Math.min(size, offset + length);
      if (offset < heldFrom || end > heldFrom + held.length) {
        const onward = held.length >= kWindowRead && offset >= heldFrom && offset <= heldFrom + held.length;
        const ahead = onward ? Math.max(length, kReadAhead) : length;
        const until = Math.min(size, offset + ahead);
        held = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, until)));
        heldFrom = offset;
        if (held.length !== until - offset) throw new Error('the file is shorter than it was');
        self.postMessage({read: until, size});
      }
      return held.subarray(offset - heldFrom, end - heldFrom);
    },
  };
}

self.onmessage = async ({data: {module, file, size, task, keep, stream}}) => {
  let tools;
  try {
    tools = await QimTools.create(module, fileSource(file, size));
  } catch (error) {
    self.postMessage({done: true, failure: `The page could not start its tools (${error.message}).`});
    return;
  }
  try {
    if (task === 'inspect') {
      // The ID and checksum need no more than the header and data section
      // of a version-2 file, the census its every head: they go first.
      self.postMessage({lines: true, id: tools.id(), checksum: tools.checksum()});
      const census = tools.census();
      self.postMessage({done: true, census, memory: tools.x.memory.buffer.byteLength});
    } else {
      // Streamed: each full piece goes to the page as soon as it is made.
      if (stream) tools.onPiece = (piece) => self.postMessage({piece}, [piece.buffer]);
      const stripped = tools.strip(keep);
      self.postMessage({done: true, stripped, memory: tools.x.memory.buffer.byteLength},
                       stripped.pieces.map((piece) => piece.buffer));
    }
  } catch (error) {
    self.postMessage({done: true, failure: `The tools stopped on this file (${error.message}).`});
  }
};
