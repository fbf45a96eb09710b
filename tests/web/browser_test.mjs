// The web page in a real browser, the system's Chromium driven by
// playwright-core (which never downloads a browser of its own): the page is
// served on 127.0.0.1, files are given to it as a user gives them, and what
// it shows and writes must be what korval and mentro print and write. Then
// the page as a product, each behaviour a test of its own, so that one that
// fails hides none of the others. Every wait is for a condition, with a
// bound of minutes, never a fixed time.
//   node tests/web/browser_test.mjs SITE_DIR BIN_DIR
// BIN_DIR holds korval, mentro and qimgen. The browser is chromium on PATH,
// or the one QIM_CHROMIUM names.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';
import {copySite, findProgram, serve} from './serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qimbrowser.'));
const run = (name, args) => spawnSync(path.join(bin, name), args, {encoding: 'latin1'});
// How long any one condition may take to come true on a busy machine.
const kPatience = 300000;

// The files a user brings.
const file = (name, bytes) => {
  const where = path.join(work, name);
  fs.mkdirSync(path.dirname(where), {recursive: true});
  fs.writeFileSync(where, bytes);
  return where;
};
const sample = fileURLToPath(new URL('../../examples/sample.qim', import.meta.url));
const at = (name) => path.join(work, name);
fs.copyFileSync(sample, at('sample.qim'));
run('qimgen', ['v2', '300000', at('big.qim')]);
run('qimgen', ['v1', '100000', at('old.qim')]);
run('qimgen', ['v1', String(48 << 20), at('slow.qim')]);
file('notes.txt', 'not a QIM file\n');
file('cut.qim', fs.readFileSync(sample).subarray(0, 2000));
file('empty.qim', '');
const batch = ['sample.qim', 'big.qim', 'old.qim', 'notes.txt', 'cut.qim', 'empty.qim'].map(at);

// What mentro writes, and the line it prints (its destination's name as
// the page names the copy).
const mentro = (origin, pairs) => {
  const dest = path.join(work, 'mentro-out.qim');
  fs.rmSync(dest, {force: true});
  const done = run('mentro', [origin, dest, ...pairs]);
  return {bytes: fs.existsSync(dest) ? fs.readFileSync(dest) : null, out: done.stdout};
};
const sameBytes = (got, want, what) => assert.ok(Buffer.compare(got, want) === 0, `${what}: the bytes differ`);

let server;
let address;
let browser;
before(async () => {
  ({server, address} = await serve(site));
  const executablePath = findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']);
  assert.ok(executablePath, 'no chromium found (install Debian\'s chromium or set QIM_CHROMIUM)');
  browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});
after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, {recursive: true, force: true});
});

