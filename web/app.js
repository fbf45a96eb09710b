// The page: what it shows and how it answers the user. Files come from the
// picker, a drop anywhere on the page, or the file manager (the installed
// page opens .qim files); all of a batch are listed at once, each waiting
// its turn. For each, a task (tasks.js) reads its ID, its checksum and, for
// a version-2 file, the census of what a strip keeps, from which the page
// tells the size of the stripped copy as boxes are ticked, and draws what
// it keeps and drops; its Strip button downloads that copy. "Strip every
// version-2 file" saves the copies of the batch (saving.js). Every failure
// ends in its file's own line, and the batch goes on.
import {QimTools} from './qimtools.js';
import {copyName, download, saveAsZip, saveIntoFolder} from './saving.js';
import {compiled, kTask, runTask} from './tasks.js';

// The module's instance of the page's own: the tools' names, lines, limits
// and rules, and the size of any file's stripped copy from its census.
let words = null;
const ready = compiled.then((module) => QimTools.create(module)).then((tools) => { words = tools; });

const results = document.getElementById('results');
const noFiles = document.getElementById('no-files');
const started = document.getElementById('started');
const batch = document.getElementById('batch');
const stripAllButton = document.getElementById('strip-all');
const batchStatus = document.getElementById('batch-status');
const batchWhere = document.getElementById('batch-where');
const keepSummary = document.getElementById('keep-summary');
const keepBoxes = [];  // [checkbox, bit]
const files = [];      // the entries of every file shown
let queue = Promise.resolve();

const number = (n) => n.toLocaleString('en');
const keepMask = () => keepBoxes.reduce((mask, [box, bit]) => (box.checked ? mask | bit : mask), 0);

// ---- The boxes of depths and zoom levels ------------------------------------

