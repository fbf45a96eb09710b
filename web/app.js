// The page: files come from the picker or a drop anywhere on the page, and
// all of a batch are listed at once, each waiting its turn. For each, a
// worker reads its ID, its checksum and, for a version-2 file, the census of
// what a strip keeps, from which the page tells the size of the stripped
// copy as boxes are ticked; its Strip button downloads that copy. "Strip
// every version-2 file" writes the copies of the batch into a folder where
// the browser lets a page do that, and into one ZIP elsewhere. Every
// failure ends in its file's own line, and the batch goes on.
import {downloadZip} from './vendor/client-zip.js';
import {QimTools} from './qimtools.js';

// The module, compiled once; each worker makes a fresh instance of it for
// its file. An instance of the page's own tells the tools' names, lines,
// limits and rules.
const compiled = fetch('qimtools.wasm')
                     .then((response) => {
                       if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
                       return response.arrayBuffer();
                     })
                     .then((bytes) => WebAssembly.compile(bytes));
let words = null;

const results = document.getElementById('results');
const noFiles = document.getElementById('no-files');
const batch = document.getElementById('batch');
const stripAllButton = document.getElementById('strip-all');
const batchStatus = document.getElementById('batch-status');
let keepBoxes = [];  // [checkbox, bit]
const files = [];    // {file, item, census} of every file shown
let queue = Promise.resolve();

const number = (n) => n.toLocaleString('en');

// The boxes of depths and zoom levels, from the module: one group a depth.
async function buildKeepChoices() {
  words = await QimTools.create(await compiled);
  const choices = document.getElementById('keep-choices');
  const zooms = words.zooms();
  words.depths().forEach((depth, d) => {
    const group = document.createElement('fieldset');
    group.className = 'depth';
    const legend = document.createElement('legend');
    legend.textContent = depth;
    group.appendChild(legend);
    const row = document.createElement('div');
    row.className = 'zooms';
    zooms.forEach((zoom, z) => {
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `keep-${depth}-${zoom}`;
      const bit = words.keepBit(d, z);
      if (bit === 1) {  // 8bpp at normal: always kept
        box.checked = true;
        box.disabled = true;
      }
      box.addEventListener('change', showPredictions);
      label.append(box, zoom);
      row.appendChild(label);
      keepBoxes.push([box, bit]);
    });
    group.appendChild(row);
    choices.appendChild(group);
  });
  document.getElementById('version').textContent = `korval and mentro ${words.version()}`;
}

function keepMask() {
  return keepBoxes.reduce((mask, [box, bit]) => (box.checked ? mask | bit : mask), 0);
}

// A worker takes some 50 ms to load its code, so the next one is started
// while the page waits: each task still has a fresh worker of its own. A
// spare that fails to load remembers why, for the task that takes it.
let spare = null;
function startWorker() {
  const worker = new Worker(new URL('worker.js', import.meta.url), {type: 'module'});
  worker.failed = null;
  worker.onerror = (event) => {
    event.preventDefault();
    worker.failed = event.message || 'no reason given';
  };
  return worker;
}
function takeWorker() {
  const worker = spare || startWorker();
  spare = startWorker();
  return worker;
}