// A fresh page of a context of its own (options for the context, and init,
// a script to run before the page's own), loaded and ready.
async function open(options = {}) {
  const context = await browser.newContext({acceptDownloads: true, ...options.context});
  context.setDefaultTimeout(kPatience);
  if (options.init) await context.addInitScript(options.init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(options.address || address);
  if (!options.broken) await page.locator('#keep input').first().waitFor();
  return page;
}
const close = async (page) => {
  assert.deepEqual(page.errors, [], 'the page threw');
  await page.context().close();
};
const result = (page, name) =>
  page.locator('#results > li', {has: page.locator('.name', {hasText: new RegExp(`^${name.replace(/[()]/g, '\\$&')}$`)})});
const shown = async (item, kind) => (await item.locator(`[data-result=${kind}]`).textContent()) + '\n';
const answered = (item) => item.locator('.status:empty').waitFor({state: 'attached'});
// Waits for the download that act starts, and reads it.
const download = async (page, act) => {
  const [done] = await Promise.all([page.waitForEvent('download'), act()]);
  return {bytes: fs.readFileSync(await done.path()), name: done.suggestedFilename()};
};
const tick = async (page, boxes) => {
  for (const box of await page.locator('#keep input:not([disabled])').all()) {
    await box.setChecked(boxes.includes(await box.getAttribute('id')));
  }
};

// ---- What the tools say and make --------------------------------------------

test('every file of a batch is listed at once, then answered as korval answers', async () => {
  const page = await open();
  await page.setInputFiles('#pick', batch);
  assert.equal(await page.locator('#results > li').count(), batch.length);
  for (const f of batch) {
    const item = result(page, path.basename(f));
    await answered(item);
    assert.equal(await shown(item, 'id'), `ID: ${run('korval', [f]).stdout}`, path.basename(f));
    assert.equal(await shown(item, 'checksum'), `Checksum: ${run('korval', ['-m', f]).stdout}`, path.basename(f));
  }
  await close(page);
});

test('strips as mentro does, the size foretold to the byte, the bar of it drawn', async () => {
  const page = await open();
  await page.setInputFiles('#pick', [at('sample.qim'), at('big.qim')]);
  const masks = [
    ['big.qim', [], []],
    ['big.qim', ['32bpp', 'normal', '8bpp', 'zi2'], ['keep-32bpp-normal', 'keep-8bpp-zi2']],
    ['sample.qim', ['32bpp', 'zo8', '8bpp', 'zo4', '32bpp', 'zi4'], ['keep-32bpp-zo8', 'keep-8bpp-zo4', 'keep-32bpp-zi4']],
  ];
  for (const [name, pairs, boxes] of masks) {
    const item = result(page, name);
    await item.locator('.predicted').waitFor();
    await tick(page, boxes);
    const want = mentro(at(name), pairs);
    const predicted = await item.locator('[data-result=predicted]').textContent();
    assert.ok(predicted.startsWith(`Stripped copy: ${want.bytes.length.toLocaleString('en')} bytes`), predicted);
    const kept = await item.locator('.saving .kept').evaluate((bar) => bar.getBoundingClientRect().width /
                                                                       bar.parentElement.getBoundingClientRect().width);
    assert.ok(Math.abs(kept - want.bytes.length / fs.statSync(at(name)).size) < 0.02, `the bar keeps ${kept}`);
    const got = await download(page, () => item.getByRole('button').click());
    sameBytes(got.bytes, want.bytes, `${name} ${pairs.join(' ')}`);
    assert.equal(got.name, name.replace('.qim', '-stripped.qim'));
  }
  await close(page);
});

test('a file that cannot be stripped says why, and offers no button', async () => {
  const page = await open();
  const names = ['old.qim', 'notes.txt', 'cut.qim', 'empty.qim'];
  await page.setInputFiles('#pick', names.map(at));
  for (const name of names) {
    const item = result(page, name);
    await answered(item);
    assert.equal(await item.getByRole('button').count(), 0, name);
    assert.equal(await shown(item, 'census'), `Cannot be stripped: ${mentro(at(name), []).out}`, name);
  }
  await close(page);
});

test('a file of 2 GiB is refused at once, unread', async () => {
  const page = await open();
  const huge = file('huge.qim', '');
  fs.truncateSync(huge, 2 ** 31);
  await page.setInputFiles('#pick', [huge]);
  const item = result(page, 'huge.qim');
  await item.locator('[data-result=id]').waitFor();
  assert.equal(await shown(item, 'id'), run('korval', [huge]).stdout);
  assert.equal(await item.locator('progress').count(), 0, 'it was read');
  fs.rmSync(huge);
  await close(page);
});

test('without promise integration the module reads synchronously, with the same answers', async () => {
  const copy = copySite(site, at('site-without-promises'));
  const worker = path.join(copy, 'task-worker.js');
  fs.writeFileSync(worker, `delete WebAssembly.Suspending;\n${fs.readFileSync(worker, 'utf8')}`);
  const {server: other, address: there} = await serve(copy);
  const page = await open({address: there});
  await page.setInputFiles('#pick', [at('big.qim'), at('old.qim')]);
  for (const name of ['big.qim', 'old.qim']) {
    const item = result(page, name);
    await answered(item);
    assert.equal(await shown(item, 'checksum'), `Checksum: ${run('korval', ['-m', at(name)]).stdout}`, name);
  }
  const got = await download(page, () => result(page, 'big.qim').getByRole('button').click());
  sameBytes(got.bytes, mentro(at('big.qim'), []).bytes, 'big.qim');
  await close(page);
  other.close();
});

// ---- Every file gets an answer ----------------------------------------------

test('a file removed after it was chosen gets its own line, and the next is answered', async () => {
  const page = await open();
  const gone = file('gone.qim', fs.readFileSync(sample));
  await page.setInputFiles('#pick', [at('slow.qim'), gone, at('sample.qim')]);
  fs.rmSync(gone);
  await answered(result(page, 'sample.qim'));
  assert.equal(await shown(result(page, 'gone.qim'), 'id'),
               'ID: Unable to get requested information: Unable to read file\n');
  assert.equal(await shown(result(page, 'sample.qim'), 'id'), 'ID: 4b6f7276\n');
  await close(page);
});

for (const [what, broken] of [['a module that does not load', (dir) => fs.rmSync(path.join(dir, 'qimtools.wasm'))],
                              ['a worker that dies', (dir) => fs.writeFileSync(path.join(dir, 'task-worker.js'),
                                                                              'throw new Error("broken");\n')],
                              ['a reader that dies', (dir) => fs.writeFileSync(path.join(dir, 'reader-worker.js'),
                                                                              'throw new Error("broken");\n')]]) {
  test(`${what}: every file says so, and nothing waits for ever`, async () => {
    const copy = copySite(site, at(what.replace(/ /g, '-')));
    broken(copy);
    const {server: other, address: there} = await serve(copy);
    const page = await open({address: there, broken: true});
    await page.setInputFiles('#pick', [at('sample.qim'), at('old.qim')]);
    await answered(result(page, 'old.qim'));
    assert.equal(await page.locator('#results [data-result=failure]').count(), 2);
    assert.equal(await page.locator('#results progress').count(), 0);
    page.errors.length = 0;  // the broken part's own
    await close(page);
    other.close();
  });
}

test('the progress of a file never goes back', async () => {
  const page = await open();
  await page.evaluate(() => {
    window.seen = [];
    const watch = () => {
      const bar = document.querySelector('#results progress');
      if (bar && bar.value !== window.seen.at(-1)) window.seen.push(bar.value);
      requestAnimationFrame(watch);
    };
    watch();
    new MutationObserver(() => {
      const bar = document.querySelector('#results progress');
      if (bar && bar.value !== window.seen.at(-1)) window.seen.push(bar.value);
    }).observe(document.getElementById('results'), {subtree: true, attributes: true, childList: true});
  });
  await page.setInputFiles('#pick', [at('slow.qim')]);
  await answered(result(page, 'slow.qim'));
  const seen = await page.evaluate(() => window.seen);
  assert.ok(seen.length > 0, 'no progress shown');
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b), `it went back: ${seen.join(' ')}`);
  await close(page);
});

