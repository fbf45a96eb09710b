// The web page in a real browser, the system's Chromium driven by
// playwright-core (which never downloads a browser of its own): the page is
// served on 127.0.0.1, files are given to it as a user gives them, and what
// it shows and writes must be what korval and mentro print and write. Then
// the page as a product: every file gets an answer, whatever fails; a newer
// page arrives; a drop anywhere; the batch listed at once; focus that
// stays; phones, touch and the dark scheme; the census against mentro's
// sizes; the batch strip into a folder and into a ZIP.
//   node tests/web/browser_test.mjs SITE_DIR BIN_DIR
// BIN_DIR holds korval, mentro and qimgen. The browser is chromium on PATH,
// or the one QIM_CHROMIUM names.
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';
import {Checks} from './checks.mjs';
import {copySite, findProgram, serve} from './serve.mjs';

const site = path.resolve(process.argv[2]);
const bin = process.argv[3];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'qimbrowser.'));
const run = (name, args) => spawnSync(path.join(bin, name), args, {encoding: 'latin1'});

const {server, address} = await serve(site);

// The files a user brings.
const file = (name, bytes) => {
  const where = path.join(work, name);
  fs.writeFileSync(where, bytes);
  return where;
};
const sample = fileURLToPath(new URL('../../examples/sample.qim', import.meta.url));
fs.copyFileSync(sample, path.join(work, 'sample.qim'));
run('qimgen', ['v2', '300000', path.join(work, 'big.qim')]);
run('qimgen', ['v1', '100000', path.join(work, 'old.qim')]);
const files = [path.join(work, 'sample.qim'), path.join(work, 'big.qim'), path.join(work, 'old.qim'),
               file('notes.txt', 'not a QIM file\n'),
               file('cut.qim', fs.readFileSync(sample).subarray(0, 2000)), file('empty.qim', '')];

const checks = new Checks();
const expect = (what, got, want) => checks.expect(what, got, want);
// What mentro writes, and the line it prints (its destination's name as
// the page names the copy).
const mentro = (origin, pairs) => {
  const dest = path.join(work, 'mentro-out.qim');
  fs.rmSync(dest, {force: true});
  const done = run('mentro', [origin, dest, ...pairs]);
  return {bytes: fs.existsSync(dest) ? fs.readFileSync(dest) : null, out: done.stdout};
};

const executablePath = findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']);
if (!executablePath) {
  console.log('browser test: no chromium found (install Debian\'s chromium or set QIM_CHROMIUM)');
  process.exit(1);
}
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({acceptDownloads: true});
const result = (page, name) =>
  page.locator('#results > li', {has: page.locator('.name', {hasText: new RegExp(`^${name}$`)})});
const shown = async (item, kind) => (await item.locator(`[data-result=${kind}]`).textContent()) + '\n';
const answered = (item) => item.locator('[data-result]').first().waitFor();
// Waits for the download that a press or click starts, and reads it.
const download = async (page, act) => {
  const [done] = await Promise.all([page.waitForEvent('download'), act()]);
  return {bytes: fs.readFileSync(await done.path()), name: done.suggestedFilename()};
};
const tick = async (page, boxes) => {
  for (const box of await page.locator('#keep input:not([disabled])').all()) {
    await box.setChecked(boxes.includes(await box.getAttribute('id')));
  }
};
const open = async (where = address, options = {}) => {
  const page = await (options.context || context).newPage();
  if (options.init) await page.addInitScript(options.init);
  page.on('pageerror', (error) => checks.fail(`page error: ${error.message}`));
  await page.goto(where);
  if (!options.broken) await page.locator('#keep input').first().waitFor();
  return page;
};
const masks = [
  ['big.qim', [], []],
  ['big.qim', ['32bpp', 'normal', '8bpp', 'zi2'], ['keep-32bpp-normal', 'keep-8bpp-zi2']],
  ['sample.qim', ['32bpp', 'zo8', '8bpp', 'zo4', '32bpp', 'zi4'],
   ['keep-32bpp-zo8', 'keep-8bpp-zo4', 'keep-32bpp-zi4']],
];

