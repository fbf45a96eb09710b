// Runs the tools' tasks on the chosen files in workers (worker.js), one
// fresh worker for each file and task, and answers each with what the
// worker said, whatever happens to it. The module is compiled once, here,
// and handed to each worker.
import {kMessage, kTask} from './protocol.js';

export {kTask};

// The module, compiled; and an instance of the page's own for the tools'
// words, lines, limits and rules, and the sizes of stripped copies.
export const compiled = fetch('qimtools.wasm')
                            .then((response) => {
                              if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
                              return response.arrayBuffer();
                            })
                            .then((bytes) => WebAssembly.compile(bytes));

// A task worker (worker.js) and, beside it, a reader (reading.js) and a
// hasher (hashing.js), each started here, which pass their messages through
// the page: in Firefox a worker that starts workers itself may now and then
// never run, and a channel between two workers copies what it carries
// through another process, at half the speed. A worker takes some 50 ms to load its code, so the
// next three are started while the page waits: each task still has fresh
// workers of its own. One that fails to load remembers why, for the task
// that takes it.
let spare = null;
function startWorker(script) {
  const worker = new Worker(new URL(script, import.meta.url), {type: 'module'});
  worker.failed = null;
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failed = event.message || 'no reason given';
  };
  return worker;
}
function startWorkers() {
  return {task: startWorker('worker.js'), reader: startWorker('reading.js'), hasher: startWorker('hashing.js')};
}
function takeWorkers() {
  const workers = spare || startWorkers();
  spare = startWorkers();
  return workers;
}

// Runs task (kTask) on file, of size bytes as it was chosen, and resolves
// to the worker's last answer ({census}, {stripped} or {failure}, with
// {memory}), whatever happens: onRead(read, size) while it reads, never
// going back; onLines({id, checksum}) for the ID and checksum of an
// inspection, before its census; onVersion2() once an inspected file is
// known to be container version 2; onPiece(piece) for each piece of a
// stripped copy as it is made, when given.
export function runTask(file, size, task, {keep = 0, onRead = () => {}, onLines = () => {},
                                           onVersion2 = () => {}, onPiece = null} = {}) {
  return compiled.then((module) => new Promise((resolve) => {
    const workers = takeWorkers();
    const worker = workers.task;
    const all = Object.values(workers);
    const end = (answer) => {
      for (const each of all) each.terminate();
      resolve(answer);
    };
    const stopped = (reason) => end({failure: `The page's worker stopped on this file (${reason}).`});
    const handlers = {
      [kMessage.read]: ({read}) => onRead(read, size),
      [kMessage.lines]: onLines,
      [kMessage.version2]: onVersion2,
      [kMessage.piece]: ({piece}) => onPiece(piece),
      [kMessage.done]: end,
    };
    worker.onmessage = ({data}) => handlers[data.kind](data);
    for (const each of all) {
      each.onerror = (event) => {
        event.preventDefault();
        stopped(event.message || 'no reason given');
      };
    }
    worker.onmessageerror = () => end({failure: 'The page\'s worker sent what the page cannot read.'});
    const failed = all.find((each) => each.failed !== null);
    if (failed) {
      stopped(failed.failed);
      return;
    }
    // What the task worker and the workers beside it say to each other,
    // passed on, its bytes moved rather than copied.
    const moved = (message) => (message.bytes ? [message.bytes.buffer] : []);
    handlers[kMessage.beside] = ({to, message}) => workers[to].postMessage(message, moved(message));
    for (const from of ['reader', 'hasher']) {
      workers[from].onmessage = ({data}) => worker.postMessage({from, message: data}, moved(data));
      workers[from].onmessageerror = () => stopped(`its ${from} sent what the page cannot read`);
    }
    if (task === kTask.inspect) workers.hasher.postMessage({module});
    worker.postMessage({module, file, size, task, keep, stream: onPiece !== null});
  }), (error) => ({failure: `The page could not load its tools (${error.message}).`}));
}