// ---- How it is used -----------------------------------------------------------

test('a drop anywhere on the page', async () => {
  const page = await open();
  const transfer = await page.evaluateHandle(async () => {
    const moved = new DataTransfer();
    moved.items.add(new File([await (await fetch('qimtools.wasm')).arrayBuffer()], 'dropped.qim'));
    return moved;
  });
  await page.dispatchEvent('h1', 'dragenter', {dataTransfer: transfer});
  assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), true);
  await page.dispatchEvent('h1', 'drop', {dataTransfer: transfer});
  await answered(result(page, 'dropped.qim'));
  assert.equal(page.url(), address, 'the drop left the page');
  assert.equal(await page.evaluate(() => document.body.classList.contains('dragging')), false);
  await close(page);
});

test('with the keyboard alone, and focus stays on Strip', async () => {
  const page = await open();
  const focusOn = async (selector) => {
    for (let i = 0; i < 40; ++i) {
      await page.keyboard.press('Tab');
      if (await page.evaluate((s) => document.activeElement.matches(s), selector)) return;
    }
    throw new Error(`Tab never reaches ${selector}`);
  };
  await focusOn('#pick');
  // The file chooser is caught once its catching is in place, which a
  // round trip to the page makes sure of.
  const chooser = page.waitForEvent('filechooser');
  await page.evaluate(() => 0);
  await page.keyboard.press('Space');
  await (await chooser).setFiles(at('sample.qim'));
  await result(page, 'sample.qim').getByRole('button').waitFor();
  await focusOn('#keep-32bpp-normal');
  await page.keyboard.press('Space');
  await focusOn('#results button');
  const want = mentro(at('sample.qim'), ['32bpp', 'normal']).bytes;
  sameBytes((await download(page, () => page.keyboard.press('Enter'))).bytes, want, 'keyboard-only strip');
  await page.waitForFunction(() => !document.activeElement.hasAttribute('aria-busy'));
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Strip sample.qim');
  sameBytes((await download(page, () => page.keyboard.press('Enter'))).bytes, want, 'and again');
  await close(page);
});

