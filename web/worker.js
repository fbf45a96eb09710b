// Runs the tools on one file, off the page's own thread: a fresh worker
// (and a fresh instance of the module) for each file and task, so that the
// memory of one large file is given back before the next is read. The
// module reads the file itself, a part at a time, as it needs it: in a
// worker a file can be read synchronously, and a slice at a time it is read
// no further than the answer needs.
import {QimTools} from './qimtools.js';

// The file's bytes from offset on, read as the module asks; the page hears
// how far the reading is.
function fileSource(file) {
  const reader = new FileReaderSync();
  return {
    size: file.size,
    read(offset, length) {
      const end = Math.min(file.size, offset + length);
      const bytes = new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, end)));
      self.postMessage({read: end, size: file.size});
      return bytes;
    },
  };
}

self.onmessage = async ({data: {module, file, task, keep}}) => {
  let tools;
  try {
    tools = await QimTools.create(module, fileSource(file));
  } catch (error) {
    self.postMessage({done: true, failure: `The page could not start its tools (${error.message}).`});
    return;
  }
  try {
    if (task === 'inspect') {
      const id = tools.id();
      const checksum = tools.checksum();
      self.postMessage({done: true, id, checksum, census: tools.census()});
    } else {
      const stripped = tools.strip(keep);
      self.postMessage({done: true, stripped}, stripped.pieces.map((piece) => piece.buffer));
    }
  } catch (error) {
    self.postMessage({done: true, failure: `The tools stopped on this file (${error.message}).`});
  }
};
