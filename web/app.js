// The page: files come from the picker or a drop; for each, a worker shows
// its ID and checksum, and its Strip button downloads the copy that keeps
// the ticked sprites.
import {QimTools} from './qimtools.js';

// The module, compiled once; each worker makes a fresh instance of it for
// its file. An instance of its own tells the page the tools' names, lines
// and limits.
const compiled = fetch('qimtools.wasm').then((response) => response.arrayBuffer())
                     .then((bytes) => WebAssembly.compile(bytes));
let words = null;

const results = document.getElementById('results');
const reading = document.getElementById('reading');
const progress = document.getElementById('progress');
const progressLabel = document.getElementById('progress-label');
let keepBoxes = [];  // [checkbox, bit]

// The tables of depth and zoom names and their bits, from the module.
async function buildKeepTable() {
  const tools = await QimTools.create(await compiled);
  words = tools;
  const table = document.getElementById('keep-table');
  const zooms = tools.zooms();
  const head = table.createTHead().insertRow();
  head.appendChild(document.createElement('td'));
  for (const zoom of zooms) {
    const th = document.createElement('th');
    th.scope = 'col';
    th.textContent = zoom;
    head.appendChild(th);
  }
  const body = table.createTBody();
  tools.depths().forEach((depth, d) => {
    const row = body.insertRow();
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = depth;
    row.appendChild(th);
    zooms.forEach((zoom, z) => {
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.id = `keep-${depth}-${zoom}`;
      box.setAttribute('aria-label', `Keep ${depth} sprites at ${zoom}`);
      const bit = tools.keepBit(d, z);
      if (bit === 1) {  // 8bpp at normal: always kept
        box.checked = true;
        box.disabled = true;
      }
      row.insertCell().appendChild(box);
      keepBoxes.push([box, bit]);
    });
  });
  document.getElementById('version').textContent = `korval and mentro ${tools.version()}`;
}

function keepMask() {
  return keepBoxes.reduce((mask, [box, bit]) => (box.checked ? mask | bit : mask), 0);
}

// Runs task on file in a fresh worker; onRead(read, size) while it reads.
function run(file, task, keep) {
  return compiled.then((module) => new Promise((resolve) => {
    const worker = new Worker(new URL('worker.js', import.meta.url), {type: 'module'});
    worker.onmessage = ({data}) => {
      if (data.done) {
        worker.terminate();
        reading.hidden = true;
        resolve(data);
      } else {
        reading.hidden = false;
        progressLabel.textContent = `Reading ${file.name}`;
        progress.value = data.size === 0 ? 1 : data.read / data.size;
      }
    };
    worker.postMessage({module, file, task, keep});
  }));
}

function line(parent, text, failed) {
  const span = document.createElement('span');
  span.className = failed ? 'line failed' : 'line';
  span.textContent = text.replace(/\n$/, '');
  parent.appendChild(span);
  return span;
}

// The name a stripped copy is saved under.
function strippedName(name) { return name.replace(/\.qim$/i, '') + '-stripped.qim'; }

async function strip(file, item, button) {
  button.disabled = true;
  const {stripped, failure} = await run(file, 'strip', keepMask());
  button.disabled = false;
  const name = strippedName(file.name);
  if (failure || !stripped.ok) {
    line(item, failure || stripped.line, true);
    return;
  }
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob(stripped.pieces, {type: 'application/octet-stream'}));
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  line(item, words.strippedLine(file.name, name), false);
}

async function inspect(file) {
  const item = document.createElement('li');
  const name = document.createElement('span');
  name.className = 'name';
  name.textContent = file.name;
  item.appendChild(name);
  results.appendChild(item);
  // A file longer than the tools take is refused at once, unread, as the
  // tools refuse it.
  if (file.size > words.maxFileLength()) {
    line(item, words.tooLarge().line, true);
    return;
  }
  const {id, checksum, failure} = await run(file, 'inspect');
  if (failure) {
    line(item, failure, true);
    return;
  }
  line(item, `ID: ${id.line}`, !id.ok).dataset.result = 'id';
  line(item, `Checksum: ${checksum.line}`, !checksum.ok).dataset.result = 'checksum';
  const button = document.createElement('button');
  button.type = 'button';
  button.textContent = `Strip ${file.name}`;
  button.addEventListener('click', () => strip(file, item, button));
  item.appendChild(button);
}

async function take(files) {
  await ready;
  for (const file of files) await inspect(file);
}

const drop = document.getElementById('drop');
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  take(event.dataTransfer.files);
});
const pick = document.getElementById('pick');
pick.addEventListener('change', () => {
  take(Array.from(pick.files));
  pick.value = '';
});

const ready = buildKeepTable();
if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js');
