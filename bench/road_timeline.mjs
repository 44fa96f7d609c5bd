// Where a second launch's time goes: the launcher's exit, the resident program's log lines as
// they arrive (stamped here, outside the process) and the moment its PNG is complete in the
// library, all in ms after the launch. Prints medians per step; never pass/fail.
//   node bench/road_timeline.mjs [runs] [WxH]
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Env, binary, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { startProbe } from './road_probe.mjs';

const RUNS = Math.max(1, Number(process.argv[2] || 7));
const [width, height] = (process.argv[3] || '1920x1080').split('x').map(Number);
const HOTKEY = 'ctrl+alt+f';
// Log lines worth a step, by the text they begin with.
const STEPS = [
  ['capture_screen', '📸 [DEBUG/capture] capture_screen'],
  ['library file', '[capture/library]'],
  ['clipboard start', '[DEBUG/capture] Triggering copy_to_clipboard'],
  ['clipboard done', '✓ [clipboard/linux] xclip copy successful'],
];

const complete = (file) => {
  try {
    const fd = fs.openSync(file, 'r');
    const size = fs.fstatSync(fd).size;
    const tail = Buffer.alloc(12);
    fs.readSync(fd, tail, 0, 12, Math.max(0, size - 12));
    fs.closeSync(fd);
    return tail.toString('latin1') === '\x00\x00\x00\x00IEND\xaeB`\x82';
  } catch {
    return false;
  }
};
const median = (xs) => {
  const s = xs.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

const env = await new Env().start({ bus: true, width, height });
try {
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [HOTKEY] } });
  const images = path.join(env.home, '.local/share/com.vorn.screenshot/library/images');
  fs.mkdirSync(images, { recursive: true });
  // The probe of bench/road.mjs closes the window the way a user does (it hides to the tray).
  const probe = startProbe(env);
  await probe.ready;
  // Figures only: a question the probe could not answer leaves its figures out.
  const ask = (...words) => probe.ask(...words).catch(() => ({}));
  // Closed the way a user does, then left `settleMs` to quiet down.
  const hideMain = async (settleMs) => {
    await ask('shown', 5000);
    await sleep(200);
    await ask('close');
    await ask('hidden', 10000);
    await sleep(settleMs);
  };
  await ask('paint', 'ff00ff'); // the desktop a capture shows, told apart from the page
  const resident = env.launch([]);
  let mark = null;
  let seen = [];
  const stamp = (d) => {
    if (mark === null) return;
    const at = performance.now() - mark;
    for (const line of d.toString().split('\n')) if (line) seen.push([at, line]);
  };
  resident.stdout.on('data', stamp);
  resident.stderr.on('data', stamp);
  await waitFor(() => env.output().includes(`${HOTKEY} (fullscreen)`), 30000, 'hotkey registered');
  await sleep(2500);
  const rows = {};
  const add = (k, v) => (rows[k] ??= []).push(v);
  for (let i = 0; i <= RUNS; i++) {
    await hideMain(700);
    const before = new Set(fs.readdirSync(images));
    seen = [];
    mark = performance.now();
    const child = spawn(binary, ['--capture=fullscreen'], { env: env.env, stdio: 'ignore' });
    let exited = null;
    child.on('exit', () => (exited = performance.now() - mark));
    let done = null;
    const end = mark + 15000;
    while (performance.now() < end && done === null) {
      for (const n of fs.readdirSync(images)) {
        if (!before.has(n) && n.endsWith('.png') && complete(path.join(images, n))) done = performance.now() - mark;
      }
      if (done === null) await sleep(2);
    }
    await sleep(300);
    mark = null;
    if (i === 0) continue; // first use pays for set-up on both sides
    add('launcher exit', exited);
    for (const [name, prefix] of STEPS) {
      const hit = seen.find(([, l]) => l.startsWith(prefix));
      if (hit) add(name, hit[0]);
    }
    add('library PNG complete', done);
    const raw = seen.find(([, l]) => l.includes('single_monitor_capture='));
    if (raw) for (const m of raw[1].matchAll(/(single_monitor_capture|total)=(\d+)ms/g)) add(`(in-process ${m[1]})`, Number(m[2]));
    const line = seen.find(([, l]) => l.startsWith('[capture/library]'));
    if (line) for (const m of line[1].matchAll(/(grab|encode_png)=(\d+)ms/g)) add(`(in-process ${m[1]})`, Number(m[2]));
  }
  // The capture hotkey with the window hidden: clipboard, window mapped, capture on screen.
  for (let i = 0; i <= RUNS; i++) {
    await hideMain(900);
    // Alternate desktops: the editor still showing the previous capture is not the new one.
    const rgb = i % 2 ? '00c0ff' : 'ff00ff';
    await ask('paint', rgb);
    await ask('own');
    seen = [];
    mark = performance.now();
    const r = await ask('hotkey', rgb, 0.6, 0.55, 8000);
    mark = null;
    if (i === 0) continue;
    for (const [name, prefix] of STEPS) {
      const hit = seen.find(([, l]) => l.startsWith(prefix));
      if (hit) add(`hotkey: ${name}`, hit[0]);
    }
    add('hotkey: clipboard owner', r.clip_ms);
    add('hotkey: window mapped', r.mapped_ms);
    add('hotkey: capture visible', r.visible_ms);
  }
  const tag = `[bench/road_timeline] ${width}x${height}`;
  for (const [k, v] of Object.entries(rows)) console.log(`${tag} ${k.padEnd(22)} median ${median(v).toFixed(0)} ms  (${v.map((x) => (x ?? NaN).toFixed(0)).join(', ')})`);
  resident.kill('SIGTERM');
  await Promise.race([resident.exited, sleep(5000)]);
} finally {
  await env.stop();
}
