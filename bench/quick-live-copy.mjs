// Quick-annotate live copy: a 1920 x 1080 region with five annotations; from the XTest release
// of the pointer that finishes the fifth annotation to the moment `xclip` first reads the new
// image from the clipboard. Baselines from the same run: one `xclip` read of that image and one
// `scrot` of the screen. Prints figures; never pass/fail.
import crypto from 'node:crypto';
import { spawn, spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const ROUNDS = Number(process.argv[2] || 5);
const REGION = { x: 40, y: 60, w: 1920, h: 1080 };

// Pointer through XTest, one command a line ("move x y", "down", "up"); prints the wall-clock ms
// right after each command reached the server.
const POINTER = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
t.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
t.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
print('ready', flush=True)
for line in sys.stdin:
    p = line.split()
    if p[0] == 'move':
        t.XTestFakeMotionEvent(d, -1, int(p[1]), int(p[2]), 0)
    else:
        t.XTestFakeButtonEvent(d, 1, 1 if p[0] == 'down' else 0, 0)
    x.XSync(d, 0)
    print(repr(time.time() * 1000), flush=True)
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => xs.map((v) => v.toFixed(0)).join(', ');

const env = await new Env().start({ bus: true, width: 2000, height: 1200 });
try {
  const xdo = (...a) => spawnSync('xdotool', a, { env: env.env, encoding: 'utf8', timeout: 10000 });
  spawnSync('xsetroot', ['-mod', '7', '5', '-fg', '#2255aa', '-bg', '#f4e8c8'], { env: env.env });
  // The driver only reads the overlay page to know when the editor is up; input is XTest.
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
  await waitFor(() => /Active global shortcuts: .*ctrl\+shift\+a \(region\)/.test(env.output()), 30000, 'region hotkey registered');
  const mainHandle = await driver.getWindowHandle();
  const main = xdo('search', '--onlyvisible', '--name', '^Vorn Screenshot$').stdout.trim().split('\n')[0];
  const overlayPage = async (script, ...args) => {
    const h = (await driver.getAllWindowHandles()).find((x) => x !== mainHandle);
    if (!h) return null;
    await driver.switchTo().window(h);
    try {
      return await driver.executeScript(script, ...args);
    } finally {
      await driver.switchTo().window(mainHandle);
    }
  };

  const pointer = spawn('/usr/bin/python3', ['-c', POINTER], { env: env.env, stdio: ['pipe', 'pipe', 'inherit'] });
  env.procs.push(pointer);
  let said = '';
  pointer.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready'), 5000, 'pointer');
  const send = async (cmd) => {
    const lines = said.split('\n').length;
    pointer.stdin.write(cmd + '\n');
    return Number(await waitFor(() => said.split('\n').length > lines && said.split('\n')[lines - 1], 5000, cmd));
  };
  async function drag(from, to) {
    await send(`move ${from[0]} ${from[1]}`);
    await send('down');
    for (let i = 1; i <= 5; i++)
      await send(`move ${Math.round(from[0] + ((to[0] - from[0]) * i) / 5)} ${Math.round(from[1] + ((to[1] - from[1]) * i) / 5)}`);
    return send('up');
  }

  const clip = () => {
    const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000, maxBuffer: 64 << 20 });
    return r.status === 0 && r.stdout.length > 8 ? r.stdout : null;
  };
  const hash = (b) => (b ? crypto.createHash('sha1').update(b).digest('hex') : null);
  const overlays = () => xdo('search', '--onlyvisible', '--name', '^Region Selection$').stdout.trim().split('\n').filter(Boolean);

  const R = REGION;
  const at = (x, y) => [R.x + x, R.y + y];
  const rounds = [];
  for (let i = 0; i <= ROUNDS; i++) {
    await waitFor(() => overlays().length === 0, 15000, 'overlays gone');
    xdo('windowactivate', '--sync', main);
    xdo('key', 'ctrl+shift+a');
    await waitFor(() => overlays().length > 0, 20000, 'overlay');
    await waitFor(() => overlayPage('return !!document.querySelector("[data-overlay-surface] [data-layer=dim]")').catch(() => false), 20000, 'overlay frame');
    const editorUp = () =>
      overlayPage(
        `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected);
         return !!st && !!st.getLayers()[0].findOne('Image') && st.width() === arguments[0] && st.height() === arguments[1];`,
        R.w,
        R.h,
      ).catch(() => false);
    for (let attempt = 0; ; attempt++) {
      await drag([R.x, R.y], [R.x + R.w, R.y + R.h]);
      if (await waitFor(editorUp, 4000, 'quick editor').catch(() => false)) break;
      if (attempt === 2) throw new Error('the quick editor did not open');
    }
    // Four annotations, then wait until the clipboard has settled on them.
    for (const [a, b] of [
      [at(100, 100), at(400, 300)],
      [at(500, 100), at(800, 400)],
      [at(900, 200), at(1300, 500)],
      [at(100, 600), at(700, 900)],
    ])
      await drag(a, b);
    let last = hash(clip());
    let stableSince = Date.now();
    await waitFor(() => {
      const h = hash(clip());
      if (h !== last) {
        last = h;
        stableSince = Date.now();
      }
      return last && Date.now() - stableSince > 600;
    }, 20000, 'clipboard settled');
    // The fifth annotation: release → the clipboard answers with a new image.
    const up = await drag(at(1000, 600), at(1600, 1000));
    const seen = await waitFor(() => {
      const b = clip();
      const h = hash(b);
      return h && h !== last ? { at: Date.now(), size: [b.readUInt32BE(16), b.readUInt32BE(20)] } : null;
    }, 10000, 'new clipboard image');
    if (seen.size[0] !== R.w || seen.size[1] !== R.h) throw new Error(`clipboard image was ${seen.size.join(' x ')}`);
    if (i > 0) rounds.push(seen.at - up);
    xdo('key', 'Escape');
  }

  const reads = [];
  const shots = [];
  for (let i = 0; i < 5; i++) {
    let t0 = performance.now();
    clip();
    reads.push(performance.now() - t0);
    t0 = performance.now();
    spawnSync('scrot', ['-o', `${env.home}/tmp/shot.png`], { env: env.env });
    shots.push(performance.now() - t0);
  }
  const lc = median(rounds);
  console.log(`quick live copy, 1920x1080 region, 5 annotations: release to new clipboard image: median ${lc.toFixed(0)} ms (${fmt(rounds)})`);
  console.log(`  includes the 80 ms quiet period; baseline one xclip read of the image: median ${median(reads).toFixed(0)} ms; scrot of the 2000x1200 screen: median ${median(shots).toFixed(0)} ms`);
  console.log(`  ratio live copy / scrot: ${(lc / median(shots)).toFixed(2)}`);
} finally {
  await env.stop();
}
