// Runs the tools' tasks on the chosen files, and answers each with what its
// task worker said, whatever happens to it. Each task has a fresh task
// worker (task-worker.js), so that the memory of one large file is given
// back before the next is read; the workers beside it, the reader
// (reader-worker.js) and, for an inspection, the hasher (hasher-worker.js),
// hold nothing of a file once its task is done, and serve one task after
// another. The module is compiled once, here, and handed to each.
import {kMessage, kTask} from './protocol.js';

export {kTask};

// The module, compiled; the page's own instance of it gives the tools'
// words, lines, limits and rules, and the sizes of stripped copies.
export const compiled = fetch('qimtools.wasm')
                            .then((response) => {
                              if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
                              return response.arrayBuffer();
                            })
                            .then((bytes) => WebAssembly.compile(bytes));

// A worker that remembers why it failed to load, for the task that takes
// it. The workers are started here, by the page, and pass their messages
// through it: in Firefox a worker that starts workers itself may now and
// then never run, and a channel between two workers copies what it carries
// through another process, at half the speed.
function startWorker(script) {
  const worker = new Worker(new URL(script, import.meta.url), {type: 'module'});
  worker.failed = null;
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failed = event.message || 'no reason given';
  };
  return worker;
}

// The workers at hand. A worker takes some 50 ms to load its code, so the
// next task worker is started while the page waits; readers and hashers
// come back when a task ends as it should, and one that a task saw fail is
// let go.
let spareTask = null;
const idle = {reader: [], hasher: []};
function takeTaskWorker() {
  const worker = spareTask || startWorker('task-worker.js');
  spareTask = startWorker('task-worker.js');
  return worker;
}
function take(role, module) {
  if (idle[role].length > 0) return idle[role].pop();
  const worker = startWorker(`${role}-worker.js`);
  if (role === 'hasher') worker.postMessage({module});
  return worker;
}
function giveBack(role, worker) {
  worker.onmessage = null;
  worker.onmessageerror = null;
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failed = event.message || 'no reason given';
  };
  if (worker.failed === null) idle[role].push(worker);
  else worker.terminate();
}

// Runs task (kTask) on file, of size bytes as it was chosen, and resolves
// to the worker's last answer ({census}, {stripped} or {failure}, with
// {memory}, and the roles of the workers beside it, {besides}), whatever
// happens: onRead(read, size) while it reads, never
// going back; onLines({id, checksum}) for the ID and checksum of an
// inspection, before its census; onVersion2() once an inspected file is
// known to be container version 2; onPiece(piece) for each piece of a
// stripped copy, a Blob, as it is made, when given (else the pieces come
// with the answer).
export function runTask(file, size, task, {keep = 0, onRead = () => {}, onLines = () => {},
                                           onVersion2 = () => {}, onPiece = null} = {}) {
  return compiled.then((module) => new Promise((resolve) => {
    const worker = takeTaskWorker();
    const pieces = [];  // of a copy, as Blobs, where no onPiece takes them
    const besides = {reader: take('reader', module)};
    if (task === kTask.inspect) besides.hasher = take('hasher', module);
    const end = (answer, well) => {
      worker.terminate();
      for (const [role, each] of Object.entries(besides)) {
        if (well) giveBack(role, each);
        else each.terminate();
      }
      resolve({...answer, besides: Object.keys(besides)});
    };
    const stopped = (reason) => end({failure: `The page's worker stopped on this file (${reason}).`}, false);
    const handlers = {
      [kMessage.read]: ({read}) => onRead(read, size),
      [kMessage.lines]: onLines,
      [kMessage.version2]: onVersion2,
      [kMessage.piece]: ({piece}) => {
        const blob = new Blob([piece]);
        worker.postMessage({room: piece.buffer}, [piece.buffer]);
        if (onPiece !== null) onPiece(blob);
        else pieces.push(blob);
      },
      [kMessage.done]: (answer) => {
        if (answer.stripped) answer.stripped.pieces = pieces;
        end(answer, answer.failure === undefined);
      },
    };
    worker.onmessage = ({data}) => handlers[data.kind](data);
    for (const each of [worker, ...Object.values(besides)]) {
      each.onerror = (event) => {
        event.preventDefault();
        each.failed = event.message || 'no reason given';
        stopped(each.failed);
      };
    }
    worker.onmessageerror = () => end({failure: 'The page\'s worker sent what the page cannot read.'}, false);
    const failed = [worker, ...Object.values(besides)].find((each) => each.failed !== null);
    if (failed) {
      stopped(failed.failed);
      return;
    }
    // What the task worker and the workers beside it say to each other,
    // passed on, its bytes moved rather than copied.
    const moved = (message) => (message.bytes ? [message.bytes.buffer] : []);
    handlers[kMessage.beside] = ({to, message}) => besides[to].postMessage(message, moved(message));
    for (const [from, each] of Object.entries(besides)) {
      each.onmessage = ({data}) => worker.postMessage({from, message: data}, moved(data));
      each.onmessageerror = () => stopped(`its ${from} sent what the page cannot read`);
    }
    worker.postMessage({module, file, size, task, keep});
  }), (error) => ({failure: `The page could not load its tools (${error.message}).`}));
}
