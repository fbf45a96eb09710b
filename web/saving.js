// Saves stripped copies: one by a download, a batch into a folder that the
// user picks (where the browser lets a page write one) or into one ZIP. No
// copy takes another's name, nothing that is there already is overwritten,
// and a strip that fails leaves nothing behind. Each says what became of
// every copy, for the page to tell; none of it changes what the page shows
// (a download's link comes and goes unseen).
import {downloadZip} from './vendor/client-zip.js';

// The name a stripped copy of the file name is saved under, taken by no
// name in taken (compared without case, as Windows and macOS compare
// names): NAME-stripped.qim, else NAME-stripped (2).qim, (3) and so on, as
// browsers name downloads; taken(name) also answers for names outside the
// batch, and may be asynchronous. The name is added to used.
export async function copyName(name, used, taken = () => false) {
  const stem = `${name.replace(/\.qim$/i, '')}-stripped`;
  for (let n = 1; ; ++n) {
    const candidate = n === 1 ? `${stem}.qim` : `${stem} (${n}).qim`;
    if (!used.has(candidate.toLowerCase()) && !(await taken(candidate))) {
      used.add(candidate.toLowerCase());
      return candidate;
    }
  }
}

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

// Downloads blob as a file named name.
export function download(blob, name) {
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

// True when folder holds anything named name.
async function holds(folder, name) {
  try {
    await folder.getFileHandle(name);
    return true;
  } catch (error) {
    return error.name !== 'NotFoundError';  // a folder of that name, or one we may not look at
  }
}

// Strips each of entries into folder, in turn, by strip(entry, onPiece),
// which resolves to a failure's text or null and hands each piece of the
// copy to onPiece as it is made. Each copy is written under a name that
// neither the batch nor the folder held; one whose strip or writing fails
// is removed again. Resolves to [{entry, name, failure}], failure null for
// a copy that is whole in the folder; each is also handed to onEach as it
// is done.
export async function saveIntoFolder(folder, entries, strip, onEach = () => {}) {
  const used = new Set();
  const results = [];
  for (const entry of entries) {
    const name = await copyName(entry.file.name, used, (candidate) => holds(folder, candidate));
    let failure = null;
    let writable = null;
    try {
      writable = await (await folder.getFileHandle(name, {create: true})).createWritable();
    } catch (error) {
      failure = `Could not write ${name} in that folder (${error.message}).`;
    }
    if (writable !== null) {
      let writes = Promise.resolve();
      failure = await strip(entry, (piece) => { writes = writes.then(() => writable.write(piece)); });
      try {
        await writes;
        if (failure === null) await writable.close();
      } catch (error) {
        failure = `Could not write ${name} (${error.message}).`;
      }
      if (failure !== null) {
        await writable.abort().catch(() => {});
        await folder.removeEntry(name).catch(() => {});
      }
    }
    const result = {entry, name, failure};
    results.push(result);
    onEach(result);
  }
  return results;
}

// Strips each of entries as saveIntoFolder does, into one ZIP, named as
// they would be in a folder of their own; resolves to {zip, results}, zip
// null when no copy is whole.
export async function saveAsZip(entries, strip, onEach = () => {}) {
  const used = new Set();
  const results = [];
  const members = [];
  for (const entry of entries) {
    const name = await copyName(entry.file.name, used);
    const pieces = [];
    const failure = await strip(entry, (piece) => pieces.push(piece));
    if (failure === null) members.push({name, input: new Blob(pieces), lastModified: new Date()});
    const result = {entry, name, failure};
    results.push(result);
    onEach(result);
  }
  return {zip: members.length > 0 ? await downloadZip(members).blob() : null, results};
}