test('after choosing, the work is seen, on a desktop and on a phone', async () => {
  for (const viewport of [{width: 1280, height: 800}, {width: 1366, height: 768}, {width: 390, height: 844}]) {
    const page = await open({context: {viewport}});
    await page.setInputFiles('#pick', [at('sample.qim'), at('old.qim')]);
    await page.locator('#started', {hasText: 'Reading 2 files'}).waitFor();
    const first = result(page, 'sample.qim');
    await page.waitForFunction((item) => {
      const box = item.getBoundingClientRect();
      return box.top >= 0 && box.top < window.innerHeight - 24;
    }, await first.elementHandle());
    await close(page);
  }
});

test('a tick of a box is read out once, not once a file', async () => {
  const page = await open();
  await page.setInputFiles('#pick', [at('sample.qim'), at('big.qim')]);
  await result(page, 'big.qim').locator('.predicted').waitFor();
  await result(page, 'sample.qim').locator('.predicted').waitFor();
  // What changes in a live region that announces changes of text: every
  // text that a tick changes there.
  await page.evaluate(() => {
    window.announced = [];
    const announces = (node) => {
      for (let e = node.nodeType === 1 ? node : node.parentElement; e; e = e.parentElement) {
        const live = e.getAttribute('aria-live') || (e.getAttribute('role') === 'status' ? 'polite' : null);
        if (live === 'off') return false;
        if (live) return (e.getAttribute('aria-relevant') || 'additions text').includes('text');
      }
      return false;
    };
    new MutationObserver((records) => {
      for (const r of records) if (announces(r.target)) window.announced.push(r.target.nodeType === 1 ? r.target.id || r.target.className : 'text');
    }).observe(document.body, {subtree: true, childList: true, characterData: true});
  });
  await page.check('#keep-32bpp-normal');
  await page.locator('#keep-summary', {hasText: 'smaller in all'}).waitFor();
  const announced = await page.evaluate(() => window.announced);
  assert.deepEqual(announced, ['keep-summary']);
  await close(page);
});

