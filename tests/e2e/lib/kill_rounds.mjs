// Rounds of kill -9 in the middle of a burst of hotkey captures, each followed by a restart that
// is compared with the library folder: images on disk that the page does not list (orphans), and
// captures on disk or in the manifest at the kill that are not listed after it, and listed ones
// without an image (lost).
import fs from 'node:fs';
import path from 'node:path';
import { sleep, waitFor } from './harness.mjs';
import { recentIds as allRecentIds } from './recent.mjs';
import { keyPresser } from './xkeys.mjs';

export const KILL_HOTKEY = 'ctrl+alt+f';

const recentIds = (driver) => allRecentIds(driver, null);

// The program below the driver in the process tree.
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

const minus = (a, b) => a.filter((x) => !b.includes(x));

// `env` is started with a session bus and no program yet. Answers one record a round, and the
// record of a last clean restart: {round, kept, pressed, unstored, orphans, lost, listed}.
export async function killRounds(env, { rounds, presses = 8, onRound = () => {} }) {
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [KILL_HOTKEY] } });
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
      return [];
    }
  };
  const presser = await keyPresser(env, ['Control_L', 'Alt_L', 'f']);

  async function start() {
    const driver = await env.session();
    await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
    await waitFor(async () => (await recentIds(driver)) !== null, 20000, 'page ready');
    return driver;
  }

  // What the restarted page lists once it has taken in the folder, against the folder and what
  // was there before the kill; then the page's own save must list the same.
  async function settled(driver, before) {
    const onDisk = images();
    const shown = await waitFor(async () => {
      const ids = await recentIds(driver);
      return ids && ids.length >= onDisk.length ? ids : null;
    }, 20000, `${onDisk.length} screenshots listed`).catch(() => null);
    const listed = (shown ?? (await recentIds(driver)) ?? []).slice().sort();
    await waitFor(() => JSON.stringify(manifestIds()) === JSON.stringify(listed), 15000, 'manifest as listed').catch(() => null);
    const known = [...new Set([...before, ...onDisk])];
    return { listed, orphans: minus(onDisk, listed), lost: [...new Set([...minus(known, listed), ...minus(listed, onDisk)])] };
  }

  const out = [];
  let driver = await start();
  for (let round = 1; round <= rounds; round++) {
    const startCount = images().length;
    const pid = programPid(env.driverProc.pid);
    if (!pid) throw new Error(`round ${round}: program process not found`);
    // Presses 150 ms apart (from before the hotkey is registered until the first new image is on
    // disk, then `presses` more); the kill lands a varying time into the burst.
    let pressed = 0;
    let stop = false;
    let first = -1;
    const burst = (async () => {
      const end = Date.now() + 30000;
      while (!stop && Date.now() < end && (first < 0 || pressed < first + presses)) {
        presser.press();
        pressed++;
        await sleep(150);
        if (first < 0 && images().length > startCount) first = pressed;
      }
    })();
    await waitFor(() => first >= 0, 30000, `round ${round}: first capture on disk`);
    await sleep([0, 90, 200, 40, 300][round % 5]);
    const shownBefore = (await recentIds(driver)) ?? [];
    process.kill(pid, 'SIGKILL');
    stop = true;
    await burst;
    const before = [...new Set([...images(), ...manifestIds()])];
    // Shown by the page but not yet on disk when the process died: gone with it, by nature.
    const unstored = minus(shownBefore, before).length;
    pressed -= first - 1;
    try {
      await Promise.race([driver.quit(), sleep(3000)]);
    } catch {}
    env.driver = null;
    await sleep(300);

    driver = await start();
    const r = await settled(driver, before);
    const rec = { round, kept: r.listed.length - startCount, pressed, unstored, ...r };
    out.push(rec);
    onRound(rec);
  }
  // A last, clean restart lists the same set again.
  const last = out[out.length - 1]?.listed ?? [];
  try {
    await Promise.race([driver.quit(), sleep(3000)]);
  } catch {}
  env.driver = null;
  // Ending the session ends the program; one that stays gets SIGTERM, a quit of its own.
  const pid = programPid(env.driverProc.pid);
  const gone = () => {
    try {
      return / Z /.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return true;
    }
  };
  if (pid && !(await waitFor(gone, 5000, 'program end').catch(() => false))) {
    try {
      process.kill(pid, 'SIGTERM');
    } catch {}
    await waitFor(gone, 10000, 'program end after SIGTERM');
  }
  driver = await start();
  const final = await settled(driver, last);
  out.push({ round: 'final', kept: 0, pressed: 0, unstored: 0, ...final });
  return out;
}
