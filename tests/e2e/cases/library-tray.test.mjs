// Closed to the tray, the main window's editor gives up what it draws for the open capture (its
// stage and decoded picture); shown again, it draws the same capture with its annotations and
// undo history as they were.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { By, Key, Origin } from 'selenium-webdriver';
import { Env, sleep, waitFor } from '../lib/harness.mjs';
import { comm, tree } from '../../../bench/proctree.mjs';

const STAGE = `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));`;

const stageState = (driver) =>
  driver
    .executeScript(
      `${STAGE}
       const img = st && st.findOne('.capture-surface').image();
       return { stages: window.Konva ? Konva.stages.length : 0, drawn: !!img && img.complete && img.naturalWidth > 0,
         annotations: st ? st.find('.annotation').length : 0,
         cardThumb: !!document.querySelector('[data-testid=recent-list] [data-screenshot-id] img') };`,
    )
    .catch((err) => ({ error: String(err) }));

const mainShown = (env) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout?.trim() !== '';

async function until(driver, pred, ms, what) {
  let last;
  try {
    return await waitFor(async () => pred((last = await stageState(driver))), ms, what);
  } catch (err) {
    throw new Error(`${err.message}; last seen ${JSON.stringify(last)}`);
  }
}

// The desktop's colour, as the web process holds a decoded picture of it (BGRA, opaque).
const DESKTOP = '#3366cc';
const DESKTOP_PIXEL = Buffer.from([0xcc, 0x66, 0x33, 0xff]);

// MiB of the web process's anonymous pages that begin with a desktop pixel: a decoded copy of
// a capture of the bare desktop fills whole pages with it.
function desktopPicturesMiB(env) {
  const web = tree(env.driverProc.pid).find((p) => comm(p).startsWith('WebKitWebProces'));
  if (!web) return NaN;
  const fd = fs.openSync(`/proc/${web}/mem`, 'r');
  const buf = Buffer.alloc(1 << 20);
  let pages = 0;
  try {
    let range = null;
    for (const line of fs.readFileSync(`/proc/${web}/smaps`, 'utf8').split('\n')) {
      const m = line.match(/^([0-9a-f]+)-([0-9a-f]+) rw\S+ \S+ \S+ 0\s*$/);
      if (m) range = [parseInt(m[1], 16), parseInt(m[2], 16)];
      else if (/^[0-9a-f]+-/.test(line)) range = null;
      const anon = line.match(/^Anonymous:\s+(\d+)/);
      if (!anon || !range || Number(anon[1]) < 1024) continue;
      for (let at = range[0]; at < range[1]; at += buf.length) {
        let n = 0;
        try {
          n = fs.readSync(fd, buf, 0, Math.min(buf.length, range[1] - at), at);
        } catch {
          continue;
        }
        for (let i = 0; i + 4 <= n; i += 4096) if (buf.compare(DESKTOP_PIXEL, 0, 4, i, i + 4) === 0) pages += 1;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return (pages * 4096) / 1048576;
}

async function dragOnImage(driver, from, to) {
  const [a, b] = await driver.executeScript(
    `${STAGE}
     const r = st.findOne('.capture-surface').getClientRect(); const c = st.container().getBoundingClientRect();
     const at = (p) => ({ x: Math.round(c.left + r.x + p[0] * st.scaleX()), y: Math.round(c.top + r.y + p[1] * st.scaleX()) });
     return [at(arguments[0]), at(arguments[1])];`,
    from,
    to,
  );
  await driver
    .actions({ async: true })
    .move({ x: a.x, y: a.y, origin: Origin.VIEWPORT })
    .press()
    .move({ x: Math.round((a.x + b.x) / 2), y: Math.round((a.y + b.y) / 2), origin: Origin.VIEWPORT, duration: 30 })
    .move({ x: b.x, y: b.y, origin: Origin.VIEWPORT, duration: 30 })
    .release()
    .perform();
  await sleep(100);
}

test('closed to the tray the editor lets go of its drawing, and shows the same capture when it comes back', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  env.writeSettings({ minimizeToTray: true, launchAtStartup: false });
  spawnSync('xsetroot', ['-solid', DESKTOP], { env: env.env, timeout: 5000 });
  const driver = await env.session();

  await t.test('a capture is drawn with two rectangles on it', async () => {
    env.launch(['--capture=fullscreen']);
    await until(driver, (s) => s.drawn && s.cardThumb, 30000, 'the capture on the stage and its card thumbnail');
    await waitFor(() => mainShown(env), 10000, 'the main window shown');
    await driver.findElement(By.css('[data-testid="editor-toolbar"] button[data-tool="rectangle"]')).click();
    await dragOnImage(driver, [100, 100], [300, 250]);
    await dragOnImage(driver, [400, 100], [600, 250]);
    await until(driver, (s) => s.annotations === 2, 5000, 'two annotations');
  });

  await t.test('closed to the tray: no stage is left', async () => {
    spawnSync('wmctrl', ['-F', '-c', 'Vorn Screenshot'], { env: env.env, timeout: 5000 });
    await waitFor(() => !mainShown(env), 10000, 'the main window hidden');
    await until(driver, (s) => s.stages === 0, 15000, 'the stage released');
    // Nor a decoded copy of the capture (8 MB), which WebKit's cache kept until the next capture.
    let held = NaN;
    await waitFor(() => (held = desktopPicturesMiB(env)) < 2, 15000, 'no decoded capture in the web process').catch((err) => {
      throw new Error(`${err.message}; last seen ${held.toFixed(1)} MiB of desktop pixels`);
    });
  });

  await t.test('shown again: the capture, its annotations and its undo history are back', async () => {
    env.launch([]);
    await waitFor(() => mainShown(env), 10000, 'the main window shown again');
    await until(driver, (s) => s.drawn && s.annotations === 2 && s.stages === 1, 15000, 'the capture drawn again');
    await driver.executeScript(`document.querySelector('[data-testid=editor-scroll-area]').focus()`).catch(() => {});
    await driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown('z').keyUp('z').keyUp(Key.CONTROL).perform();
    await until(driver, (s) => s.annotations === 1, 5000, 'one rectangle undone');
  });
});