// Runs task on file in a fresh worker and resolves to its answer, whatever
// happens: onRead(read, size) while it reads, onLines(lines) for the ID and
// checksum of an inspection before its census, onPiece(piece) for each
// piece of a stripped copy as it is made, when given.
function run(entry, task, {keep = 0, onRead = () => {}, onLines = () => {}, onPiece = null} = {}) {
  const {file, size} = entry;
  return compiled.then((module) => new Promise((resolve) => {
    const worker = takeWorker();
    const end = (answer) => {
      worker.terminate();
      resolve(answer);
    };
    const stopped = (reason) => end({done: true, failure: `The page's worker stopped on this file (${reason}).`});
    worker.onmessage = ({data}) => {
      if (data.done) {
        end(data);
      } else if (data.lines) {
        onLines(data);
      } else if (data.piece) {
        onPiece(data.piece);
      } else {
        onRead(data.read, data.size);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      stopped(event.message || 'no reason given');
    };
    worker.onmessageerror = () => end({done: true, failure: 'The page\'s worker sent what the page cannot read.'});
    if (worker.failed !== null) {
      stopped(worker.failed);
      return;
    }
    worker.postMessage({module, file, size, task, keep, stream: onPiece !== null});
  }), (error) => ({done: true, failure: `The page could not load its tools (${error.message}).`}));
}

function line(parent, text, failed, result) {
  const span = document.createElement('span');
  span.className = failed ? 'line failed' : 'line';
  span.textContent = text.replace(/\n$/, '');
  if (result) span.dataset.result = result;
  parent.appendChild(span);
  return span;
}

// The name a stripped copy is saved under.
function strippedName(name) { return name.replace(/\.qim$/i, '') + '-stripped.qim'; }

// The address of a download's copy holds the copy in the browser's memory
// until it is revoked, and the browser holds only so much: three copies of
// 1.5 GiB kept for a minute each make the third download fail. A started
// download keeps its copy as long as it needs, so the addresses of earlier
// downloads, surely started by now, are revoked when the next one begins,
// and every address after a minute at most.
const kDownloadStarted = 5000;
const kDownloadKept = 60000;
let downloads = [];

function revoke(url) {
  URL.revokeObjectURL(url);
  downloads = downloads.filter((held) => held.url !== url);
}

function download(blob, name) {
  const now = Date.now();
  for (const held of [...downloads]) if (now - held.at >= kDownloadStarted) revoke(held.url);
  const url = URL.createObjectURL(blob);
  downloads.push({url, at: now});
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => revoke(url), kDownloadKept);
}

// Shows on a file's status line that it waits, how far it is read, or
// nothing once it is done.
function status(entry, text, fraction) {
  const {status: where} = entry;
  where.textContent = text;
  if (fraction !== undefined) {
    const bar = document.createElement('progress');
    bar.max = 1;
    bar.value = fraction;
    bar.setAttribute('aria-label', `Reading ${entry.file.name}`);
    where.appendChild(bar);
  }
}

const reading = (entry) => (read, size) =>
  status(entry, `Reading, ${Math.floor(size === 0 ? 100 : (100 * read) / size)} %`,
         size === 0 ? 1 : read / size);

// The census as a table: for each box that keeps sprites, how many and how
// many bytes; then the sprites that no box keeps.
function showCensus(entry) {
  const {census, item} = entry;
  const details = document.createElement('details');
  details.className = 'census';
  const summary = document.createElement('summary');
  const total = census.sprites.reduce((a, b) => a + b, 0);
  summary.textContent = `${number(total)} real sprites, ${number(census.nonImage)} non-image entries`;
  details.appendChild(summary);
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const title of ['Kept with', 'Sprites', 'Bytes']) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = title;
    head.appendChild(th);
  }
  const body = table.createTBody();
  const named = new Set();
  words.depths().forEach((depth, d) => words.zooms().forEach((zoom, z) => {
    const bit = Math.log2(words.keepBit(d, z));
    named.add(bit);
    if (census.sprites[bit] === 0) return;
    const row = body.insertRow();
    row.insertCell().textContent = `${depth} ${zoom}`;
    row.insertCell().textContent = number(census.sprites[bit]);
    row.insertCell().textContent = number(census.bytes[bit]);
  }));
  let others = 0;
  let otherBytes = 0;
  census.sprites.forEach((count, bit) => {
    if (!named.has(bit)) {
      others += count;
      otherBytes += census.bytes[bit];
    }
  });
  if (others > 0) {
    const row = body.insertRow();
    row.insertCell().textContent = 'no box (other zoom levels)';
    row.insertCell().textContent = number(others);
    row.insertCell().textContent = number(otherBytes);
  }
  details.appendChild(table);
  item.appendChild(details);
  entry.predicted = document.createElement('p');
  entry.predicted.className = 'predicted';
  entry.predicted.dataset.result = 'predicted';
  entry.predicted.setAttribute('aria-live', 'polite');
  item.appendChild(entry.predicted);
  showPrediction(entry);
}

// The size of the stripped copy under the ticked boxes, and what it saves.
function showPrediction(entry) {
  if (!entry.predicted) return;
  const size = entry.tools.strippedSize(keepMask());
  const saved = entry.size - size;
  const share = entry.size === 0 ? 0 : Math.round((100 * saved) / entry.size);
  entry.predicted.textContent =
      `Stripped copy: ${number(size)} bytes, ${number(saved)} bytes (${share} %) smaller`;
}

