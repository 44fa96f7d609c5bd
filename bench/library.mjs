// Library benchmark, measured from outside the program: launch → library drawn with 0 and 300
// entries, one capture (a second launch --capture=fullscreen) → its image and then the manifest
// committed on disk, and (when asked for) PSS of the program's process tree idle and after a run
// of captures; bench/memory.mjs measures memory on its own. scrot writing the same screen is timed
// in the same run as the baseline. Figures only.
//   [VORN_LIBRARY_KINDS=empty,large,small,files,files3000] node bench/library.mjs [runs=7] [captures=0]
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { comm, otherTool, tree, treePss } from './proctree.mjs';
import { chunk } from '../tests/e2e/lib/png.mjs';

const RUNS = Number(process.argv[2] || 7);
const CAPTURES = Number(process.argv[3] || 0);
const ENTRIES = 300;

// ---- fixture: PNG files made here; libraries of ENTRIES entries with the large thumbnails older
// versions wrote, and with card-sized ones (under the size the program keeps as they are)
// An RGB PNG whose pixels `pixel(x, y)` gives as [r, g, b].
function png(w, h, pixel) {
  const raw = Buffer.alloc((w * 3 + 1) * h);
  for (let y = 0; y < h; y++) {
    const row = y * (w * 3 + 1);
    for (let x = 0; x < w; x++) raw.set(pixel(x, y), row + 1 + x * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}
let seed = 7;
const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 16) & 0xff;
const screenPng = png(1920, 1080, (x, y) => ((x >> 4) + (y >> 4)) % 7 === 0 ? [40, 90, 200] : [240, 240, 236]);
// A busy 360 px thumbnail like those written today (about 66 KB, 88 KB in Base64).
const thumbPng = png(360, 225, (x, y) => ((x >> 1) + y) % 3 ? [rnd() & 0xe0, (x * 3) & 0xff, 220] : [20, 20, 20]);

// A calm card-sized thumbnail of about 10 KB in Base64, as a converged library holds.
const smallThumbPng = png(320, 180, (x, y) => ((y >> 3) % 4 === 0 && x % 160 < 120 ? [40, 90, 200] : [240, 240, 236]));

// `files`: the thumbnails as files beside the images, named by the manifest, as this version writes them.
function writeLibrary(home, n, thumbBytes = thumbPng, files = false) {
  const lib = path.join(home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const images = path.join(lib, 'images');
  fs.mkdirSync(images, { recursive: true });
  const master = path.join(lib, 'fixture.bin');
  fs.writeFileSync(master, screenPng);
  const thumb = `data:image/png;base64,${thumbBytes.toString('base64')}`;
  const screenshots = [];
  const thumbs = path.join(lib, 'thumbnails');
  if (files) fs.mkdirSync(thumbs, { recursive: true });
  for (let i = 0; i < n; i++) {
    const id = `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`;
    fs.linkSync(master, path.join(images, `${id}.png`));
    if (files) fs.writeFileSync(path.join(thumbs, `${id}.b.png`), thumbBytes);
    screenshots.push({
      id, name: `Screenshot ${i}`, timestamp: 1_700_000_000_000 - i * 60_000, width: 1920, height: 1080,
      captureMode: 'fullscreen', capturePlatform: 'linux',
      annotations: [{ id: `a${i}`, type: 'rectangle', x: 10, y: 10, width: 50, height: 40, strokeColor: '#ef4444', strokeWidth: 3, fillColor: 'transparent' }],
      ...(files ? { thumbnailFile: `${id}.b.png` } : { thumbnailDataUrl: thumb }), imageRelativePath: `library/images/${id}.png`,
    });
  }
  fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots }, null, 2));
  return lib;
}

const programPid = (env) => tree(env.driverProc.pid).find((p) => comm(p).startsWith('vorn-screensho'));

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => xs.map((v) => v.toFixed(0)).join(', ');

