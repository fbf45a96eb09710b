// The web page in a real browser, the system's Chromium driven by
// playwright-core (which never downloads a browser of its own): the page is
// served on 127.0.0.1, files are given to it as a user gives them, and what
// it shows and downloads must be what korval and mentro print and write.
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
import {findProgram, serve} from './serve.mjs';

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
const stripped = (origin, pairs) => {
  const dest = path.join(work, 'mentro-out.qim');
  fs.rmSync(dest, {force: true});
  run('mentro', [origin, dest, ...pairs]);
  return fs.readFileSync(dest);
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
const result = (page, name) => page.locator('#results li', {has: page.locator('.name', {hasText: name})});
const shown = async (item, kind) => (await item.locator(`[data-result=${kind}]`).textContent()) + '\n';
// Waits for the download that a press or click starts, and reads it.
const download = async (page, act) => {
  const [done] = await Promise.all([page.waitForEvent('download'), act()]);
  return fs.readFileSync(await done.path());
};
const tick = async (page, boxes) => {
  for (const box of await page.locator('#keep-table input:not([disabled])').all()) {
    await box.setChecked(boxes.includes(await box.getAttribute('id')));
  }
};

try {
  // The ID and checksum of each file, or the tool's message.
  const page = await context.newPage();
  await page.goto(address);
  await page.locator('#keep-table input').first().waitFor();
  await page.setInputFiles('#pick', files);
  await page.locator('#results li').nth(files.length - 1).locator('[data-result=checksum]').waitFor();
  for (const f of files) {
    const item = result(page, path.basename(f));
    expect(`${path.basename(f)}: ID`, await shown(item, 'id'), `ID: ${run('korval', [f]).stdout}`);
    expect(`${path.basename(f)}: checksum`, await shown(item, 'checksum'),
           `Checksum: ${run('korval', ['-m', f]).stdout}`);
  }

  // Strips with several sets of depths and zooms, as mentro makes them.
  for (const [name, pairs, boxes] of [
    ['big.qim', [], []],
    ['big.qim', ['32bpp', 'normal', '8bpp', 'zi2'], ['keep-32bpp-normal', 'keep-8bpp-zi2']],
    ['sample.qim', ['32bpp', 'zo8', '8bpp', 'zo4', '32bpp', 'zi4'],
     ['keep-32bpp-zo8', 'keep-8bpp-zo4', 'keep-32bpp-zi4']],
  ]) {
    await tick(page, boxes);
    const got = await download(page, () => result(page, name).getByRole('button').click());
    expect(`strip ${name} ${pairs.join(' ') || 'default'}`, got, stripped(path.join(work, name), pairs));
  }
  // A file that cannot be stripped says why.
  await result(page, 'old.qim').getByRole('button').click();
  await result(page, 'old.qim').locator('.line', {hasText: 'container version 2'}).waitFor();
  expect('strip old.qim', await result(page, 'old.qim').locator('.line').last().textContent(),
         run('mentro', [path.join(work, 'old.qim'), path.join(work, 'x.qim')]).stdout.trim());

  // A file of 2 GiB is refused at once, unread.
  const huge = path.join(work, 'huge.qim');
  fs.writeFileSync(huge, '');
  fs.truncateSync(huge, 2 ** 31);
  const started = Date.now();
  await page.setInputFiles('#pick', [huge]);
  const refusal = result(page, 'huge.qim').locator('.line');
  await refusal.waitFor();
  expect('2 GiB file', (await refusal.textContent()) + '\n', run('korval', [huge]).stdout);
  expect('2 GiB file refused at once', Date.now() - started < 5000, true);

  // With the keyboard alone: the picker, a box, the Strip button.
  const keys = await context.newPage();
  await keys.goto(address);
  await keys.locator('#keep-table input').first().waitFor();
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
  const got = await download(keys, () => keys.keyboard.press('Enter'));
  expect('keyboard-only strip', got, stripped(path.join(work, 'sample.qim'), ['32bpp', 'normal']));
} catch (error) {
  checks.fail(error);
} finally {
  await browser.close();
  server.close();
  fs.rmSync(work, {recursive: true, force: true});
}
process.exit(checks.report('the page in Chromium'));