function buildKeepChoices() {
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
      if ((bit & words.defaultKeep()) !== 0) {  // always kept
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

// ---- A file's entry in the list -------------------------------------------------

// A line of the tools' words in parent, before the element before when
// one is given.
function line(parent, text, failed, result, before = null) {
  const span = document.createElement('span');
  span.className = failed ? 'line failed' : 'line';
  span.textContent = text.replace(/\n$/, '');
  if (result) span.dataset.result = result;
  parent.insertBefore(span, before);
  return span;
}

// Shows on a file's status line what it waits for, or how far it is read
// (a fraction of its size), or nothing once it is done. Within one task the
// bar never goes back.
function status(entry, text, fraction) {
  const {status: where} = entry;
  if (fraction === undefined) {
    where.textContent = text;
    entry.bar = null;
    return;
  }
  entry.furthest = Math.max(entry.furthest, fraction);
  if (entry.bar === null) {
    where.textContent = '';
    entry.bar = document.createElement('progress');
    entry.bar.max = 1;
    entry.bar.setAttribute('aria-label', `Reading ${entry.file.name}`);
    where.append(document.createTextNode(''), entry.bar);
  }
  where.firstChild.textContent = `${text}, ${Math.floor(100 * entry.furthest)} %`;
  entry.bar.value = entry.furthest;
}

// A task begins to read the file: its bar starts at nothing.
function beginReading(entry) {
  entry.furthest = 0;
  entry.bar = null;
  status(entry, 'Reading', 0);
}

const reading = (entry) => (read, size) => status(entry, 'Reading', size === 0 ? 1 : read / size);

// The census as a table: for each box that keeps sprites, how many and how
// many bytes; then the sprites that no box keeps. Beside it, a bar of what
// the ticked boxes keep and drop, which the table tells screen readers.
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
    const bit = words.keepBitIndex(d, z);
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
  // The bar: kept, then dropped, in proportion to the file.
  entry.saving = document.createElement('div');
  entry.saving.className = 'saving';
  entry.saving.setAttribute('aria-hidden', 'true');
  const kept = document.createElement('span');
  kept.className = 'kept';
  const dropped = document.createElement('span');
  dropped.className = 'dropped';
  entry.saving.append(kept, dropped);
  entry.predicted = document.createElement('p');
  entry.predicted.className = 'predicted';
  entry.predicted.dataset.result = 'predicted';
  item.querySelector('.strip-area').before(details, entry.saving, entry.predicted);
  showPrediction(entry);
}

// The size of the stripped copy under the ticked boxes, what it saves, and
// the bar of it.
function showPrediction(entry) {
  if (!entry.predicted) return 0;
  const size = words.strippedSize(entry.census, keepMask());
  const saved = entry.size - size;
  const share = entry.size === 0 ? 0 : Math.round((100 * saved) / entry.size);
  entry.predicted.textContent =
      `Stripped copy: ${number(size)} bytes, ${number(saved)} bytes (${share} %) smaller`;
  const kept = entry.size === 0 ? 100 : (100 * size) / entry.size;
  entry.saving.firstChild.style.width = `${kept}%`;
  entry.saving.lastChild.style.width = `${100 - kept}%`;
  entry.saving.title = `Kept ${number(size)} bytes, dropped ${number(saved)}`;
  return saved;
}

// Every file's prediction, and one sentence for the whole batch, which is
// the one that a screen reader hears when a box is ticked.
function showPredictions() {
  let saved = 0;
  let counted = 0;
  for (const entry of files) {
    if (!entry.predicted) continue;
    saved += showPrediction(entry);
    ++counted;
  }
  keepSummary.textContent = counted === 0 ? '' :
      `The stripped ${counted === 1 ? 'copy is' : `copies are`} ${number(saved)} bytes smaller in all.`;
}

// Shows the batch's button while a file can be stripped, and where its
// copies go.
function showBatch() {
  batch.hidden = !files.some((entry) => entry.strippable);
  batchWhere.textContent = typeof window.showDirectoryPicker === 'function' ?
      'The copies go into a folder you choose.' :
      'This browser cannot save into a folder: the copies come in one ZIP, qim-stripped.zip.';
}

// ---- The tasks ----------------------------------------------------------------

// Strips entry under keep in a fresh worker, each piece of the copy going
// to onPiece as it is made, when given: the worker's answer, and the text
// of the failure line when the strip failed, else null.
async function stripEntry(entry, keep, onPiece = null) {
  beginReading(entry);
  const answer = await runTask(entry.file, entry.size, kTask.strip,
                               {keep, onRead: reading(entry), onPiece});
  status(entry, '');
  entry.item.dataset.memory = answer.memory ?? '';
  entry.item.dataset.besides = (answer.besides ?? []).join(' ');
  return {answer, failure: answer.failure || (answer.stripped.ok ? null : answer.stripped.line)};
}

async function strip(entry, button) {
  if (button.getAttribute('aria-busy') === 'true') return;
  button.setAttribute('aria-busy', 'true');
  const {file, item} = entry;
  const name = await copyName(file.name, new Set());
  const {answer, failure} = await stripEntry(entry, keepMask());
  button.removeAttribute('aria-busy');
  if (failure) {
    line(item, failure, true, 'strip');
    return;
  }
  download(new Blob(answer.stripped.pieces, {type: 'application/octet-stream'}), name);
  line(item, words.strippedLine(file.name, name), false, 'strip');
}

// The ID and checksum of a file, and for a version-2 file its Strip button
// at once and its census when it is counted; or why it cannot be stripped.
async function inspect(entry) {
  const {file, item} = entry;
  // A file longer than the tools take is refused at once, unread, as the
  // tools refuse it.
  if (entry.size > words.maxFileLength()) {
    status(entry, '');
    line(item, words.tooLarge().line, true, 'id');
    return;
  }
  beginReading(entry);
  const area = item.querySelector('.strip-area');
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `Strip ${file.name}`;
  button.addEventListener('click', () => strip(entry, button));
  const answer = await runTask(file, entry.size, kTask.inspect, {
    onRead: reading(entry),
    onLines: ({id, checksum}) => {
      status(entry, 'Counting the sprites a strip keeps');
      line(item, `ID: ${id.line}`, !id.ok, 'id', area);
      line(item, `Checksum: ${checksum.line}`, !checksum.ok, 'checksum', area);
    },
    onVersion2: () => {
      area.appendChild(button);
      entry.strippable = true;
      showBatch();
    },
  });
  status(entry, '');
  item.dataset.memory = answer.memory ?? '';
  item.dataset.hasherMemory = JSON.stringify(answer.hasher ?? null);
  if (answer.failure) {
    button.remove();
    entry.strippable = false;
    line(item, answer.failure, true, 'failure');
  } else if (!answer.census.ok) {
    button.remove();
    entry.strippable = false;
    line(area, `Cannot be stripped: ${answer.census.line}`, true, 'census');
  } else {
    entry.census = answer.census;
    showCensus(entry);
    showPredictions();
  }
  showBatch();
}

// Lists the files of a batch at once, each waiting its turn, says that the
// work began, and brings the first of them into view.
function addFiles(list) {
  if (list.length === 0) return;
  noFiles.hidden = true;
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
    const area = document.createElement('div');
    area.className = 'strip-area';
    item.append(name, where, area);
    results.appendChild(item);
    // Its size as chosen: a file changed on disk since cannot be read.
    const entry = {file, size: file.size, item, status: where, bar: null, furthest: 0, census: null,
                   predicted: null, saving: null, strippable: false};
    status(entry, 'Waiting');
    files.push(entry);
    return entry;
  });
  const count = entries.length;
  started.textContent = `Reading ${count === 1 ? list[0].name : `${count} files`}: the results are below.`;
  // The first file to the top of the window, unless its ID and checksum
  // will be in view where it is; the results are given room to be scrolled
  // so far, however short the page is.
  document.body.classList.add('has-results');
  const first = entries[0].item;
  const box = first.getBoundingClientRect();
  const room = 10 * parseFloat(getComputedStyle(document.documentElement).fontSize);
  if (box.top < 0 || box.top + room > window.innerHeight) {
    const still = window.matchMedia('(prefers-reduced-motion: reduce)').matches;
    first.scrollIntoView({block: 'start', behavior: still ? 'auto' : 'smooth'});
  }
  for (const entry of entries) {
    queue = queue.then(() => ready).then(() => inspect(entry), (error) => {
      status(entry, '');
      line(entry.item, `The page could not load its tools (${error.message}).`, true, 'failure');
    });
  }
}

