// What the page and its workers say to each other, listed once for every
// side. The page runs each task on one file in a fresh task worker
// (task-worker.js), and lends it, for the task, a reader (reader-worker.js),
// which reads the file, and for an inspection a hasher (hasher-worker.js),
// which hashes what is read: workers the page keeps from task to task. The
// page passes on what the task worker and those beside it say to each
// other.
export const kTask = Object.freeze({
  inspect: 'inspect',  // the ID, the checksum, and the census of a strip
  strip: 'strip',      // the stripped copy under a keep mask
});

// From the page to a task worker: {module, file, size, task, keep}; then
// {room}, the buffer of a piece it sent, given back once the page has it.
// From a task worker to the page.
export const kMessage = Object.freeze({
  read: 'read',          // {read, size}: how far the file is read, never less than before
  lines: 'lines',        // {id, checksum}: korval's two lines, before the census
  version2: 'version2',  // the file is a version-2 file: a strip may be asked for at once
  piece: 'piece',        // {piece}: the next piece of a stripped copy, a Uint8Array moved
  done: 'done',          // {census, memory, hasher} or {stripped, memory} (its pieces sent before); or {failure}
  beside: 'beside',      // {to, message}: for the worker beside it named to; back: {from, message}
});

// The longest chunk of a stream of the file from the reader.
export const kChunk = 16 << 20;

// Between a task worker and the workers beside it.
export const kBeside = Object.freeze({
  file: 'file',      // to the reader: {file, size}, the file to read, which ends what it read before
  read: 'read',      // to the reader: {id, offset, length}; back: {id, bytes} or {id, failed}
  stream: 'stream',  // to the reader: {id, from, to}, ending any stream before; back, in order: {id, offset, bytes}, or {id, failed}
  took: 'took',      // to the reader: {id}, a chunk of the stream taken
  hash: 'hash',      // to the hasher: {begin}, {bytes} in order, then {end} (from the page, once, {module}); back: {checksum, memory} or {failed}
});