test("a download's copy is let go once the next has begun", async () => {
  // (The browser holds only so many: three strips of 1.5 GiB within the
  // minute that each address was kept made the third download fail.)
  const page = await open({
    init: () => {
      window.made = [];
      window.revoked = [];
      window.later = 0;
      const make = URL.createObjectURL;
      const revoke = URL.revokeObjectURL;
      const now = Date.now;
      URL.createObjectURL = (object) => { const url = make(object); window.made.push(url); return url; };
      URL.revokeObjectURL = (url) => { window.revoked.push(url); revoke(url); };
      Date.now = () => now() + window.later;
    },
  });
  await page.setInputFiles('#pick', at('sample.qim'));
  const button = result(page, 'sample.qim').getByRole('button');
  const want = mentro(at('sample.qim'), []).bytes;
  await download(page, () => button.click());
  const first = await page.evaluate(() => window.made.at(-1));
  assert.equal(await page.evaluate((url) => window.revoked.includes(url), first), false);
  await page.evaluate(() => { window.later = 10000; });
  await page.waitForFunction(() => !document.querySelector('#results button[aria-busy]'));
  sameBytes((await download(page, () => button.click())).bytes, want, 'the next download');
  assert.equal(await page.evaluate((url) => window.revoked.includes(url), first), true);
  await close(page);
});

test('every screen from 320 px: no sideways scrolling, targets a finger can hit, the dark scheme', async () => {
  const long = file(`${'a-very-long-name-of-a-sprite-file-'.repeat(4)}.qim`, fs.readFileSync(sample));
  for (const width of [320, 390]) {
    const page = await open({context: {viewport: {width, height: 800}, hasTouch: true, isMobile: true,
                                       colorScheme: 'dark'}});
    await page.setInputFiles('#pick', [long, at('old.qim')]);
    await answered(result(page, 'old.qim'));
    await result(page, path.basename(long)).getByRole('button').waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `${width} px`);
    const small = await page.evaluate(() => Array.from(document.querySelectorAll('button, label'))
                                          .filter((target) => target.offsetParent !== null)
                                          .map((target) => target.getBoundingClientRect())
                                          .filter((box) => box.width < 44 || box.height < 44).length);
    assert.equal(small, 0, `${width} px: targets under 44 by 44`);
    const dark = await page.evaluate(() => {
      const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b < 64;
    });
    assert.ok(dark, `${width} px: not dark`);
    await close(page);
  }
});

// ---- The batch ------------------------------------------------------------------

test('"Strip every version-2 file" is there only when a file can be stripped', async () => {
  const page = await open();
  assert.equal(await page.locator('#strip-all').isVisible(), false, 'on the empty page');
  await page.setInputFiles('#pick', [at('old.qim'), at('notes.txt')]);
  await answered(result(page, 'notes.txt'));
  assert.equal(await page.locator('#strip-all').isVisible(), false, 'with no version-2 file');
  await page.setInputFiles('#pick', [at('sample.qim')]);
  await page.locator('#strip-all').waitFor({state: 'visible'});
  await close(page);
});

// Two files of one name, from two folders.
const twins = () => {
  const one = file('one/same-name.qim', fs.readFileSync(sample));
  const two = at('two/same-name.qim');
  fs.mkdirSync(path.dirname(two), {recursive: true});
  fs.copyFileSync(at('big.qim'), two);
  return [one, two];
};

test('the batch into a folder: no copy takes another\'s name or overwrites a file, a failed one leaves nothing', async () => {
  // The page's origin-private file system stands in for the folder.
  const page = await open({init: () => { window.showDirectoryPicker = () => navigator.storage.getDirectory(); }});
  await page.evaluate(async () => {
    const folder = await navigator.storage.getDirectory();
    const there = await (await folder.getFileHandle('same-name-stripped.qim', {create: true})).createWritable();
    await there.write('the user\'s own');
    await there.close();
  });
  const [one, two] = twins();
  const gone = file('gone.qim', fs.readFileSync(sample));
  await tick(page, ['keep-32bpp-normal']);
  await page.setInputFiles('#pick', [one, two, gone, at('old.qim')]);
  await result(page, 'gone.qim').getByRole('button').waitFor();
  await answered(result(page, 'old.qim'));
  fs.rmSync(gone);
  await page.click('#strip-all');
  await page.locator('#batch-status', {hasText: 'copies written'}).waitFor();
  const folder = await page.evaluate(async () => {
    const entries = {};
    for await (const [name, handle] of (await navigator.storage.getDirectory()).entries()) {
      entries[name] = Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
    }
    return entries;
  });
  assert.deepEqual(Object.keys(folder).sort(),
                   ['same-name-stripped (2).qim', 'same-name-stripped (3).qim', 'same-name-stripped.qim']);
  assert.equal(Buffer.from(folder['same-name-stripped.qim']).toString(), 'the user\'s own');
  sameBytes(Buffer.from(folder['same-name-stripped (2).qim']), mentro(one, ['32bpp', 'normal']).bytes, 'the first');
  sameBytes(Buffer.from(folder['same-name-stripped (3).qim']), mentro(two, ['32bpp', 'normal']).bytes, 'the second');
  assert.equal(await shown(result(page, 'gone.qim'), 'strip'), 'Unable to get requested information: Unable to read file\n');
  assert.equal(await page.locator('#batch-status').textContent(), '2 of 3 copies written into the folder.');
  await close(page);
});