function showPredictions() { for (const entry of files) showPrediction(entry); }

// Strips entry under keep in a fresh worker, each piece of the copy going
// to onPiece as it is made, when given: the worker's answer, and the text
// of the failure line when the strip failed, else null.
async function stripEntry(entry, keep, onPiece = null) {
  const answer = await run(entry, 'strip', {keep, onRead: reading(entry), onPiece});
  status(entry, '');
  return {answer, failure: answer.failure || (answer.stripped.ok ? null : answer.stripped.line)};
}

async function strip(entry, button) {
  if (button.getAttribute('aria-busy') === 'true') return;
  button.setAttribute('aria-busy', 'true');
  const {file, item} = entry;
  const name = strippedName(file.name);
  const {answer, failure} = await stripEntry(entry, keepMask());
  button.removeAttribute('aria-busy');
  item.dataset.memory = answer.memory ?? '';
  if (failure) {
    line(item, failure, true, 'strip');
    return;
  }
  download(new Blob(answer.stripped.pieces, {type: 'application/octet-stream'}), name);
  line(item, words.strippedLine(file.name, name), false, 'strip');
}

// The ID and checksum of a file, and for a version-2 file its census and
// Strip button; or why it cannot be stripped.
async function inspect(entry) {
  const {file, item} = entry;
  // A file longer than the tools take is refused at once, unread, as the
  // tools refuse it.
  if (words !== null && entry.size > words.maxFileLength()) {
    status(entry, '');
    line(item, words.tooLarge().line, true, 'id');
    return;
  }
  status(entry, 'Reading', 0);
  let counting = null;
  const answer = await run(entry, 'inspect', {
    onRead: reading(entry),
    onLines: ({id, checksum}) => {
      line(item, `ID: ${id.line}`, !id.ok, 'id');
      line(item, `Checksum: ${checksum.line}`, !checksum.ok, 'checksum');
      counting = line(item, 'Counting the sprites a strip keeps', false);
      counting.classList.add('hint');
    },
  });
  status(entry, '');
  counting?.remove();
  if (answer.failure) {
    line(item, answer.failure, true, 'failure');
    return;
  }
  if (!answer.census.ok) {
    line(item, `Cannot be stripped: ${answer.census.line}`, true, 'census');
    return;
  }
  // The census in an instance of the page's own, which answers the size of
  // the copy for any boxes at once.
  entry.tools = await QimTools.create(await compiled);
  entry.tools.putCensus(answer.census);
  entry.census = answer.census;
  showCensus(entry);
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `Strip ${file.name}`;
  button.addEventListener('click', () => strip(entry, button));
  item.appendChild(button);
  batch.hidden = false;
}

function take(list) {
  if (list.length === 0) return;
  noFiles.hidden = true;
  // Every file of the batch is listed at once, waiting its turn.
  const entries = Array.from(list, (file) => {
    const item = document.createElement('li');
    item.className = 'file';
    const name = document.createElement('p');
    name.className = 'name';
    name.textContent = file.name;
    const where = document.createElement('p');
    where.className = 'status';
    // Progress is seen, not read out at every step; the results are.
    where.setAttribute('aria-live', 'off');
    item.append(name, where);
    results.appendChild(item);
    // Its size as chosen: a file changed on disk since cannot be read.
    const entry = {file, size: file.size, item, status: where, census: null, tools: null,
                   predicted: null};
    status(entry, 'Waiting');
    files.push(entry);
    return entry;
  });
  for (const entry of entries) {
    queue = queue.then(() => ready).catch(() => {}).then(() => inspect(entry));
  }
}

