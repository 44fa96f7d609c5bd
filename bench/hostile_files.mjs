// Hostile files on disk, measured from outside: for each case the program starts over a settings
// file or a library that is not what it should be; figures are launch → page title, the longest a
// cheap command waited on the main loop for 3 s after it, the peak PSS of the process tree, files
// changed outside the scopes (sentinels in ~/Pictures), and whether one capture made then (a second
// launch --capture=fullscreen) reached the library's manifest. Figures only.
//   node bench/hostile_files.mjs
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, waitFor } from '../tests/e2e/lib/harness.mjs';
import { comm, tree, treePss } from './proctree.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC', 'base64');
const mkfifo = (f) => spawnSync('mkfifo', [f]);
const settingsFile = (home) => path.join(home, '.config', 'Vorn Screenshot', 'settings.json');
const libraryOf = (home) => path.join(home, '.local', 'share', 'com.vorn.screenshot', 'library');
const entry = (id, extra = {}) => ({ id, name: id, timestamp: 1_700_000_000_000, width: 1, height: 1, annotations: [], imageRelativePath: `library/images/${id}.png`, ...extra });

const CASES = {
  'settings.json nested 100,000 deep': (home) => fs.writeFileSync(settingsFile(home), '['.repeat(100000) + ']'.repeat(100000)),
  'settings.json a FIFO': (home) => mkfifo(settingsFile(home)),
  'settings.json a link to /dev/zero': (home) => fs.symlinkSync('/dev/zero', settingsFile(home)),
  'settings.json 1 GiB (sparse)': (home) => {
    fs.writeFileSync(settingsFile(home), '[');
    fs.truncateSync(settingsFile(home), 1 << 30);
  },
  'settings.json a 64 MiB array': (home) => fs.writeFileSync(settingsFile(home), '[' + '0,'.repeat(32 * 1024 * 1024 - 1) + '0]'),
  'thumbnail a FIFO, six sparse 255 MiB thumbnails': (home) => {
    const lib = libraryOf(home);
    fs.mkdirSync(path.join(lib, 'thumbnails'), { recursive: true });
    const ids = ['fifo', ...Array.from({ length: 6 }, (_, i) => `big${i}`)];
    for (const id of ids) fs.writeFileSync(path.join(lib, 'images', `${id}.png`), PNG);
    mkfifo(path.join(lib, 'thumbnails', 'fifo.a.png'));
    for (const id of ids.slice(1)) {
      fs.writeFileSync(path.join(lib, 'thumbnails', `${id}.a.png`), PNG);
      fs.truncateSync(path.join(lib, 'thumbnails', `${id}.a.png`), 255 * 1024 * 1024);
    }
    fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots: ids.map((id) => entry(id, { thumbnailFile: `${id}.a.png` })) }));
  },
  'manifest.json a FIFO': (home) => mkfifo(path.join(libraryOf(home), 'manifest.json')),
  'images/ and thumbnails/ links into ~/Pictures': (home) => {
    const lib = libraryOf(home);
    fs.rmSync(path.join(lib, 'images'), { recursive: true });
    fs.symlinkSync(path.join(home, 'Pictures'), path.join(lib, 'images'));
    fs.symlinkSync(path.join(home, 'Pictures'), path.join(lib, 'thumbnails'));
    fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots: [entry('holiday', { thumbnailFile: 'holiday.abc.png' })] }));
  },
};

function snapshot(dir) {
  return Object.fromEntries(fs.readdirSync(dir).map((n) => [n, fs.readFileSync(path.join(dir, n)).toString('base64')]));
}
const listed = (home) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(libraryOf(home), 'manifest.json'), 'utf8')).screenshots.length;
  } catch {
    return -1;
  }
};

async function run(name, make) {
  const env = await new Env().start({ bus: true });
  try {
    env.writeSettings({ launchAtStartup: false });
    fs.rmSync(settingsFile(env.home));
    const pictures = path.join(env.home, 'Pictures');
    fs.mkdirSync(pictures, { recursive: true });
    fs.writeFileSync(path.join(pictures, 'family.png'), PNG);
    fs.writeFileSync(path.join(pictures, 'holiday.abc.png'), PNG);
    fs.utimesSync(path.join(pictures, 'family.png'), new Date(1_600_000_000_000), new Date(1_600_000_000_000));
    fs.mkdirSync(path.join(libraryOf(env.home), 'images'), { recursive: true });
    make(env.home);
    const before = snapshot(pictures);
    let peak = 0;
    let root = null;
    const sampler = setInterval(() => {
      root ??= env.driverProc ? tree(env.driverProc.pid).find((p) => comm(p).startsWith('vorn-screensho')) : null;
      if (root) peak = Math.max(peak, treePss(root).total);
    }, 100);
    const t0 = performance.now();
    let title = 'never';
    let hold = NaN;
    let captured = 'no page';
    try {
      const driver = await env.session();
      await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 60000, 'page title');
      title = `${(performance.now() - t0).toFixed(0)} ms`;
      hold = await driver.executeAsyncScript(
        `const done = arguments[0]; let worst = 0; const end = performance.now() + 3000;
         (async () => { while (performance.now() < end) { const t = performance.now();
           await window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_app_info', args: {}}));
           worst = Math.max(worst, performance.now() - t); await new Promise((r) => setTimeout(r, 5)); } done(worst); })();`,
      );
      const n = listed(env.home);
      env.launch(['--capture=fullscreen']);
      captured = await waitFor(() => listed(env.home) > n, 30000, 'capture listed').then(() => 'kept', () => 'LOST');
    } catch (err) {
      title = `never (${String(err.message || err).slice(0, 60)})`;
    }
    clearInterval(sampler);
    const after = snapshot(pictures);
    const touched = Object.keys({ ...before, ...after }).filter((k) => before[k] !== after[k]);
    console.log(`  ${name}: launch → page ${title}; main loop held at most ${Number.isFinite(hold) ? hold.toFixed(0) : '?'} ms; ` +
      `peak tree PSS ${peak.toFixed(0)} MiB; files changed outside the scopes ${touched.length ? touched.join(', ') : 'none'}; capture ${captured}`);
  } finally {
    await env.stop();
  }
}

console.log(`[bench/hostile_files] load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
await run('baseline (no such file)', () => {});
for (const [name, make] of Object.entries(CASES)) await run(name, make);