// A complete PNG ends with its IEND chunk.
function completePng(file) {
  try {
    const b = fs.readFileSync(file);
    return b.length > 12 && b.subarray(b.length - 8, b.length - 4).toString('latin1') === 'IEND';
  } catch {
    return false;
  }
}
const manifestCount = (lib) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(lib, 'manifest.json'), 'utf8')).screenshots.length;
  } catch {
    return -1;
  }
};

function timeScrot(env, out) {
  const t0 = performance.now();
  const r = spawnSync('scrot', ['-o', out], { env: env.env, timeout: 10000 });
  return r.status === 0 ? performance.now() - t0 : NaN;
}

// The harness polls every 50 ms, as coarse as the goal; a capture's file and entry are looked for every 5 ms.
async function waitClose(pred, timeoutMs, what) {
  const end = performance.now() + timeoutMs;
  while (!pred()) {
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(5);
  }
}

// One capture from outside: the second launch → its PNG complete in the library → manifest lists it.
async function oneCapture(env, lib) {
  const images = path.join(lib, 'images');
  const before = new Set(fs.readdirSync(images));
  const count = manifestCount(lib);
  const t0 = performance.now();
  env.launch(['--capture=fullscreen']);
  let file = null;
  let tFile = 0;
  try {
    // A name seen may be the writer's temporary file, gone a moment later: only a complete PNG counts.
    await waitClose(() => {
      file = fs.readdirSync(images).find((n) => !before.has(n) && n.endsWith('.png') && completePng(path.join(images, n))) || null;
      if (file) tFile = performance.now();
      return tFile > 0;
    }, 120000, 'capture image');
  } catch (err) {
    // What the program said last tells why a capture never reached the library.
    console.error(env.output().split('\n').slice(-25).join('\n'));
    throw err;
  }
  await waitClose(() => manifestCount(lib) > count, 120000, 'manifest commit');
  const tManifest = performance.now();
  return { file: tFile - t0, manifest: tManifest - t0 };
}

async function scenario(entries, { memory = false, small = false, files = false } = {}) {
  const env = await new Env().start({ bus: true });
  try {
    env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
    const lib = writeLibrary(env.home, entries, small ? smallThumbPng : thumbPng, files);
    const manifestBytes = fs.statSync(path.join(lib, 'manifest.json')).size;
    const t0 = performance.now();
    const driver = await env.session();
    // Drawn: the list counts every entry, and with entries the first card's thumbnail is decoded
    // (the list mounts only the cards near view).
    await waitFor(
      () =>
        driver
          .executeScript(
            `const n = arguments[0];
             if (n === 0) return /Recent captures will appear here/.test(document.body.innerText);
             const badge = document.querySelector('[data-testid=section-badge]');
             const card = document.querySelector('[data-testid=recent-list] [data-screenshot-id]');
             const img = card && card.querySelector('img');
             return !!badge && badge.textContent === String(n) && !!img && img.complete && img.naturalWidth > 0;`,
            entries,
          )
          .catch(() => false),
      60000,
      'library drawn',
    );
    const drawn = performance.now() - t0;
    // The start's own save settles before anything is timed.
    await waitFor(() => manifestCount(lib) === entries, 30000, 'first save');
    await sleep(3000);
    const pid = programPid(env);
    const idle = memory ? treePss(pid).total : null;
    const scrot = [];
    const caps = [];
    const nCaptures = memory ? CAPTURES : 3;
    for (let i = 0; i < nCaptures; i++) {
      if (i < 3) scrot.push(timeScrot(env, path.join(env.root, 'scrot.png')));
      caps.push(await oneCapture(env, lib));
      await sleep(300);
    }
    await sleep(3000);
    const after = memory ? treePss(pid).total : null;
    const rewritten = fs.statSync(path.join(lib, 'manifest.json')).size;
    // ksnip's launch → its window mapped, in the same session: the baseline of a start.
    const ksnip = await otherTool(env, 'ksnip', [], { windowClass: 'ksnip', settleMs: 0 });
    return { drawn, caps, scrot, idle, after, manifestBytes, rewritten, ksnip };
  } finally {
    await env.stop();
  }
}

