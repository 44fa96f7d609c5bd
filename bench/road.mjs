// The capture road as the user meets it, timed from outside the process by bench/road_probe.py,
// next to scrot in the same run: a second launch --capture=fullscreen until its PNG is complete
// in the library, the capture hotkey until the clipboard holds the PNG and until the capture is
// visible in the editor (and the first hotkey after a login start until then), and a cold start
// until the main window is mapped and drawn. The resident instance is hidden before every capture.
// Prints figures; never pass/fail.
//   node bench/road.mjs [runs] [WxH …]
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { startProbe } from './road_probe.mjs';
import { Env, binary, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const RUNS = Math.max(7, Number(process.argv[2] || 7));
const SIZES = (process.argv.length > 3 ? process.argv.slice(3) : ['1920x1080', '3840x2160']).map((s) => s.split('x').map(Number));
const HOTKEY = 'ctrl+alt+f';
// The desktop behind the hidden window, so a capture of it is told apart from the page.
const ROOT_RGB = 'ff00ff';
// The hotkey captures alternate between two desktops, so the editor still showing the previous
// capture never counts as showing the new one.
const HOTKEY_RGB = ['ff00ff', '00c0ff'];
// A point of the main window inside the editor's image of the capture (fractions of the window).
const EDITOR_POINT = [0.6, 0.55];

const median = (xs) => {
  const s = xs.filter((v) => typeof v === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const list = (xs) => xs.map((v) => (typeof v === 'number' ? v.toFixed(0) : 'x')).join(', ');

// A capture brings the window back once the page has it, which can be after its file is
// complete, so a close can land before the page's own bring-to-front: close again until it stays.
async function hideMain(probe) {
  await probe.ask('shown', 5000).catch(() => {});
  for (let i = 0; ; i++) {
    await sleep(200);
    await probe.ask('close');
    try {
      await probe.ask('hidden', 2000);
      break;
    } catch (e) {
      if (i === 4) throw e;
    }
  }
  await sleep(400);
}

async function one([width, height]) {
  const env = await new Env().start({ bus: true, width, height });
  const out = { size: `${width}x${height}` };
  try {
    env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [HOTKEY] } });
    const images = path.join(env.home, '.local/share/com.vorn.screenshot/library/images');
    const shot = path.join(env.root, 'scrot.png');
    const probe = startProbe(env);
    await probe.ready;
    await probe.ask('paint', ROOT_RGB);

    // Cold start, empty library: launch → window mapped → its pixels settle.
    const cold = [];
    const coldScrot = [];
    for (let i = 0; i <= RUNS; i++) {
      coldScrot.push((await probe.ask('scrot', shot)).ms);
      const r = await probe.ask("cold", 15000, binary);
      if (i > 0) cold.push(r);
      await sleep(300);
    }
    out.cold = cold;
    out.coldScrot = coldScrot.slice(1);

    const resident = env.launch([]);
    await waitFor(() => env.output().includes(`${HOTKEY} (fullscreen)`), 30000, 'hotkey registered');
    await sleep(2000);
    await hideMain(probe);
    // Warm-up: the first capture pays for first-use set-up on both sides. A page still loading
    // drops the hand-over, so it is asked again until one arrives.
    fs.mkdirSync(images, { recursive: true });
    for (let i = 0; ; i++) {
      try {
        await probe.ask('launch-png', images, 10000, binary, '--capture=fullscreen');
        break;
      } catch (e) {
        if (i === 5) throw e;
        await hideMain(probe);
      }
    }

    const second = [];
    const secondScrot = [];
    for (let i = 0; i < RUNS; i++) {
      await hideMain(probe);
      secondScrot.push((await probe.ask('scrot', shot)).ms);
      await sleep(300);
      const r = await probe.ask('launch-png', images, 15000, binary, '--capture=fullscreen');
      if (r.code !== 0) throw new Error(`second launch exited with ${r.code}`);
      second.push(r.ms);
    }
    out.second = second;
    out.secondScrot = secondScrot;

    const clip = [];
    const visible = [];
    const hotScrot = [];
    for (let i = 0; i <= RUNS; i++) {
      await hideMain(probe);
      await sleep(600); // apart from the last request of the same mode
      const rgb = HOTKEY_RGB[i % 2];
      await probe.ask('paint', rgb);
      const s = (await probe.ask('scrot', shot)).ms;
      await probe.ask('own');
      await sleep(300);
      const r = await probe.ask('hotkey', rgb, EDITOR_POINT[0], EDITOR_POINT[1], 8000);
      if (i === 0) continue;
      hotScrot.push(s);
      clip.push(r.clip_ms);
      visible.push(r.visible_ms);
    }
    const pasted = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000 });
    out.clipIsPng = pasted.stdout?.subarray(0, 8).toString('latin1') === '\x89PNG\r\n\x1a\n';
    out.clip = clip;
    out.visible = visible;
    out.hotScrot = hotScrot;
    resident.kill('SIGTERM');
    await Promise.race([resident.exited, sleep(5000)]);

    // The first hotkey after a login start: what the page loads only for a capture is paid here.
    const first = [];
    const firstScrot = [];
    for (let i = 0; i < RUNS; i++) {
      const rgb = HOTKEY_RGB[i % 2];
      await probe.ask('paint', rgb);
      firstScrot.push((await probe.ask('scrot', shot)).ms);
      const mark = env.output().length;
      const login = env.launch(['--startup']);
      await waitFor(() => env.output().slice(mark).includes(`${HOTKEY} (fullscreen)`), 30000, 'hotkey registered');
      await sleep(3000);
      await probe.ask('own');
      first.push((await probe.ask('hotkey', rgb, EDITOR_POINT[0], EDITOR_POINT[1], 8000)).visible_ms);
      login.kill('SIGTERM');
      await Promise.race([login.exited, sleep(5000)]);
      await sleep(300);
    }
    out.first = first;
    out.firstScrot = firstScrot;
  } catch (e) {
    console.error(env.output().slice(-4000));
    throw e;
  } finally {
    await env.stop();
  }
  return out;
}