// ---- The batch ----------------------------------------------------------------

// Every version-2 file of the batch, stripped under the ticked boxes: into
// a folder the user picks, where the browser lets a page write one, else
// into one ZIP. Each file's line says what became of its copy, and the
// batch's line counts the copies that are there.
async function stripAll() {
  if (stripAllButton.getAttribute('aria-busy') === 'true') return;
  const chosen = files.filter((entry) => entry.strippable);
  if (chosen.length === 0) {
    batchStatus.textContent = 'No file here can be stripped.';
    return;
  }
  stripAllButton.setAttribute('aria-busy', 'true');
  const keep = keepMask();
  const stripOne = async (entry, onPiece) => {
    batchStatus.textContent = `Stripping ${entry.file.name}`;
    return (await stripEntry(entry, keep, onPiece)).failure;
  };
  const tell = ({entry, name, failure}) =>
    line(entry.item, failure ?? words.strippedLine(entry.file.name, name), failure !== null, 'strip');
  try {
    if (typeof window.showDirectoryPicker === 'function') {
      let folder;
      try {
        folder = await window.showDirectoryPicker({mode: 'readwrite'});
      } catch {
        batchStatus.textContent = 'No folder was chosen; nothing was stripped.';
        return;
      }
      const saved = (await saveIntoFolder(folder, chosen, stripOne, tell)).filter((r) => r.failure === null);
      batchStatus.textContent =
          `${saved.length} of ${chosen.length} copies written into ${folder.name || 'the folder'}.`;
    } else {
      const {zip, results: done} = await saveAsZip(chosen, stripOne, tell);
      const saved = done.filter((r) => r.failure === null).length;
      if (zip !== null) download(zip, 'qim-stripped.zip');
      batchStatus.textContent = `${saved} of ${chosen.length} copies in qim-stripped.zip.`;
    }
  } finally {
    stripAllButton.removeAttribute('aria-busy');
  }
}

// ---- Where files come from ------------------------------------------------------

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
  addFiles(event.dataTransfer.files);
});
const pick = document.getElementById('pick');
pick.addEventListener('change', () => {
  addFiles(Array.from(pick.files));
  pick.value = '';
});
stripAllButton.addEventListener('click', stripAll);

// The installed page, opened with .qim files from the file manager.
if ('launchQueue' in window) {
  window.launchQueue.setConsumer(async ({files: handles}) => {
    addFiles(await Promise.all(handles.map((handle) => handle.getFile())));
  });
}

ready.then(buildKeepChoices, (error) => {
  document.getElementById('version').textContent =
      `The page could not load its tools (${error.message}); reload it to try again.`;
});

// ---- Offline use, and updates that arrive ----------------------------------------

// A newer page, once its files are kept, is offered with a button; the page
// reloads once it has taken over, or at once when another tab let it take
// over already.
if ('serviceWorker' in navigator) {
  const notice = document.getElementById('update');
  let reloading = false;
  const offer = (worker) => {
    notice.hidden = false;
    document.getElementById('reload').onclick = () => {
      reloading = true;
      if (worker.state === 'activated' || worker.state === 'redundant') {
        window.location.reload();
      } else {
        worker.postMessage('take over');
      }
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
