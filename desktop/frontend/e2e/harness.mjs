// Drives the built pages in WebKitGTK, the engine the program ships: one
// private X display and session bus, WebKitWebDriver with MiniBrowser and a
// page server per check file, with the stand-in shell bridge in every page.
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { mkdir, writeFile } from 'node:fs/promises';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, WebElement, error as driverErrors } from 'selenium-webdriver';
import { atExit, findMiniBrowser, findWebDriver, startGuarded } from './processes.mjs';
import { startServer } from './server.mjs';

const kRepoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const kStartTimeoutMs = 30_000;
const kSessionTimeoutMs = 60_000;
const kCommandTimeoutMs = 30_000;
const kDefaultWaitMs = 10_000;
const kPollMs = 25;

export function frontendDist() {
  return path.resolve(process.env.TARVO_FRONTEND_DIST || path.join(kRepoRoot, 'build/ci/desktop/frontend-dist'));
}

export function artifactsDir() {
  return path.resolve(process.env.TARVO_ARTIFACTS_DIR || path.join(kRepoRoot, 'build/ci/artifacts'));
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Bounds a step that could otherwise hang the whole check file.
async function bounded(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
  });
  try {
    return await Promise.race([promise, timeout]);
  } finally {
    clearTimeout(timer);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function tail(text) {
  return text ? `\n--- its output ---\n${text}` : '';
}

// Starts `program` with a pipe at fd 3 on which it writes one line when it
// is ready, and resolves with what `pattern` captures of that line.
async function startReporting(program, args, env, pattern, { what, expected }) {
  const started = startGuarded(program, args, { env, extraPipes: 1 });
  let text = '';
  const reported = new Promise((resolve) => {
    started.child.stdio[3].on('data', (chunk) => {
      text += chunk.toString('utf8');
      const line = pattern.exec(text);
      if (line) resolve(line[1]);
    });
  });
  let timer;
  const outcome = await Promise.race([
    reported,
    started.exited.then(() => null),
    new Promise((resolve) => {
      timer = setTimeout(() => resolve(undefined), kStartTimeoutMs);
    }),
  ]);
  clearTimeout(timer);
  if (typeof outcome === 'string') return { started, line: outcome };
  await started.stop();
  const why = outcome === null ? started.describeExit() : `no ${expected} within ${kStartTimeoutMs} ms`;
  throw new Error(`${what} did not start: ${why}${tail(started.output())}`);
}

// Without a display number, Xvfb takes the first free display itself; a
// caller that runs beside other X servers names one it knows to be free.
async function startXvfb(env, display) {
  if (display !== undefined) {
    if (!/^\d+$/.test(String(display))) {
      throw new Error(`the display must be a display number, not ${JSON.stringify(display)}`);
    }
    if (existsSync(`/tmp/.X11-unix/X${display}`)) throw new Error(`display :${display} is taken`);
  }
  const named = display !== undefined ? [`:${display}`] : [];
  const { started, line } = await startReporting(
    'Xvfb',
    [...named, '-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'],
    env,
    /^(\d+)\s*\n/,
    { what: 'Xvfb', expected: 'display number' },
  );
  return { xvfb: started, display: `:${line}` };
}

// A session bus of the check file's own, ended with its X server. With none
// in the environment, the browser's libraries would autolaunch buses (and
// an accessibility bus launcher on each) that outlive the check.
async function startSessionBus(env) {
  const { started, line } = await startReporting(
    'dbus-daemon',
    ['--session', '--nofork', '--nopidfile', '--print-address=3'],
    env,
    /^(\S+)\n/,
    { what: 'the session bus', expected: 'address' },
  );
  return { bus: started, address: line };
}

async function driverReady(url) {
  return new Promise((resolve) => {
    const request = http.get(`${url}/status`, { agent: false, timeout: 2000 }, (response) => {
      let body = '';
      response.on('data', (chunk) => (body += chunk));
      response.on('end', () => {
        try {
          resolve(response.statusCode === 200 && JSON.parse(body)?.value?.ready !== false);
        } catch {
          resolve(false);
        }
      });
    });
    request.on('timeout', () => request.destroy());
    request.on('error', () => resolve(false));
  });
}

async function startDriver(env) {
  const program = findWebDriver();
  let lastError = null;
  // A free port can be taken by a parallel check file before the driver binds
  // it; another port then does.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const port = await freePort();
    const url = `http://127.0.0.1:${port}`;
    const driver = startGuarded(program, [`--port=${port}`, '--host=127.0.0.1'], { env });
    const deadline = Date.now() + kStartTimeoutMs;
    while (!driver.exitInfo && Date.now() < deadline) {
      if (await driverReady(url)) return { webDriver: driver, url };
      await delay(50);
    }
    const why = driver.exitInfo ? driver.describeExit() : `not answering at ${url} within ${kStartTimeoutMs} ms`;
    lastError = new Error(`WebKitWebDriver did not start: ${why}${tail(driver.output())}`);
    await driver.stop();
  }
  throw lastError;
}