for (const size of SIZES) {
  const r = await one(size);
  const tag = `[bench/road] ${r.size}`;
  const sc = median(r.secondScrot);
  const sl = median(r.second);
  console.log(`${tag} second launch --capture=fullscreen → library PNG complete: median ${sl.toFixed(0)} ms (${list(r.second)})`);
  console.log(`${tag}   scrot → file complete: median ${sc.toFixed(0)} ms (${list(r.secondScrot)}); ratio ${(sl / sc).toFixed(2)}× scrot`);
  const hc = median(r.hotScrot);
  const cl = median(r.clip);
  const vi = median(r.visible);
  console.log(`${tag} hotkey → clipboard holds the PNG: median ${cl.toFixed(0)} ms (${list(r.clip)}); PNG on the clipboard: ${r.clipIsPng}`);
  console.log(`${tag} hotkey → capture visible in the editor: median ${vi.toFixed(0)} ms (${list(r.visible)})`);
  console.log(`${tag}   scrot in the same run: median ${hc.toFixed(0)} ms; ratios clipboard ${(cl / hc).toFixed(2)}×, editor ${(vi / hc).toFixed(2)}×`);
  const fv = median(r.first);
  console.log(`${tag} first hotkey after a login start → capture visible in the editor: median ${fv.toFixed(0)} ms (${list(r.first)})`);
  console.log(`${tag}   scrot in the same run: median ${median(r.firstScrot).toFixed(0)} ms; ratio ${(fv / median(r.firstScrot)).toFixed(2)}× scrot`);
  const mapped = r.cold.map((c) => c.mapped_ms);
  const drawn = r.cold.map((c) => c.drawn_ms);
  const gap = r.cold.map((c) => c.drawn_ms - c.mapped_ms);
  console.log(`${tag} cold start → window mapped: median ${median(mapped).toFixed(0)} ms (${list(mapped)})`);
  console.log(`${tag} cold start → window drawn: median ${median(drawn).toFixed(0)} ms (${list(drawn)}); mapped → drawn median ${median(gap).toFixed(0)} ms (${list(gap)})`);
  console.log(`${tag}   scrot in the same run: median ${median(r.coldScrot).toFixed(0)} ms`);
}
