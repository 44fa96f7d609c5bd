// Library view benchmark, from outside the page's own clock: a click on "Library" → the view shows
// its count and its first card (in its text and drawn: a view laid out beforehand out of sight
// counts only once it shows), for an empty library and one of N entries with thumbnail files;
// the PSS of the program's process tree idle before the click and at its peak after it; and one
// capture (a second launch --capture=fullscreen) → listed in the manifest, with the view open.
// scrot writing the same screen is timed in the same run as the baseline. Figures only.
//   node bench/library_view.mjs [runs=3] [entries=10000]
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { comm, tree, treePss } from './proctree.mjs';

const RUNS = Number(process.argv[2] || 3);
const ENTRIES = Number(process.argv[3] || 10000);
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC', 'base64');

function writeLibrary(home, n) {
  const lib = path.join(home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const images = path.join(lib, 'images');
  const thumbs = path.join(lib, 'thumbnails');
  fs.mkdirSync(images, { recursive: true });
  fs.mkdirSync(thumbs, { recursive: true });
  const master = path.join(lib, 'fixture.bin');
  fs.writeFileSync(master, PNG);
  const screenshots = [];
  for (let i = 0; i < n; i++) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    fs.linkSync(master, path.join(images, `${id}.png`));
    fs.linkSync(master, path.join(thumbs, `${id}.b.png`));
    screenshots.push({
      id, name: `Screenshot ${i}`, timestamp: 1_700_000_000_000 - i * 60_000, width: 1920, height: 1080,
      captureMode: 'fullscreen', capturePlatform: 'linux', annotations: [], thumbnailFile: `${id}.b.png`,
      imageRelativePath: `library/images/${id}.png`,
    });
  }
  fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots }, null, 2));
  return lib;
}

const listed = (lib) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(lib, 'manifest.json'), 'utf8')).screenshots.length;
  } catch {
    return -1;
  }
};
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function scenario(n) {
  const env = await new Env().start({ bus: true });
  try {
    env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
    const lib = writeLibrary(env.home, n);
    const driver = await env.session();
    await waitFor(async () => (await driver.executeScript(`return document.querySelector('[data-testid=section-badge]')?.textContent ?? (document.querySelector('button[title=Library]') && ${n} === 0 ? '0' : '')`).catch(() => '')) === String(n), 120000, 'library loaded');
    await waitFor(() => n === 0 || listed(lib) === n, 60000, 'first save');
    await sleep(2000);
    const pid = tree(env.driverProc.pid).find((p) => comm(p).startsWith('vorn-screensho'));
    const idle = treePss(pid).total;
    let peak = idle;
    const sampler = setInterval(() => (peak = Math.max(peak, treePss(pid).total)), 100);
    const t0 = performance.now();
    await driver.executeScript('document.querySelector("button[title=Library]").click()');
    const want = n === 0 ? 'Library is empty' : `${n} ${n === 1 ? 'item' : 'items'} ready to reopen.`;
    await waitFor(
      () =>
        driver
          .executeScript(
            `const v = document.querySelector('[data-testid=library-view]');
             const card = v && v.querySelector('[data-screenshot-id]');
             return !!v && v.innerText.includes(arguments[0]) && (arguments[1] === 0 || (!!card && getComputedStyle(card).visibility === 'visible'));`,
            want,
            n,
          )
          .catch(() => false),
      120000,
      'library view shown',
    );
    const shown = performance.now() - t0;
    const cards = await driver.executeScript(`return document.querySelectorAll('[data-testid=library-view] [data-screenshot-id]').length`);
    await sleep(1500);
    const viewPeak = peak;
    const before = listed(lib);
    const t1 = performance.now();
    env.launch(['--capture=fullscreen']);
    await waitFor(() => listed(lib) > before, 120000, 'capture listed');
    const captured = performance.now() - t1;
    await sleep(1000);
    clearInterval(sampler);
    const t2 = performance.now();
    spawnSync('scrot', ['-o', path.join(env.root, 'scrot.png')], { env: env.env, timeout: 10000 });
    const scrot = performance.now() - t2;
    return { shown, cards, idle, viewPeak, peak, captured, scrot };
  } finally {
    await env.stop();
  }
}

const runs = { empty: [], full: [] };
for (let r = 0; r < RUNS; r++) {
  runs.empty.push(await scenario(0));
  runs.full.push(await scenario(ENTRIES));
}
console.log(`[bench/library_view] ${RUNS} runs, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log(`  scrot full screen to file: median ${median([...runs.empty, ...runs.full].map((x) => x.scrot)).toFixed(0)} ms`);
for (const [key, label] of [['empty', '0 entries'], ['full', `${ENTRIES} entries`]]) {
  const rs = runs[key];
  console.log(`  ${label}: click → view shown median ${median(rs.map((x) => x.shown)).toFixed(0)} ms (${rs.map((x) => x.shown.toFixed(0)).join(', ')}), ` +
    `cards in the page ${median(rs.map((x) => x.cards))}, tree PSS idle ${median(rs.map((x) => x.idle)).toFixed(0)} MiB, peak with the view ` +
    `${median(rs.map((x) => x.viewPeak)).toFixed(0)} MiB (+${median(rs.map((x) => x.viewPeak - x.idle)).toFixed(0)}), and through one capture ${median(rs.map((x) => x.peak)).toFixed(0)} MiB ` +
    `(+${median(rs.map((x) => x.peak - x.idle)).toFixed(0)}), second launch → capture in the manifest ${median(rs.map((x) => x.captured)).toFixed(0)} ms`);
}
const ratio = median(runs.full.map((x) => x.shown)) / median(runs.empty.map((x) => x.shown));
console.log(`  ${ENTRIES} against 0 entries: view shown ${ratio.toFixed(2)}× (goal ≤ 1.5×); peak over idle with the view ${median(runs.full.map((x) => x.viewPeak - x.idle)).toFixed(0)} MiB (goal < 100)`);