const KINDS = [
  { key: 'empty', label: '0 entries', entries: 0 },
  { key: 'large', label: `${ENTRIES} entries with large thumbnails`, entries: ENTRIES },
  { key: 'small', label: `${ENTRIES} entries with card-sized thumbnails`, entries: ENTRIES, small: true },
  { key: 'files', label: `${ENTRIES} entries with thumbnail files`, entries: ENTRIES, small: true, files: true },
  { key: 'files3000', label: `3000 entries with thumbnail files`, entries: 3000, small: true, files: true },
];
// VORN_LIBRARY_KINDS=empty,files picks the libraries to time (all when unset; empty is always timed).
const picked = (process.env.VORN_LIBRARY_KINDS || '').split(',').filter(Boolean);
if (picked.length > 0) KINDS.splice(0, KINDS.length, ...KINDS.filter((k) => k.key === 'empty' || picked.includes(k.key)));
const results = Object.fromEntries(KINDS.map((k) => [k.key, []]));
for (let r = 0; r < RUNS; r++) {
  for (const k of KINDS) results[k.key].push(await scenario(k.entries, { small: k.small, files: k.files }));
}
const mem = CAPTURES > 0 ? await scenario(0, { memory: true }) : null;

console.log(`[bench/library] ${path.basename(process.env.VORN_BINARY || 'build/vorn-screenshot')}, ${RUNS} runs, 1920x1080, load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
const scrot = median(Object.values(results).flat().flatMap((x) => x.scrot));
console.log(`  scrot full screen to file: median ${scrot.toFixed(0)} ms`);
const ksnips = Object.values(results).flat().map((x) => x.ksnip?.mapped).filter((v) => Number.isFinite(v));
console.log(`  ksnip launch → window mapped: ${ksnips.length ? `median ${median(ksnips).toFixed(0)} ms` : 'not installed or never mapped'} (flameshot keeps no library and maps no window at launch)`);
const drawnOf = (key) => median(results[key].map((x) => x.drawn));
const gapOf = (key) => median(results[key].flatMap((x) => x.caps.map((c) => c.manifest - c.file)));
for (const k of KINDS) {
  const rs = results[k.key];
  const drawn = rs.map((x) => x.drawn);
  const file = rs.flatMap((x) => x.caps.map((c) => c.file));
  const man = rs.flatMap((x) => x.caps.map((c) => c.manifest));
  const gap = rs.flatMap((x) => x.caps.map((c) => c.manifest - c.file));
  console.log(`  ${k.label} (manifest ${(rs[0].manifestBytes / 1e6).toFixed(2)} MB at start, ${(rs[0].rewritten / 1e6).toFixed(2)} MB after):`);
  console.log(`    launch → library drawn: median ${median(drawn).toFixed(0)} ms (${fmt(drawn)}); ratio to 0 entries ${(median(drawn) / drawnOf('empty')).toFixed(2)}`);
  console.log(`    second launch → image complete: median ${median(file).toFixed(0)} ms (${(median(file) / scrot).toFixed(2)}× scrot)`);
  console.log(`    second launch → manifest committed: median ${median(man).toFixed(0)} ms; after the image: median ${median(gap).toFixed(0)} ms (${fmt(gap)})`);
}
for (const key of ['large', 'small', 'files', 'files3000'].filter((k) => results[k])) {
  console.log(
    `  ${key} thumbnails, ${KINDS.find((k) => k.key === key).entries} against 0 entries: start → drawn ${(drawnOf(key) / drawnOf('empty')).toFixed(2)}× (goal ≤ ${key === 'files3000' ? 2 : 1.3}×); ` +
      `one more capture's manifest after its image ${gapOf(key).toFixed(0)} ms against ${gapOf('empty').toFixed(0)} ms (goal ≤ 100 ms)`,
  );
}
if (mem) console.log(`  PSS of the process tree: idle ${mem.idle.toFixed(1)} MiB, after ${CAPTURES} captures ${mem.after.toFixed(1)} MiB (+${(mem.after - mem.idle).toFixed(1)})`);
