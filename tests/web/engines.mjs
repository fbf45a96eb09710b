// The three engines the page runs in, each driven the same few ways, so
// that one test serves all of them: Chromium (the system's, by
// playwright-core), Firefox (Debian's firefox-esr, by puppeteer-core over
// WebDriver BiDi) and WebKit (WebKitGTK's MiniBrowser, by its
// WebKitWebDriver, over plain WebDriver, under Xvfb). None downloads a
// browser. A page of any of them offers:
//   evaluate(fn, ...args)  fn's result in the page (fn as source; awaited)
//   until(fn, ...args)     waits until fn is true in the page
//   choose(files, selector) gives the file picker at selector (#pick) files
//   press(key)             a key, to whatever has the focus
//   viewport()             {width, height} of the window's inside
//   close()
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {chromium} from 'playwright-core';
import puppeteer from 'puppeteer-core';
import {findProgram} from './serve.mjs';

// How long any one condition may take to come true on a busy machine.
export const kPatience = Number(process.env.QIM_PATIENCE ?? 300000);
// How long a browser may take to start, on a busy machine, before it is
// taken for one that never will.
const kSessionPatience = Math.min(kPatience, 90000);

const source = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls condition (an async function of no arguments) until it is true,
// for kPatience at most; then throws, saying what the page showed.
async function poll(condition, shown) {
  const deadline = Date.now() + kPatience;
  for (;;) {
    if (await condition()) return;
    if (Date.now() > deadline) throw new Error(`never came true; the results showed: ${JSON.stringify(await shown())}`);
    await pause(50);
  }
}

// The engines, by name: each a function that starts the browser and
// resolves to {version, open(address, viewport), close()}.
export const engines = {
  async chromium() {
    const executablePath = findProgram('QIM_CHROMIUM', ['chromium', 'chromium-browser']);
    if (!executablePath) return null;
    const browser = await chromium.launch({
      executablePath,
      args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
             '--disable-component-update', '--disable-sync'],
    });
    return {
      version: `Chromium ${browser.version()}`,
      async open(address, viewport = {width: 1280, height: 800}) {
        const context = await browser.newContext({acceptDownloads: true, viewport});
        context.setDefaultTimeout(kPatience);
        const page = await context.newPage();
        await page.goto(address);
        return wrap({
          evaluate: (fn, ...args) => page.evaluate(source(fn, args)),
          choose: (files, selector = '#pick') => page.setInputFiles(selector, files),
          press: (key) => page.keyboard.press(key === ' ' ? 'Space' : key),
          close: () => context.close(),
        });
      },
      close: () => browser.close(),
    };
  },

  async firefox() {
    const executablePath = findProgram('QIM_FIREFOX', ['firefox-esr', 'firefox']);
    if (!executablePath) return null;
    const browser = await puppeteer.launch({browser: 'firefox', headless: true, protocolTimeout: kPatience,
                                            executablePath});
    return {
      version: `Firefox ${(await browser.version()).replace(/^firefox\//, '')}`,
      async open(address, viewport = {width: 1280, height: 800}) {
        const page = await browser.newPage();
        page.setDefaultTimeout(kPatience);
        await page.setViewport(viewport);
        await page.goto(address);
        return wrap({
          evaluate: (fn, ...args) => page.evaluate(source(fn, args)),
          choose: async (files, selector = '#pick') => (await page.$(selector)).uploadFile(...files),
          press: (key) => page.keyboard.press(key),
          close: () => page.close(),
        });
      },
      close: () => browser.close(),
    };
  },

  async webkit() {
    const driverPath = findProgram('QIM_WEBKIT_DRIVER', ['WebKitWebDriver']);
    const binary = miniBrowser();
    const xvfb = findProgram('QIM_XVFB_RUN', ['xvfb-run']);
    if (!driverPath || !binary || !xvfb) return null;
    let driver = null;
    let call = null;
    const start = async () => {
      const port = await freePort();
      driver = spawn(xvfb, ['-a', '-s', '-screen 0 1920x1200x24', driverPath, `--port=${port}`],
                     {stdio: 'ignore', detached: true});
      call = webDriver(port);
      await poll(async () => (await call('GET', '/status').catch(() => null))?.ready === true, async () => 'no driver');
    };
    const stop = () => {
      try {
        process.kill(-driver.pid, 'SIGTERM');
      } catch {
        // gone already
      }
    };
    await start();
    // A session, with a MiniBrowser started for it. On a loaded machine the
    // driver now and then never answers the request that starts one: it is
    // then started afresh, twice at most.
    const session = async () => {
      for (let attempt = 1; ; ++attempt) {
        try {
          return await call('POST', '/session', {
            capabilities: {alwaysMatch: {'webkitgtk:browserOptions': {binary, args: ['--automation']}}},
          }, kSessionPatience);
        } catch (error) {
          if (attempt === 3 || error.name !== 'TimeoutError') throw error;
          stop();
          await start();
        }
      }
    };
    return {
      version: 'WebKitGTK',
      async open(address, viewport = {width: 1280, height: 800}) {
        const {sessionId, capabilities} = await session();
        this.version = `WebKitGTK ${capabilities.browserVersion}`;
        const at = (path) => `/session/${sessionId}${path}`;
        const evaluate = async (fn, ...args) => {
          const script = `const done = arguments[arguments.length - 1];
            Promise.resolve().then(() => ${source(fn, args)}).then((value) => done({value}),
                                                                  (error) => done({error: String(error)}));`;
          const answer = await call('POST', at('/execute/async'), {script, args: []});
          if (answer.error !== undefined) throw new Error(answer.error);
          return answer.value;
        };
        await call('POST', at('/timeouts'), {script: kPatience});
        // The window made so large that its inside is the viewport asked for.
        await call('POST', at('/window/rect'), viewport);
        const inside = await evaluate(() => ({width: innerWidth, height: innerHeight}));
        await call('POST', at('/window/rect'), {width: 2 * viewport.width - inside.width,
                                                height: 2 * viewport.height - inside.height});
        await call('POST', at('/url'), {url: address});
        return wrap({
          evaluate,
          choose: async (files, selector = '#pick') => {
            const found = await call('POST', at('/element'), {using: 'css selector', value: selector});
            await call('POST', at(`/element/${Object.values(found)[0]}/value`), {text: files.join('\n')});
          },
          press: (key) => call('POST', at('/actions'), {
            actions: [{type: 'key', id: 'keys', actions: [{type: 'keyDown', value: kKeys[key] ?? key},
                                                           {type: 'keyUp', value: kKeys[key] ?? key}]}],
          }),
          close: () => call('DELETE', at('')),
        });
      },
      close: stop,
    };
  },
};