// Where the machine has no GPU, GL is Mesa's software rasteriser, and WebKit's
// painter threads drawing the layers through it were seen to crash the web
// process inside the rasteriser ("WebProcess CRASHED", a check failing with
// "Could not parse script result" and then "page crash or hang"). The program
// itself paints on the processor there and only composites with GL; the
// pages are checked painted the same way. A choice made in the environment
// stays.
function hasGpuDevice() {
  try {
    return readdirSync('/dev/dri').some((name) => name.startsWith('renderD'));
  } catch {
    return false;
  }
}

function browserEnv(display, privateDir, busAddress = null) {
  const env = { ...process.env };
  if (env.WEBKIT_SKIA_ENABLE_CPU_RENDERING === undefined && !hasGpuDevice()) {
    env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = '1';
  }
  delete env.WAYLAND_DISPLAY;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (busAddress) env.DBUS_SESSION_BUS_ADDRESS = busAddress;
  for (const name of ['XDG_RUNTIME_DIR', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME']) {
    env[name] = path.join(privateDir, name.toLowerCase());
  }
  return {
    ...env,
    ...(display ? { DISPLAY: display } : {}),
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    LANG: env.LANG || 'C.UTF-8',
  };
}

function pageAddress(base, query) {
  const text = query ?? '';
  if (text.startsWith('/')) return base + text;
  if (text === '' || text.startsWith('?') || text.startsWith('#')) return `${base}/${text}`;
  return `${base}/?${text}`;
}

function storageStrings(storage) {
  const out = {};
  for (const [key, value] of Object.entries(storage ?? {})) {
    out[key] = typeof value === 'string' ? value : JSON.stringify(value);
  }
  return out;
}

function textMatcher(text) {
  if (text === undefined || text === null) return null;
  if (text instanceof RegExp) return { source: text.source, flags: text.flags };
  return { substring: String(text) };
}

function describeText(text) {
  if (text === undefined || text === null) return '';
  return text instanceof RegExp ? ` with text matching ${text}` : ` with text ${JSON.stringify(String(text))}`;
}

// The first element that matches, or what was seen instead; with
// `onlyWhether`, whether one matches: an element that is taken out of the
// page while the driver makes a handle for it fails the script as stale.
const kFindScript = `
  const [selector, matcher, visible, onlyWhether] = arguments;
  let all;
  try { all = Array.from(document.querySelectorAll(selector)); }
  catch (error) { return { invalid: String(error) }; }
  const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const matches = (el) => {
    if (!matcher) return true;
    const text = el.textContent ?? '';
    if (matcher.substring !== undefined) return text.includes(matcher.substring);
    return new RegExp(matcher.source, matcher.flags).test(text);
  };
  const found = all.filter((el) => (!visible || shown(el)) && matches(el));
  if (onlyWhether) return found.length > 0;
  return found.length > 0 ? found[0] : { count: all.length, shown: all.filter(shown).length };
`;

// Whether the element has stayed where it is for two frames: a click the
// driver aims at an element still moving (a list scrolling to its end, a
// preview taking its place) lands beside it.
const kSettledScript = `
  const element = arguments[0];
  const box = () => {
    const rect = element.getBoundingClientRect();
    return [rect.x, rect.y, rect.width, rect.height].join(' ');
  };
  const before = box();
  return new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(() => done(element.isConnected && box() === before))),
  );
`;

// `display`, a number, puts the private X server on that display; without it
// the first free display is taken.
export async function startBrowser({ display: displayNumber } = {}) {
  const dist = frontendDist();
  if (!existsSync(path.join(dist, 'index.html'))) {
    throw new Error(
      `no built pages at ${dist}: build them (vite build --outDir …) and point TARVO_FRONTEND_DIST at them`,
    );
  }
  const binary = findMiniBrowser();
  const privateDir = mkdtempSync(path.join(os.tmpdir(), 'tarvo-e2e-'));
  const removePrivateDir = () => rmSync(privateDir, { recursive: true, force: true });
  const cancelExitRemoval = atExit(removePrivateDir);
  let setup = null;
  let sequence = 0;
  let server = null;
  let xvfb = null;
  let bus = null;
  let webDriver = null;
  let driver = null;
  let closing = null;
  let display = '';

  async function shutDown() {
    if (driver) {
      await bounded(driver.quit(), 10_000, 'ending the browser session').catch(() => {});
    }
    if (webDriver) await webDriver.stop();
    if (xvfb) await xvfb.stop();
    if (bus) await bus.stop();
    if (server) await server.close();
    removePrivateDir();
    cancelExitRemoval();
  }

  try {
    server = await startServer({ root: dist, currentSetup: () => setup });
    ({ xvfb, display } = await startXvfb(browserEnv(null, privateDir), displayNumber));
    const busEnv = browserEnv(display, privateDir);
    await mkdir(busEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    let busAddress;
    ({ bus, address: busAddress } = await startSessionBus(busEnv));
    const env = browserEnv(display, privateDir, busAddress);
    const started = await startDriver(env);
    webDriver = started.webDriver;
    const agent = new http.Agent({ keepAlive: false });
    try {
      driver = await bounded(
        new Builder()
          .disableEnvironmentOverrides()
          .usingServer(started.url)
          .usingHttpAgent(agent)
          .withCapabilities({
            browserName: 'MiniBrowser',
            'webkitgtk:browserOptions': { binary, args: ['--automation'] },
          })
          .build(),
        kSessionTimeoutMs,
        'opening a MiniBrowser session',
      );
    } catch (error) {
      throw new Error(`MiniBrowser session did not open: ${error.message}${tail(webDriver.output())}`);
    }
    await driver.manage().setTimeouts({ script: kCommandTimeoutMs, pageLoad: kCommandTimeoutMs });
    await driver
      .manage()
      .window()
      .setRect({ x: 0, y: 0, width: 1280, height: 900 })
      .catch(() => {});
  } catch (error) {
    await shutDown();
    throw error;
  }

  async function page(source, ...args) {
    return bounded(driver.executeScript(source, ...args), kCommandTimeoutMs, 'a page script');
  }

  // Polls `probe` until it gives something other than undefined; `explain`
  // says, at the deadline, what was seen instead.
  async function poll(probe, timeout, explain) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await probe();
      if (value !== undefined) return value;
      if (Date.now() >= deadline) throw new Error(await explain());
      await delay(kPollMs);
    }
  }

  async function harnessState(expression, fallback) {
    return page(`const h = window.__tarvoE2E; return h ? (${expression}) : ${JSON.stringify(fallback)};`);
  }

  async function setAnswer(command, answer) {
    if (!setup) throw new Error('open() a page first');
    setup.answers[command] = answer;
    await page('window.__tarvoE2E?.setAnswer(arguments[0], arguments[1]);', command, answer);
  }

  async function emitWith(event, payloads, { timeout = kDefaultWaitMs, requireListener = true } = {}) {
    if (requireListener) {
      await poll(
        async () => ((await harnessState(`h.listenerCount(${JSON.stringify(event)})`, 0)) > 0 ? true : undefined),
        timeout,
        async () => {
          const others = await harnessState(`h.otherTargetCount(${JSON.stringify(event)})`, 0);
          return `emit: the page has no listener for ${event} after ${timeout} ms` +
            (others > 0 ? ` (${others} listen for another window)` : '');
        },
      );
    }
    return page('return window.__tarvoE2E.deliverMany(arguments[0], arguments[1]);', event, payloads);
  }

  const browser = {
    display,
    server: server.url,
    get driver() {
      return driver;
    },

    async open(query = '', { answers = {}, storage = {}, windowLabel = 'main' } = {}) {
      sequence += 1;
      setup = {
        id: `${process.pid}-${sequence}`,
        windowLabel,
        storage: storageStrings(storage),
        answers: JSON.parse(JSON.stringify(answers)),
      };
      const address = pageAddress(server.url, query);
      // A fresh document each time, even when only the fragment differs.
      await bounded(driver.get('about:blank'), kCommandTimeoutMs, 'leaving the page');
      await bounded(driver.get(address), kCommandTimeoutMs, `loading ${address}`);
      const id = await harnessState('h.id', null);
      if (id !== setup.id) throw new Error(`${address} loaded without the stand-in shell bridge`);
    },

    async script(source, ...args) {
      return page(source, ...args);
    },

    async calls(command) {
      const all = await harnessState('h.calls', []);
      return command === undefined ? all : all.filter((call) => call.command === command);
    },

    async waitForCall(command, { count = 1, timeout = kDefaultWaitMs } = {}) {
      let seen = [];
      return poll(
        async () => {
          seen = await browser.calls(command);
          return seen.length >= count ? (seen[count - 1].args ?? null) : undefined;
        },
        timeout,
        async () => {
          const all = (await browser.calls()).map((call) => call.command);
          return `waitForCall: ${command} was called ${seen.length} time(s) within ${timeout} ms, ` +
            `waited for call ${count}; calls so far: ${JSON.stringify(all)}`;
        },
      );
    },

    async emitted(event) {
      const all = await harnessState('h.emitted', []);
      return event === undefined ? all : all.filter((entry) => entry.event === event);
    },

    async waitForEmit(event, { count = 1, timeout = kDefaultWaitMs } = {}) {
      let seen = [];
      return poll(
        async () => {
          seen = await browser.emitted(event);
          return seen.length >= count ? (seen[count - 1].payload ?? null) : undefined;
        },
        timeout,
        async () => `waitForEmit: ${event} was emitted ${seen.length} time(s) within ${timeout} ms, waited for ${count}`,
      );
    },

    async pageErrors() {
      return harnessState('h.errors', []);
    },

    answer: (command, value) => setAnswer(command, value),
    fail: (command, text) => setAnswer(command, { reject: String(text) }),
    hold: (command) => setAnswer(command, { hold: true }),

    // Settles the oldest held call of `command`, waiting for one to be made.
    async release(command, value, { reject = false, timeout = kDefaultWaitMs } = {}) {
      await poll(
        async () => ((await page('return window.__tarvoE2E?.release(arguments[0], arguments[1], arguments[2]) ?? false;',
          command, value === undefined ? null : value, reject)) ? true : undefined),
        timeout,
        async () => `release: no held call of ${command} within ${timeout} ms`,
      );
    },

    async listenerCount(event) {
      return harnessState(`h.listenerCount(${JSON.stringify(event)})`, 0);
    },

    // Waits for the page to listen to `event`, then delivers it; returns how
    // many listeners got it.
    async emit(event, payload, options) {
      const [delivered] = await emitWith(event, [payload === undefined ? null : payload], options);
      return delivered;
    },

    async emitMany(event, payloads, options) {
      return emitWith(event, payloads, options);
    },

    async waitFor(selector, { text, timeout = kDefaultWaitMs, visible = true } = {}) {
      let last = null;
      return poll(
        async () => {
          try {
            const found = await page(kFindScript, selector, textMatcher(text), visible);
            if (found instanceof WebElement) return !visible || (await page(kSettledScript, found)) ? found : undefined;
            if (found?.invalid) throw new Error(`waitFor: ${selector} is no selector: ${found.invalid}`);
            last = found;
            return undefined;
          } catch (failure) {
            // The element found was replaced (a list drawn again) before
            // the driver held it: look again.
            if (failure instanceof driverErrors.StaleElementReferenceError) return undefined;
            throw failure;
          }
        },
        timeout,
        async () =>
          `waitFor: nothing ${visible ? 'shown ' : ''}matches ${selector}${describeText(text)} within ${timeout} ms ` +
          `(${last?.count ?? 0} match the selector, ${last?.shown ?? 0} of them shown)`,
      );
    },

    // The driver's own getText() leaves out text that WebKit shows (a
    // button's label beside an icon), so checks read the rendered text here.
    async text(target) {
      const element = typeof target === 'string' ? await browser.waitFor(target) : target;
      return page('return arguments[0].innerText.trim();', element);
    },

    async click(selector, options) {
      const element = await browser.waitFor(selector, options);
      await element.click();
      return element;
    },

    async waitForGone(selector, { text, timeout = kDefaultWaitMs, visible = true } = {}) {
      await poll(
        async () => {
          const found = await page(kFindScript, selector, textMatcher(text), visible, true);
          if (found?.invalid) throw new Error(`waitForGone: ${selector} is no selector: ${found.invalid}`);
          return found ? undefined : true;
        },
        timeout,
        async () => `waitForGone: ${selector}${describeText(text)} still ${visible ? 'shown' : 'present'} after ${timeout} ms`,
      );
    },

    // Polls a page script until it returns something truthy, and returns that.
    async waitUntil(source, { timeout = kDefaultWaitMs, message } = {}) {
      let last;
      return poll(
        async () => {
          last = await page(source);
          return last ? last : undefined;
        },
        timeout,
        async () => message ?? `waitUntil: the script still gave ${JSON.stringify(last)} after ${timeout} ms`,
      );
    },

    async screenshot(name) {
      const dir = artifactsDir();
      await mkdir(dir, { recursive: true });
      const file = path.join(dir, `${String(name).replace(/\.png$/i, '').replace(/[^\w.-]+/g, '-')}.png`);
      // WebKit can hand out the last composited frame: two animation frames
      // make sure what the page already holds has been painted.
      await browser.script('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));');
      const data = await bounded(driver.takeScreenshot(), kCommandTimeoutMs, 'a screenshot');
      await writeFile(file, Buffer.from(data, 'base64'));
      return file;
    },

    close() {
      closing ??= shutDown();
      return closing;
    },
  };
  return browser;
}
