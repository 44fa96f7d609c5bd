// A burst of hotkey captures cut short by kill -9: after a restart every image on disk is listed
// and every listed entry has its image (no orphans, nothing lost), round after round.
// VORN_KILL_ROUNDS sets the number of rounds (3 by default).
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Env, sleep, waitFor } from '../lib/harness.mjs';

const ROUNDS = Number(process.env.VORN_KILL_ROUNDS || 3);
const HOTKEY = 'ctrl+alt+f';
const PRESSES = 8;

// Presses ctrl+alt+f through XTest once per line read.
const PRESSER = `
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
kc = lambda s: x.XKeysymToKeycode(d, x.XStringToKeysym(s))
keys = [kc(b'Control_L'), kc(b'Alt_L'), kc(b'f')]
print('ready', flush=True)
for _ in sys.stdin:
    for k in keys:
        t.XTestFakeKeyEvent(d, k, 1, 0)
    for k in reversed(keys):
        t.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
`;

function programPid(root) {
  const kids = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const comm = fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim();
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push({ pid: Number(d), comm });
    } catch {}
  }
  const queue = [root];
  while (queue.length) {
    for (const k of kids.get(queue.shift()) || []) {
      if (k.comm.startsWith('vorn-screensho')) return k.pid;
      queue.push(k.pid);
    }
  }
  return null;
}

const recentIds = (driver) =>
  driver
    .executeScript(`return [...document.querySelectorAll('[data-testid=recent-list] [data-screenshot-id]')].map((e) => e.dataset.screenshotId)`)
    .catch(() => null);

test('kill -9 during a burst of captures leaves no orphan and loses nothing', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const settingsDir = path.join(env.home, '.config', 'Vorn Screenshot');
  fs.mkdirSync(settingsDir, { recursive: true });
  fs.writeFileSync(
    path.join(settingsDir, 'settings.json'),
    JSON.stringify({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [HOTKEY] } }),
  );
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const images = () => {
    try {
      return fs.readdirSync(path.join(library, 'images')).filter((n) => n.endsWith('.png')).map((n) => n.slice(0, -4)).sort();
    } catch {
      return [];
    }
  };
  const manifestIds = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots.map((e) => e.id).sort();
    } catch {
      return null;
    }
  };

  const presser = spawn('/usr/bin/python3', ['-c', PRESSER], { env: env.env, stdio: ['pipe', 'pipe', 'ignore'] });
  env.procs.push(presser);
  let said = '';
  presser.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready'), 10000, 'key presser');

  // Starts the program and waits for its page; the burst below presses until the hotkey answers.
  async function start() {
    const driver = await env.session();
    await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
    await waitFor(async () => (await recentIds(driver)) !== null, 20000, 'page ready');
    return driver;
  }

  // After a restart the page lists exactly the images on disk, and its save lists them too.
  async function settled(driver, round) {
    const onDisk = images();
    const shown = await waitFor(async () => {
      const ids = await recentIds(driver);
      return ids && ids.length === onDisk.length ? ids : null;
    }, 20000, `round ${round}: ${onDisk.length} screenshots listed`).catch(() => null);
    const listed = (shown ?? (await recentIds(driver)) ?? []).slice().sort();
    assert.deepEqual(listed, onDisk, `round ${round}: listed screenshots against images on disk`);
    await waitFor(() => JSON.stringify(manifestIds()) === JSON.stringify(onDisk), 15000, `round ${round}: manifest`);
    return onDisk.length;
  }

  let driver = await start();
  let total = 0;
  for (let round = 1; round <= ROUNDS; round++) {
    const startCount = images().length;
    const pid = programPid(env.driverProc.pid);
    assert.ok(pid, 'program process found');
    // Presses 150 ms apart (from before the hotkey is registered until the first new image is on
    // disk, then PRESSES more); the kill lands a varying time into the burst.
    let pressed = 0;
    let stop = false;
    let first = -1;
    const burst = (async () => {
      const end = Date.now() + 30000;
      while (!stop && Date.now() < end && (first < 0 || pressed < first + PRESSES)) {
        presser.stdin.write('\n');
        pressed++;
        await sleep(150);
        if (first < 0 && images().length > startCount) first = pressed;
      }
    })();
    await waitFor(() => first >= 0, 30000, `round ${round}: first capture on disk`);
    await sleep([0, 90, 200, 40, 300][round % 5]);
    process.kill(pid, 'SIGKILL');
    stop = true;
    await burst;
    pressed -= first - 1;
    try {
      await Promise.race([driver.quit(), sleep(3000)]);
    } catch {}
    env.driver = null;
    await sleep(300);

    driver = await start();
    total = await settled(driver, round);
    assert.ok(total > startCount, `round ${round}: the burst left captures`);
    console.log(`round ${round}: ${total - startCount} captures kept of ${pressed} presses, 0 orphans, 0 lost`);
  }
  // A last, clean restart lists the same set again.
  assert.equal(await settled(driver, 'final'), total);
});
