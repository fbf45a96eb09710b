// What the page and its workers say to each other, listed once for every
// side: the tasks that a task worker (worker.js) runs on one file, the
// kinds of message it answers the page with, and what it says to the two
// workers the page starts beside it, the one that reads the file
// (reading.js) and the one that hashes what is read (hashing.js), through
// the page, which passes each message on.
export const kTask = Object.freeze({
  inspect: 'inspect',  // the ID, the checksum, and the census of a strip
  strip: 'strip',      // the stripped copy under a keep mask
});

// From a task worker to the page.
export const kMessage = Object.freeze({
  read: 'read',          // {read, size}: how far the file is read, never less than before
  lines: 'lines',        // {id, checksum}: korval's two lines, before the census
  version2: 'version2',  // the file is a version-2 file: a strip may be asked for at once
  piece: 'piece',        // {piece}: the next piece of a stripped copy
  done: 'done',          // {census} or {stripped}, with {memory}; or {failure}
  beside: 'beside',      // {to, message}: for the worker beside it named to; back: {from, message}
});

// The longest chunk of a stream of the file from the reader.
export const kChunk = 16 << 20;

// Between a task worker and the workers beside it.
export const kBeside = Object.freeze({
  file: 'file',      // to the reader: {file, size}, the file to read
  read: 'read',      // to the reader: {id, offset, length}; back: {id, bytes} or {id, failed}
  stream: 'stream',  // to the reader: {id, from, to}, ending any stream before; back, in order: {id, offset, bytes}, or {id, failed}
  took: 'took',      // to the reader: {id}, a chunk of the stream taken
  hash: 'hash',      // to the hasher: {bytes} in order, then {end} (the page's {module} first); back: {checksum} or {failed}
});