test('the batch into a ZIP: every copy kept, under a name of its own', async () => {
  const page = await open({init: () => { delete window.showDirectoryPicker; }});
  const [one, two] = twins();
  await page.setInputFiles('#pick', [one, two, at('sample.qim')]);
  for (const n of [0, 1, 2]) await page.locator('#results > li').nth(n).locator('.predicted').waitFor();
  const zip = await download(page, () => page.click('#strip-all'));
  assert.equal(zip.name, 'qim-stripped.zip');
  const zipPath = file('stripped.zip', zip.bytes);
  const members = spawnSync('unzip', ['-Z1', zipPath], {encoding: 'utf8'}).stdout.trim().split('\n').sort();
  assert.deepEqual(members, ['same-name-stripped (2).qim', 'same-name-stripped.qim', 'sample-stripped.qim']);
  const member = (name) => spawnSync('unzip', ['-p', zipPath, name]).stdout;
  sameBytes(member('same-name-stripped.qim'), mentro(one, []).bytes, 'the first');
  sameBytes(member('same-name-stripped (2).qim'), mentro(two, []).bytes, 'the second');
  sameBytes(member('sample-stripped.qim'), mentro(at('sample.qim'), []).bytes, 'the sample');
  assert.equal(await page.locator('#batch-status').textContent(), '3 of 3 copies in qim-stripped.zip.');
  await close(page);
});

// ---- An app of its own, that arrives anew ------------------------------------------