try {
  // ---- What the tools say and make --------------------------------------

  const page = await open();
  // The batch is listed at once, each file waiting its turn.
  await page.setInputFiles('#pick', files);
  expect('every file listed at once', await page.locator('#results > li').count(), files.length);
  expect('the last one waiting', (await page.locator('#results > li').last().textContent()).includes('Waiting'),
         true);
  await answered(result(page, 'empty.qim'));
  for (const f of files) {
    const item = result(page, path.basename(f));
    expect(`${path.basename(f)}: ID`, await shown(item, 'id'), `ID: ${run('korval', [f]).stdout}`);
    expect(`${path.basename(f)}: checksum`, await shown(item, 'checksum'),
           `Checksum: ${run('korval', ['-m', f]).stdout}`);
  }

  // Strips with several sets of depths and zooms, as mentro makes them; the
  // size foretold before, to the byte.
  for (const [name, pairs, boxes] of masks) {
    await tick(page, boxes);
    const want = mentro(path.join(work, name), pairs);
    const predicted = await result(page, name).locator('[data-result=predicted]').textContent();
    expect(`foretold size of ${name} ${pairs.join(' ')}`,
           predicted.startsWith(`Stripped copy: ${want.bytes.length.toLocaleString('en')} bytes`), true);
    const got = await download(page, () => result(page, name).getByRole('button').click());
    expect(`strip ${name} ${pairs.join(' ') || 'default'}`, got.bytes, want.bytes);
    expect(`copy of ${name} named`, got.name, name.replace('.qim', '-stripped.qim'));
  }
  // A file that cannot be stripped says why, and offers no button.
  for (const name of ['old.qim', 'notes.txt', 'cut.qim', 'empty.qim']) {
    const item = result(page, name);
    expect(`${name}: no Strip button`, await item.getByRole('button').count(), 0);
    expect(`${name}: why`, await shown(item, 'census'),
           `Cannot be stripped: ${mentro(path.join(work, name), []).out}`);
  }

  // A file of 2 GiB is refused at once, unread.
  const huge = path.join(work, 'huge.qim');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, 2 ** 31);
  const started = Date.now();
  await page.setInputFiles('#pick', [huge]);
  await answered(result(page, 'huge.qim'));
  expect('2 GiB file', await shown(result(page, 'huge.qim'), 'id'), run('korval', [huge]).stdout);
  expect('2 GiB file refused at once', Date.now() - started < 5000, true);

  // ---- Every file gets an answer ------------------------------------------

  // A file removed after it was chosen: its own line in the tools' words,
  // and the files after it are answered.
  {
    const p = await open();
    const gone = file('gone.qim', fs.readFileSync(sample));
    const slow = path.join(work, 'slow.qim');
    run('qimgen', ['v1', String(48 << 20), slow]);
    await p.setInputFiles('#pick', [slow, gone, path.join(work, 'sample.qim')]);
    fs.rmSync(gone);
    await answered(result(p, 'sample.qim'));
    expect('vanished file', await shown(result(p, 'gone.qim'), 'id'),
           'ID: Unable to get requested information: Unable to read file\n');
    expect('the file after it', await shown(result(p, 'sample.qim'), 'id'), 'ID: 4b6f7276\n');
    await p.close();
  }
  // A module that does not load, and a worker that dies: each file says so,
  // and nothing waits forever.
  for (const [what, broken] of [['module missing', (dir) => fs.rmSync(path.join(dir, 'qimtools.wasm'))],
                                ['worker broken', (dir) => fs.writeFileSync(path.join(dir, 'worker.js'),
                                                                            'throw new Error("broken");\n')]]) {
    const copy = copySite(site, path.join(work, what.replace(' ', '-')));
    broken(copy);
    const {server: other, address: there} = await serve(copy);
    const p = await open(there, {broken: true});
    await p.setInputFiles('#pick', [path.join(work, 'sample.qim'), path.join(work, 'old.qim')]);
    await answered(result(p, 'old.qim'));
    const lines = await p.locator('#results [data-result=failure]').allTextContents();
    expect(`${what}: a line for each file`, lines.length, 2);
    expect(`${what}: no bar left`, await p.locator('#results progress').count(), 0);
    await p.close();
    other.close();
  }

  // ---- A drop anywhere ------------------------------------------------------

  {
    const p = await open();
    const transfer = await p.evaluateHandle(async () => {
      const moved = new DataTransfer();
      moved.items.add(new File([await (await fetch('qimtools.wasm')).arrayBuffer()], 'dropped.qim'));
      return moved;
    });
    await p.dispatchEvent('h1', 'dragenter', {dataTransfer: transfer});
    expect('highlight while dragging', await p.evaluate(() => document.body.classList.contains('dragging')), true);
    await p.dispatchEvent('h1', 'drop', {dataTransfer: transfer});
    await answered(result(p, 'dropped.qim'));
    expect('drop on the heading stays on the page', p.url(), address);
    expect('no highlight after', await p.evaluate(() => document.body.classList.contains('dragging')), false);
    await p.close();
  }

  // ---- With the keyboard alone: focus stays on Strip -------------------------

  {
    const keys = await open();
    const focusOn = async (selector) => {
      for (let i = 0; i < 40; ++i) {
        await keys.keyboard.press('Tab');
        if (await keys.evaluate((s) => document.activeElement.matches(s), selector)) return;
      }
      throw new Error(`Tab never reaches ${selector}`);
    };
    await focusOn('#pick');
    const [chooser] = await Promise.all([keys.waitForEvent('filechooser'), keys.keyboard.press('Space')]);
    await chooser.setFiles(path.join(work, 'sample.qim'));
    await result(keys, 'sample.qim').getByRole('button').waitFor();
    await focusOn('#keep-32bpp-normal');
    await keys.keyboard.press('Space');
    await focusOn('#results button');
    const want = mentro(path.join(work, 'sample.qim'), ['32bpp', 'normal']).bytes;
    expect('keyboard-only strip', (await download(keys, () => keys.keyboard.press('Enter'))).bytes, want);
    await keys.waitForFunction(() => !document.activeElement.hasAttribute('aria-busy'));
    expect('focus stays on Strip', await keys.evaluate(() => document.activeElement.textContent),
           'Strip sample.qim');
    expect('and it strips again', (await download(keys, () => keys.keyboard.press('Enter'))).bytes, want);
    await keys.close();
  }

  // ---- A download's copy is let go once the next has begun -------------------
  // (The browser holds only so many: three strips of 1.5 GiB within the
  // minute that each address was kept made the third download fail.)
  {
    const p = await open(address, {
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
    await p.setInputFiles('#pick', path.join(work, 'sample.qim'));
    const button = result(p, 'sample.qim').getByRole('button');
    const want = mentro(path.join(work, 'sample.qim'), []).bytes;
    await download(p, () => button.click());
    const first = await p.evaluate(() => window.made.at(-1));
    expect('a copy kept while its download starts', await p.evaluate((url) => window.revoked.includes(url), first),
           false);
    await p.evaluate(() => { window.later = 10000; });
    await p.waitForFunction(() => !document.querySelector('#results button[aria-busy]'));
    expect('the next download', (await download(p, () => button.click())).bytes, want);
    expect('the earlier copy let go', await p.evaluate((url) => window.revoked.includes(url), first), true);
    await p.close();
  }

  // ---- Every screen from 320 px; fingers; the dark scheme ---------------------

  for (const width of [320, 390]) {
    const phone = await browser.newContext({viewport: {width, height: 800}, hasTouch: true, isMobile: true,
                                             colorScheme: 'dark'});
    const p = await open(address, {context: phone});
    const long = file(`${'a-very-long-name-of-a-sprite-file-'.repeat(4)}.qim`, fs.readFileSync(sample));
    await p.setInputFiles('#pick', [long, path.join(work, 'old.qim')]);
    await answered(result(p, 'old.qim'));
    await result(p, path.basename(long)).getByRole('button').waitFor();
    expect(`${width} px: no sideways scrolling`,
           await p.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), true);
    const small = await p.evaluate(() => Array.from(document.querySelectorAll('button, label'))
                                          .filter((target) => target.offsetParent !== null)
                                          .map((target) => target.getBoundingClientRect())
                                          .filter((box) => box.width < 44 || box.height < 44).length);
    expect(`${width} px: every target 44 by 44 or more`, small, 0);
    const dark = await p.evaluate(() => {
      const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\d+/g).map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b < 64;
    });
    expect(`${width} px: dark scheme`, dark, true);
    await phone.close();
  }

  // ---- The batch strip: into a folder, and into a ZIP ---------------------------

  {
    // The folder: the page's origin-private file system stands in for the
    // folder the user would pick.
    const folderContext = await browser.newContext();
    await folderContext.addInitScript(() => {
      window.showDirectoryPicker = () => navigator.storage.getDirectory();
    });
    const p = await open(address, {context: folderContext});
    await tick(p, ['keep-32bpp-normal']);
    await p.setInputFiles('#pick', [path.join(work, 'sample.qim'), path.join(work, 'big.qim'),
                                    path.join(work, 'old.qim')]);
    await result(p, 'big.qim').getByRole('button').waitFor();
    await answered(result(p, 'old.qim'));
    await p.click('#strip-all');
    await p.locator('#batch-status', {hasText: 'copies written'}).waitFor();
    for (const name of ['sample.qim', 'big.qim']) {
      const bytes = Buffer.from(await p.evaluate(async (copy) => {
        const handle = await (await navigator.storage.getDirectory()).getFileHandle(copy);
        return Array.from(new Uint8Array(await (await handle.getFile()).arrayBuffer()));
      }, name.replace('.qim', '-stripped.qim')));
      expect(`folder: ${name}`, bytes, mentro(path.join(work, name), ['32bpp', 'normal']).bytes);
    }
    expect('folder: what it says', await p.locator('#batch-status').textContent(),
           '2 of 2 copies written into the folder.');
    await folderContext.close();
  }
  {
    // The ZIP, where a page cannot write a folder.
    const zipContext = await browser.newContext({acceptDownloads: true});
    await zipContext.addInitScript(() => { delete window.showDirectoryPicker; });
    const p = await open(address, {context: zipContext});
    await p.setInputFiles('#pick', [path.join(work, 'sample.qim'), path.join(work, 'big.qim')]);
    await result(p, 'big.qim').getByRole('button').waitFor();
    const zip = await download(p, () => p.click('#strip-all'));
    expect('ZIP named', zip.name, 'qim-stripped.zip');
    const zipPath = file('stripped.zip', zip.bytes);
    for (const name of ['sample.qim', 'big.qim']) {
      const member = spawnSync('unzip', ['-p', zipPath, name.replace('.qim', '-stripped.qim')]).stdout;
      expect(`ZIP: ${name}`, member, mentro(path.join(work, name), []).bytes);
    }
    await zipContext.close();
  }

  // ---- A newer page arrives -----------------------------------------------------

  {
    const copy = copySite(site, path.join(work, 'served'));
    const {server: live, address: there} = await serve(copy);
    const updateContext = await browser.newContext();
    const p = await updateContext.newPage();
    await p.goto(there);
    await p.waitForFunction(() => navigator.serviceWorker.controller !== null);
    // Offline, the page opens from what it kept.
    live.close();
    await p.reload();
    await p.locator('#keep input').first().waitFor();
    expect('offline', await p.locator('h1').textContent(), 'QIM tools');
    // A newer release: its page says so on the next visit.
    fs.writeFileSync(path.join(copy, 'index.html'),
                     fs.readFileSync(path.join(copy, 'index.html'), 'utf8').replace('QIM tools</h1>', 'QIM tools, newer</h1>'));
    fs.writeFileSync(path.join(copy, 'offline.js'),
                     fs.readFileSync(path.join(copy, 'offline.js'), 'utf8').replace(/qimtools-[^']*/, 'qimtools-newer'));
    const {server: again} = await serve(copy, new URL(there).port);
    await p.reload();
    await p.locator('#update').waitFor({state: 'visible'});
    await Promise.all([p.waitForEvent('load'), p.click('#reload')]);
    await p.locator('h1', {hasText: 'newer'}).waitFor();
    expect('newer page', await p.locator('h1').textContent(), 'QIM tools, newer');
    expect('old caches gone', await p.evaluate(async () => (await caches.keys()).join()), 'qimtools-newer');
    await updateContext.close();
    again.close();
  }
} catch (error) {
  checks.fail(error);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, {recursive: true, force: true});
}
process.exit(checks.report('the page in Chromium'));