// WebKitGTK's MiniBrowser: where QIM_MINIBROWSER says, else where Debian
// puts it, for any architecture.
export function miniBrowser() {
  if (process.env.QIM_MINIBROWSER) return process.env.QIM_MINIBROWSER;
  const lib = '/usr/lib';
  const found = (fs.existsSync(lib) ? fs.readdirSync(lib) : [])
                    .map((dir) => path.join(lib, dir, 'webkit2gtk-4.1', 'MiniBrowser'))
                    .find((candidate) => fs.existsSync(candidate));
  return found;
}

// WebDriver's codes of the keys that are no character.
const kKeys = {Tab: '\uE004', Enter: '\uE007'};

// A page's calls, with those that every engine makes alike from them.
function wrap(page) {
  const shown = () => page.evaluate(() => document.querySelector('#results')?.innerText).catch(() => '?');
  return {
    ...page,
    until: (fn, ...args) => poll(() => page.evaluate(fn, ...args), shown),
    viewport: () => page.evaluate(() => ({width: innerWidth, height: innerHeight})),
  };
}

// A port no one listens on.
function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The calls of a WebDriver server on port: call(method, path, body,
// patience) resolves to the answer's value, or throws the error it names,
// or a TimeoutError once patience (kPatience) milliseconds have passed.
function webDriver(port) {
  return async (method, path, body, patience = kPatience) => {
    const response = await fetch(`http://127.0.0.1:${port}${path}`, {
      method, headers: {'Content-Type': 'application/json'}, body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(patience),
    });
    const {value} = await response.json();
    if (value?.error) throw new Error(`${path}: ${value.error}: ${value.message}`);
    return value;
  };
}