// Every version-2 file of the batch, stripped under the ticked boxes: into
// a folder the user picks, where the browser lets a page write one, else
// into one ZIP.
async function stripAll() {
  if (stripAllButton.getAttribute('aria-busy') === 'true') return;
  const chosen = files.filter((entry) => entry.census !== null);
  if (chosen.length === 0) return;
  stripAllButton.setAttribute('aria-busy', 'true');
  const keep = keepMask();
  let done = 0;
  try {
    if (typeof window.showDirectoryPicker === 'function') {
      let folder;
      try {
        folder = await window.showDirectoryPicker({mode: 'readwrite'});
      } catch {
        batchStatus.textContent = 'No folder was chosen; nothing was stripped.';
        return;
      }
      for (const entry of chosen) {
        batchStatus.textContent = `Stripping ${entry.file.name}`;
        if (await stripInto(folder, entry, keep)) ++done;
      }
      batchStatus.textContent =
          `${done} of ${chosen.length} copies written into ${folder.name || 'the folder'}.`;
    } else {
      const copies = [];
      for (const entry of chosen) {
        batchStatus.textContent = `Stripping ${entry.file.name}`;
        const name = strippedName(entry.file.name);
        const {answer, failure} = await stripEntry(entry, keep);
        if (failure) {
          line(entry.item, failure, true, 'strip');
          continue;
        }
        copies.push({name, input: new Blob(answer.stripped.pieces), lastModified: new Date()});
        line(entry.item, words.strippedLine(entry.file.name, name), false, 'strip');
      }
      if (copies.length > 0) download(await downloadZip(copies).blob(), 'qim-stripped.zip');
      batchStatus.textContent = `${copies.length} of ${chosen.length} copies in qim-stripped.zip.`;
    }
  } finally {
    stripAllButton.removeAttribute('aria-busy');
  }
}

// Writes the stripped copy of entry into folder as its pieces come; true
// when it is whole there.
async function stripInto(folder, entry, keep) {
  const name = strippedName(entry.file.name);
  let writable;
  try {
    writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
  } catch (error) {
    line(entry.item, `Could not write ${name} in that folder (${error.message}).`, true, 'strip');
    return false;
  }
  let writes = Promise.resolve();
  const write = (piece) => { writes = writes.then(() => writable.write(piece)); };
  const {answer, failure} = await stripEntry(entry, keep, write);
  let problem = failure;
  if (problem === null) {
    try {
      for (const piece of answer.stripped.pieces) write(piece);
      await writes;
      await writable.close();
    } catch (error) {
      problem = `Could not write ${name} (${error.message}).`;
    }
  }
  if (problem !== null) {
    await writable.abort().catch(() => {});
    line(entry.item, problem, true, 'strip');
    return false;
  }
  line(entry.item, words.strippedLine(entry.file.name, name), false, 'strip');
  return true;
}

// The whole page takes a drop, and shows so while something is dragged
// over it.
let dragging = 0;
const carriesFiles = (event) => Array.from(event.dataTransfer?.types || []).includes('Files');
document.addEventListener('dragenter', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  ++dragging;
  document.body.classList.add('dragging');
});
document.addEventListener('dragover', (event) => {
  if (!carriesFiles(event)) return;
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('dragleave', () => {
  if (--dragging <= 0) {
    dragging = 0;
    document.body.classList.remove('dragging');
  }
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragging = 0;
  document.body.classList.remove('dragging');
  take(event.dataTransfer.files);
});
const pick = document.getElementById('pick');
pick.addEventListener('change', () => {
  take(Array.from(pick.files));
  pick.value = '';
});
stripAllButton.addEventListener('click', stripAll);

const ready = buildKeepChoices();
ready.catch((error) => {
  document.getElementById('version').textContent =
      `The page could not load its tools (${error.message}); reload it to try again.`;
});

// Offline use, and updates that arrive: a newer page, once its files are
// kept, is offered with a button; the page reloads once it has taken over.
if ('serviceWorker' in navigator) {
  const notice = document.getElementById('update');
  let reloading = false;
  const offer = (worker) => {
    notice.hidden = false;
    document.getElementById('reload').onclick = () => {
      reloading = true;
      worker.postMessage('take over');
    };
  };
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    if (reloading) window.location.reload();
  });
  navigator.serviceWorker.register('offline.js', {updateViaCache: 'none'}).then((registration) => {
    if (registration.waiting && navigator.serviceWorker.controller) offer(registration.waiting);
    registration.addEventListener('updatefound', () => {
      const incoming = registration.installing;
      incoming?.addEventListener('statechange', () => {
        if (incoming.state === 'installed' && navigator.serviceWorker.controller) offer(incoming);
      });
    });
  }, () => {});
}
