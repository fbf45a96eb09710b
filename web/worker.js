// Runs the tools on one file, off the page's own thread: a fresh worker
// (and a fresh module) for each file and task, so that the memory of one
// large file is given back before the next is read.
import {QimTools} from './qimtools.js';

// The file is read in slices: at once it could not be read past 2 GiB,
// and a slice at a time lets the page show how far it is.
const kSlice = 16 << 20;

self.onmessage = async ({data: {module, file, task, keep}}) => {
  const tools = await QimTools.create(module);
  if (!tools.reserve(file.size)) {
    self.postMessage({done: true, failure: 'Not enough memory for this file'});
    return;
  }
  for (let offset = 0; offset < file.size; offset += kSlice) {
    const slice = file.slice(offset, Math.min(file.size, offset + kSlice));
    tools.put(offset, new Uint8Array(await slice.arrayBuffer()));
    self.postMessage({read: Math.min(file.size, offset + kSlice), size: file.size});
  }
  if (task === 'inspect') {
    self.postMessage({done: true, id: tools.id(), checksum: tools.checksum()});
  } else {
    const stripped = tools.strip(keep);
    self.postMessage({done: true, stripped}, stripped.pieces.map((piece) => piece.buffer));
  }
};