test('a newer page arrives, and Reload brings it in every tab', async () => {
  const copy = copySite(site, at('served'));
  const {server: live, address: there} = await serve(copy);
  const context = await browser.newContext();
  context.setDefaultTimeout(kPatience);
  const first = await context.newPage();
  await first.goto(there);
  await first.waitForFunction(() => navigator.serviceWorker.controller !== null);
  // Offline, the page opens from what it kept.
  live.close();
  await first.reload();
  await first.locator('#keep input').first().waitFor();
  assert.equal(await first.locator('h1').textContent(), 'QIM tools');
  // A newer release: both tabs say so on their next visit.
  fs.writeFileSync(path.join(copy, 'index.html'),
                   fs.readFileSync(path.join(copy, 'index.html'), 'utf8').replace('QIM tools</h1>', 'QIM tools, newer</h1>'));
  fs.writeFileSync(path.join(copy, 'offline.js'),
                   fs.readFileSync(path.join(copy, 'offline.js'), 'utf8').replace(/qimtools-[^']*/, 'qimtools-newer'));
  const {server: again} = await serve(copy, new URL(there).port);
  const second = await context.newPage();
  await second.goto(there);
  await first.reload();
  for (const tab of [first, second]) await tab.locator('#update').waitFor({state: 'visible'});
  await Promise.all([first.waitForEvent('load'), first.click('#reload')]);
  await first.locator('h1', {hasText: 'newer'}).waitFor();
  // The first tab's reload let the newer page take over: the second's
  // button still brings it.
  await Promise.all([second.waitForEvent('load'), second.click('#reload')]);
  await second.locator('h1', {hasText: 'newer'}).waitFor();
  assert.equal(await first.evaluate(async () => (await caches.keys()).join()), 'qimtools-newer');
  await context.close();
  again.close();
});

// The text of the results in the window of an installed app that the
// browser opened as target (a tab, holding the app's page), read through
// the CDP session of another page, once it holds want.
async function appResults(session, target, want) {
  const sessions = new Map();
  const replies = new Map();
  let page = null;
  session.on('Target.receivedMessageFromTarget', ({sessionId, message}) => {
    const data = JSON.parse(message);
    if (data.method === 'Target.attachedToTarget' && data.params.targetInfo.type === 'page') {
      page = data.params.targetInfo.targetId;
    }
    if (data.id !== undefined) replies.get(`${sessionId} ${data.id}`)?.(data);
  });
  let next = 0;
  const ask = (sessionId, method, params) => new Promise((resolve) => {
    const id = ++next;
    replies.set(`${sessionId} ${id}`, resolve);
    session.send('Target.sendMessageToTarget', {sessionId, message: JSON.stringify({id, method, params})});
  });
  const tab = (await session.send('Target.attachToTarget', {targetId: target, flatten: false})).sessionId;
  sessions.set('tab', tab);
  await ask(tab, 'Target.setAutoAttach', {autoAttach: true, waitForDebuggerOnStart: false, flatten: false});
  const deadline = Date.now() + kPatience;
  while (page === null && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(page !== null, 'the app window holds no page');
  const inner = (await session.send('Target.attachToTarget', {targetId: page, flatten: false})).sessionId;
  const expression = 'document.getElementById("results")?.innerText ?? ""';
  for (;;) {
    const {result} = await ask(inner, 'Runtime.evaluate', {expression, returnByValue: true});
    const text = result?.result?.value ?? '';
    if (text.includes(want) || Date.now() > deadline) return text;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test('installable, with icons, and opens a .qim file from the file manager', async () => {
  // A profile of its own, which may hold installed apps.
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qimprofile.'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  context.setDefaultTimeout(kPatience);
  const page = context.pages()[0] || await context.newPage();
  await page.goto(address);
  await page.locator('#keep input').first().waitFor();
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null);
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector('link[rel=manifest]');
    return {body: await (await fetch(link.href)).json(), base: link.href};
  });
  const {body} = manifest;
  assert.equal(body.display, 'standalone');
  for (const size of ['192x192', '512x512']) {
    const icon = body.icons.find((i) => i.sizes === size && i.type === 'image/png');
    assert.ok(icon, `a PNG icon of ${size}`);
    const png = await page.evaluate(async (src) => {
      const image = new Image();
      image.src = src;
      await image.decode();
      return `${image.naturalWidth}x${image.naturalHeight}`;
    }, new URL(icon.src, manifest.base).href);
    assert.equal(png, size);
  }
  // Installed by the browser's own protocol, its file handler registered
  // with the system, and launched with a file, as the file manager launches
  // it: the app's window shows the file's ID and census.
  const session = await context.newCDPSession(page);
  const id = new URL(body.id, manifest.base).href;
  await session.send('PWA.install', {manifestId: id});
  const {fileHandlers} = await session.send('PWA.getOsAppState', {manifestId: id});
  assert.deepEqual(fileHandlers[0].accepts, [{mediaType: 'application/x-qim', fileExtensions: ['.qim']}]);
  const {targetIds} = await session.send('PWA.launchFilesInApp', {manifestId: id, files: [at('sample.qim')]});
  const text = await appResults(session, targetIds[0], 'real sprites');
  assert.ok(text.includes('sample.qim') && text.includes('ID: 4b6f7276') &&
            text.includes(`Checksum: ${run('korval', ['-m', at('sample.qim')]).stdout.trim()}`), text);
  await session.send('PWA.uninstall', {manifestId: id});
  await context.close();
  fs.rmSync(profile, {recursive: true, force: true});
});
