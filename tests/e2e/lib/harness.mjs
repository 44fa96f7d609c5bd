// End-to-end harness: a private X server with openbox, a private session bus, a temporary HOME,
// and the real executable driven through WebKitWebDriver. Every process started here is ended
// here, by its id.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
export const binary = process.env.VORN_BINARY || path.join(repo, 'build', 'vorn-screenshot');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

function track(list, child) {
  list.push(child);
  return child;
}

// No WebDriver call may hang a test: the web view's script limit is 30 s, so 60 s means stuck.
export const WEBDRIVER_CALL_MS = 60000;

function withLimit(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`WebDriver call ${what} took more than ${ms} ms`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// With `look`, `pred` judges what look() returns, and a timeout says what was seen last.
async function waitFor(pred, timeoutMs, what, { look } = {}) {
  const end = Date.now() + timeoutMs;
  let seen;
  for (;;) {
    const v = look ? await pred((seen = await look())) : await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${look ? `; last seen ${JSON.stringify(seen)}` : ''}`);
    await sleep(50);
  }
}

// Starts Xvfb on a free display (-displayfd) and openbox on it.
export async function startDisplay(procs, { width = 1920, height = 1080, wm = true } = {}) {
  const xvfb = track(
    procs,
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '+extension', 'RANDR'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    }),
  );
  let out = '';
  xvfb.stdio[3].on('data', (d) => (out += d.toString()));
  await waitFor(() => out.includes('\n'), 10000, 'Xvfb display');
  const display = `:${out.trim()}`;
  if (wm) {
    track(procs, spawn('openbox', [], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' }));
    await sleep(300);
  }
  return display;
}

// A private session bus; its address is returned.
export async function startBus(procs, dir) {
  const bus = track(
    procs,
    spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1', `--address=unix:path=${dir}/bus`], {
      stdio: ['ignore', 'pipe', 'ignore'],
    }),
  );
  let out = '';
  bus.stdout.on('data', (d) => (out += d.toString()));
  await waitFor(() => out.includes('\n'), 10000, 'dbus-daemon');
  return out.trim();
}

// A temporary HOME with XDG folders and user-dirs.dirs.
export function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-'));
  const home = path.join(root, 'home');
  for (const d of ['.config', '.local/share', '.cache', 'Downloads', 'Pictures', 'Desktop', 'tmp', 'run'])
    fs.mkdirSync(path.join(home, d), { recursive: true });
  fs.chmodSync(path.join(home, 'run'), 0o700);
  fs.writeFileSync(
    path.join(home, '.config', 'user-dirs.dirs'),
    'XDG_DOWNLOAD_DIR="$HOME/Downloads"\nXDG_PICTURES_DIR="$HOME/Pictures"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n',
  );
  return { root, home };
}

export function envFor(home, display, bus) {
  const env = {
    PATH: process.env.PATH,
    HOME: home,
    DISPLAY: display,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    TMPDIR: path.join(home, 'tmp'),
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    LANG: 'C.UTF-8',
    DBUS_SESSION_BUS_ADDRESS: bus || 'disabled:',
  };
  return env;
}

// One test environment. `session()` starts the program under WebKitWebDriver and returns a driver.
export class Env {
  constructor() {
    this.procs = [];
    this.logs = [];
  }

  async start({ bus = false, width, height, extraEnv = {} } = {}) {
    const { root, home } = makeHome();
    this.root = root;
    this.home = home;
    try {
      this.display = await startDisplay(this.procs, { width, height });
      this.bus = bus ? await startBus(this.procs, root) : null;
    } catch (err) {
      // The case has not registered its clean-up yet: what was started would keep its file running.
      await this.stop();
      throw err;
    }
    this.env = { ...envFor(home, this.display, this.bus), ...extraEnv };
    return this;
  }

  // The program's settings file, written before it starts; returns its path.
  writeSettings(doc) {
    const dir = path.join(this.home, '.config', 'Vorn Screenshot');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'settings.json');
    fs.writeFileSync(file, JSON.stringify(doc));
    return file;
  }

  // Starts the program (or `program`, another one) directly, without a driver; answers the child.
  launch(args = [], extraEnv = {}, program = binary) {
    const child = track(this.procs, spawn(program, args, { env: { ...this.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] }));
    child.out = '';
    child.err = '';
    child.stdout.on('data', (d) => (child.out += d.toString()));
    child.stderr.on('data', (d) => (child.err += d.toString()));
    child.exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    this.logs.push(child);
    return child;
  }

  // `program`: another build of the executable (the loopback-update build).
  async session(args = [], extraEnv = {}, { program = binary } = {}) {
    const port = await freePort();
    const drv = track(
      this.procs,
      spawn('WebKitWebDriver', [`--port=${port}`], { env: { ...this.env, ...extraEnv }, stdio: ['ignore', 'pipe', 'pipe'] }),
    );
    drv.err = '';
    drv.stdout.on('data', (d) => (drv.err += d.toString()));
    drv.stderr.on('data', (d) => (drv.err += d.toString()));
    this.driverProc = drv;
    await waitFor(
      () =>
        new Promise((resolve) => {
          const s = net.connect(port, '127.0.0.1', () => {
            s.end();
            resolve(true);
          });
          s.on('error', () => resolve(false));
        }),
      10000,
      'WebKitWebDriver',
    );
    const caps = {
      browserName: 'VornScreenshot',
      'webkitgtk:browserOptions': { binary: program, args: ['--webdriver-automation', ...args] },
    };
    // The builder gives a thenable that resolves to the driver the tests then hold: the limit goes
    // on that one, or no call a test makes is bounded.
    const built = new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(caps).build();
    const driver = await withLimit(Promise.resolve(built), WEBDRIVER_CALL_MS, 'newSession');
    const execute = driver.execute.bind(driver);
    // A case may let its scripts run longer than the default; its calls then get that much more.
    let scriptMs = 0;
    driver.execute = (cmd) => {
      if (cmd.getName() === 'setTimeouts' && typeof cmd.getParameter('script') === 'number') scriptMs = cmd.getParameter('script');
      return withLimit(execute(cmd), Math.max(WEBDRIVER_CALL_MS, scriptMs + 30000), cmd.getName());
    };
    this.driver = driver;
    await this.driver.manage().setTimeouts({ script: 30000, pageLoad: 30000 });
    // A new session can answer before the page's modules ran; scripts that hook the page's event
    // dispatch would then be overwritten by it. Bounded and not fatal: some cases load no page.
    const until = Date.now() + 15000;
    while (Date.now() < until) {
      const ready = await driver
        .executeScript("return document.readyState === 'complete' && typeof window.__vorn_dispatch === 'function'")
        .catch(() => false);
      if (ready) break;
      await sleep(50);
    }
    // The main window comes into view once its page has drawn, a few frames after its elements
    // exist; input sent before then reaches no window. Bounded and not fatal, like the wait above.
    const shownBy = Date.now() + 10000;
    const shown = () =>
      spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: this.env, encoding: 'utf8', timeout: 5000 }).stdout?.trim();
    while (Date.now() < shownBy && !shown()) await sleep(50);
    return this.driver;
  }

  // Output the program wrote (through the driver, or launched directly).
  output() {
    return [this.driverProc?.err || '', ...this.logs.map((c) => c.err + c.out)].join('\n');
  }

  async stop() {
    if (this.driver) {
      try {
        await Promise.race([this.driver.quit(), sleep(5000)]);
      } catch {}
    }
    for (const p of this.procs.reverse()) {
      if (p.exitCode === null && p.signalCode === null) {
        try {
          p.kill('SIGTERM');
        } catch {}
      }
    }
    await sleep(200);
    for (const p of this.procs) {
      if (p.exitCode === null && p.signalCode === null) {
        try {
          p.kill('SIGKILL');
        } catch {}
      }
    }
    // The program's own processes (WebKit's web and network processes) end with it.
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Calls a program command from the page; resolves {ok, value} or {ok:false, error}.
export async function invoke(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}))
       .then((v) => done({ok: true, value: JSON.parse(v)}), (e) => done({ok: false, error: String(e && e.message !== undefined ? e.message : e)}));`,
    name,
    args,
  );
}

// Waits for `n` animation frames of the page, or 1 s when it paints none (a hidden window).
export async function frames(driver, n = 2) {
  return driver.executeAsyncScript(
    `const [n, done] = arguments; let left = n; const t = setTimeout(() => done(false), 1000);
     const step = () => (--left <= 0 ? (clearTimeout(t), done(true)) : requestAnimationFrame(step));
     requestAnimationFrame(step);`,
    n,
  );
}

export const artefacts = process.env.VORN_E2E_ARTEFACTS || path.join(repo, 'build', 'e2e-artifacts');

// A picture of the page for people to look at; bounded, and never a reason to fail.
export async function snap(driver, name) {
  const take = (async () => {
    await driver.executeAsyncScript('const d = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => d()));');
    fs.mkdirSync(artefacts, { recursive: true });
    fs.writeFileSync(path.join(artefacts, name), Buffer.from(await driver.takeScreenshot(), 'base64'));
  })().catch((err) => console.error(`screenshot ${name} failed:`, err));
  await Promise.race([take, sleep(10000)]);
}

export { sleep, waitFor };
