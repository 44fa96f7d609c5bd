// The region overlay as the end-to-end cases meet it: the program on a screen of a chosen size,
// the overlays read from the X server, xdotool input, the clipboard and the drag's look.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Env, invoke, sleep, waitFor } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.join(here, '..', 'fixtures', 'overlay_windows.py');
const ARTEFACTS = process.env.VORN_ARTEFACT_DIR || '';

// 8-bit RGB/RGBA PNG (what scrot, xclip and the page write) to {w, h, px(x, y) -> [r, g, b]}.
export function decodePng(buf) {
  assert.equal(buf.subarray(1, 4).toString(), 'PNG');
  let off = 8;
  let w = 0, h = 0, type = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const kind = buf.subarray(off + 4, off + 8).toString();
    const data = buf.subarray(off + 8, off + 8 + len);
    if (kind === 'IHDR') {
      w = data.readUInt32BE(0);
      h = data.readUInt32BE(4);
      assert.equal(data[8], 8, 'bit depth');
      type = data[9];
      assert.equal(data[12], 0, 'interlace');
    } else if (kind === 'IDAT') idat.push(data);
    off += 12 + len;
  }
  const bpp = type === 6 ? 4 : type === 2 ? 3 : assert.fail(`PNG colour type ${type}`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = w * bpp;
  const out = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? out[y * stride + i - bpp] : 0;
      const b = y > 0 ? out[(y - 1) * stride + i] : 0;
      const c = i >= bpp && y > 0 ? out[(y - 1) * stride + i - bpp] : 0;
      let v = src[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 255;
    }
  }
  return { w, h, px: (x, y) => [...out.subarray(y * stride + x * bpp, y * stride + x * bpp + 3)] };
}

// A copied region of `width` x `height` dragged from (100, 100): its corners and centre are the
// frozen desktop's pixels there.
export function assertFrozenRegion(png, frozen, width, height) {
  assert.deepEqual([png.w, png.h], [width, height]);
  for (const [x, y] of [[5, 5], [width / 2, height / 2], [width - 5, height - 5]]) {
    const a = png.px(x, y), b = frozen.px(100 + x, 100 + y);
    assert.ok(a.every((v, i) => Math.abs(v - b[i]) <= 3), `pixel ${x},${y}: ${a} vs ${b}`);
  }
}

export function tool(env, cmd, args, timeout = 5000) {
  return spawnSync(cmd, args, { env: env.env, encoding: 'utf8', timeout });
}

export function shot(env, name) {
  const file = path.join(env.root, name);
  const r = spawnSync('scrot', ['-o', file], { env: env.env, timeout: 10000 });
  assert.equal(r.status, 0, 'scrot');
  return file;
}

export function keep(file) {
  if (!ARTEFACTS) return;
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  fs.copyFileSync(file, path.join(ARTEFACTS, path.basename(file)));
}

export const visible = (env, name) => {
  const r = tool(env, 'xdotool', ['search', '--onlyvisible', '--name', name]);
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
};
export const overlays = (env) => visible(env, '^Region Selection$');
export const mainShown = (env) => visible(env, '^Vorn Screenshot$').length > 0;

export function geometryOf(env, title) {
  const info = tool(env, 'xwininfo', ['-name', title]).stdout;
  const n = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}

// `kind` is a fixture's ("pattern", "scroll") or "xterm"; an xterm's geometry is in characters.
function startWindow(env, procs, kind, geometry, title) {
  if (kind === 'xterm') {
    procs.push(spawn('xterm', ['-T', title, '-geometry', geometry], { env: env.env, stdio: 'ignore' }));
    return waitFor(() => visible(env, `^${title}$`).length > 0, 10000, 'xterm');
  }
  const p = spawn('python3', [FIXTURE, kind, geometry, title], { env: env.env, stdio: ['ignore', 'pipe', 'ignore'] });
  procs.push(p);
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  return waitFor(() => out.includes('ready') && visible(env, `^${title}$`).length > 0, 15000, `${title} on screen`);
}

export function xdo(env, ...args) {
  const r = tool(env, 'xdotool', args, 10000);
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
}

// The overlay page has painted: the dim layer darkens a point of the desktop we know.
export async function overlayPainted(env, before, x, y) {
  const ref = decodePng(fs.readFileSync(before)).px(x, y);
  await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
  await waitFor(() => {
    const now = decodePng(fs.readFileSync(shot(env, 'probe.png'))).px(x, y);
    return now.every((v, i) => v < ref[i] * 0.7 + 4);
  }, 10000, 'dimmed frozen desktop');
}

export async function pressHotkeyUntilOverlay(env, keys) {
  await waitFor(async () => {
    if (overlays(env).length > 0) return true;
    xdo(env, 'key', keys);
    await sleep(600);
    return overlays(env).length > 0;
  }, 20000, `overlay after ${keys}`);
}

export async function selectorCommandsPresent(driver) {
  const r = await invoke(driver, 'get_overlay_mode');
  return r.ok;
}

async function mainReady(driver) {
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(async () => (await driver.executeScript('return document.querySelectorAll("[data-testid=sidebar]").length').catch(() => 0)) > 0, 15000, 'sidebar');
}

export function manifest(env) {
  try {
    return JSON.parse(fs.readFileSync(path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json'), 'utf8')).screenshots;
  } catch {
    return [];
  }
}

export const PATTERN = ['pattern', '600x500+40+40', 'pattern-fixture'];
export const SCROLL = ['scroll', '420x360+700+200', 'scroll-fixture'];

// The program on a screen of `width` x `height` (the harness's size when not given), its main
// page ready. Before it starts: `monitors` (xrandr --setmonitor arguments) split the screen,
// `windows` ([kind, geometry, title]) open, and with `hotkey` the settings bind the region hotkey,
// which it then waits to be registered. `hidden` sends the main window to the background.
export async function setUp(t, { width, height, monitors = [], windows = [], hotkey = false, hidden = false } = {}) {
  const env = await new Env().start({ bus: true, width, height });
  const procs = [];
  t.after(async () => {
    for (const p of procs) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  for (const m of monitors) assert.equal(tool(env, 'xrandr', ['--setmonitor', ...m]).status, 0);
  if (hotkey) env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { region: ['ctrl+shift+a'] } });
  for (const [kind, geometry, title] of windows) await startWindow(env, procs, kind, geometry, title);
  const driver = await env.session();
  await mainReady(driver);
  if (hotkey) await hotkeyReady(env, 'ctrl+shift+a');
  if (hidden) {
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !mainShown(env), 5000, 'main window hidden');
  }
  return { env, driver };
}

// Every overlay gone within `ms`; a timeout names those still up.
export const overlaysGone = (env, what, ms = 10000) => waitFor((open) => open.length === 0, ms, what, { look: () => overlays(env) });

// Runs `actions` in the xdotool run that first finds a mapped overlay: its first frame. Not a
// blocking run, so a command sent through the driver meanwhile goes out. A window that goes away
// while xdotool reads it (the cover giving way to the page) ends that run with an X error before
// any action; the next run finds the overlay that is up then.
export async function atFirstFrame(env, ...actions) {
  const end = Date.now() + 20000;
  const codes = [];
  while (Date.now() < end) {
    const p = spawn('xdotool', ['search', '--sync', '--onlyvisible', '--name', '^Region Selection$', ...actions], { env: env.env, stdio: 'ignore' });
    const timer = setTimeout(() => p.kill('SIGTERM'), Math.max(0, end - Date.now()));
    const code = await new Promise((resolve) => p.on('exit', resolve));
    clearTimeout(timer);
    if (code === 0) return;
    codes.push(code);
  }
  assert.fail(`no overlay within 20 s (xdotool ended ${JSON.stringify(codes)})`);
}

// Keys reach the overlay once the window manager has given it the focus.
export async function atFirstFocus(env, ...actions) {
  await atFirstFrame(env);
  const [id] = overlays(env);
  await waitFor((active) => id && active.includes(Number(id).toString(16)), 5000, 'overlay focused', {
    look: () => (tool(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).stdout || '').trim(),
  });
  xdo(env, ...actions);
}

export function clipboard(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
  return r.status === 0 && r.stdout.length > 8 && r.stdout.subarray(1, 4).toString() === 'PNG' ? r.stdout : null;
}

// Leaves text on the clipboard, so the next PNG there is a new copy.
export function clearClipboard(env) {
  spawnSync('xclip', ['-selection', 'clipboard', '-i'], { env: env.env, input: 'none', timeout: 3000 });
}

// Ctrl+C in the quick editor until a PNG is on the clipboard (the editor may still be opening).
export async function copyFromEditor(env) {
  let pressed = 0;
  return waitFor((seen) => seen.png, 20000, 'the region on the clipboard after Copy', {
    look: () => {
      const png = clipboard(env);
      if (png) return { png };
      const open = overlays(env).length;
      if (open > 0 && pressed++ % 10 === 0) xdo(env, 'key', 'ctrl+c');
      return { overlays: open, pressed };
    },
  });
}

// While an overlay is open, sends `actions` at every tenth look, until none is open.
export function actUntilClosed(env, actions, ms, what) {
  let looks = 0;
  return waitFor((seen) => seen.overlays === 0, ms, what, {
    look: () => {
      const open = overlays(env).length;
      if (open > 0 && looks++ % 10 === 0) xdo(env, ...actions);
      return { overlays: open, looks };
    },
  });
}

async function hotkeyReady(env, keys) {
  await waitFor(() => env.output().includes(`${keys} (region)`), 30000, 'region hotkey registered', {
    look: () => env.output().split('\n').filter((l) => /shortcut/i.test(l)).slice(-2),
  });
}

// A screen of that size with the pattern window, the region hotkey ready and the main window
// hidden; the frozen desktop as the screen shows it before any overlay.
export async function hiddenMainAt(t, width, height) {
  const { env } = await setUp(t, { width, height, windows: [PATTERN], hotkey: true, hidden: true });
  return { env, frozen: decodePng(fs.readFileSync(shot(env, 'before.png'))) };
}

// A round's result is its own: whatever happened in it, no overlay stays open to take the next
// round's hotkey as a duplicate and its drag as this one's.
export async function ownRound(env, body) {
  const closeAll = () => actUntilClosed(env, ['key', 'Escape'], 15000, 'no overlay left at the end of the round');
  try {
    await body();
  } catch (err) {
    // It may have stopped with the button held; its own error is the one to see.
    tool(env, 'xdotool', ['mouseup', '1']);
    await closeAll().catch((e) => console.error(`after a failed round: ${e.message}`));
    throw err;
  }
  await closeAll();
}

// The screen's colour at each point, as "rrggbb" words, read straight from the root.
const POINTS = String.raw`
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul; x.XDefaultRootWindow.argtypes = [vp]
x.XGetImage.restype = vp; x.XGetImage.argtypes = [vp, ul, i, i, ui, ui, ul, i]
x.XGetPixel.restype = ul; x.XGetPixel.argtypes = [vp, i, i]
x.XDestroyImage = None
d = x.XOpenDisplay(None); root = x.XDefaultRootWindow(d)
out = []
for p in sys.argv[1:]:
    px, py = map(int, p.split(','))
    im = x.XGetImage(d, root, px, py, 1, 1, 0xFFFFFFFF, 2)
    out.append('%06x' % (x.XGetPixel(im, 0, 0) & 0xFFFFFF))
print(' '.join(out))
`;
export function colours(env, points) {
  const r = spawnSync('python3', ['-c', POINTS, ...points.map(([x, y]) => `${x},${y}`)], { env: env.env, encoding: 'utf8', timeout: 5000 });
  return r.stdout.trim().split(' ').map((h) => [0, 2, 4].map((k) => parseInt(h.slice(k, k + 2), 16)));
}

// What the page draws for a drag rectangle, pixel by pixel, over the frozen desktop: the look's
// table is the page's, and the X server's drawing must follow it.
const LOOK = JSON.parse(fs.readFileSync(path.join(here, '..', '..', '..', 'web', 'src', 'overlay', 'dragLook.json'), 'utf8'));
const ACCENT = [1, 3, 5].map((k) => parseInt(LOOK.accent.slice(k, k + 2), 16));
const DIM = [7, 9, 14, 133 / 255];
export const over = (top, alpha, under) => under.map((v, k) => top[k] * alpha + v * (1 - alpha));
export const dimmed = (p) => over(DIM, DIM[3], p);
function dragLooks(frozen, [x0, y0, x1, y1]) {
  const mid = [(x0 + x1) >> 1, (y0 + y1) >> 1];
  const plateAt = [x0 + 2, y0 - LOOK.labelRise + 2];
  const edge = [x0 - LOOK.edge, mid[1]];
  return [
    ['inside, undimmed', [x0 + LOOK.border + 1, y0 + LOOK.border + 1], frozen.px(x0 + LOOK.border + 1, y0 + LOOK.border + 1), 4],
    ['inside, far corner', [x1 - LOOK.border - 1, y1 - LOOK.border - 1], frozen.px(x1 - LOOK.border - 1, y1 - LOOK.border - 1), 4],
    ['outside, dimmed', [x1 + 20, y1 + 20], dimmed(frozen.px(x1 + 20, y1 + 20)), 4],
    ['left border', [x0, mid[1]], ACCENT, 4],
    ['bottom border', [mid[0], y1], ACCENT, 4],
    ['white edge outside the border', edge, over([255, 255, 255], LOOK.edgeAlpha, dimmed(frozen.px(...edge))), 6],
    ['size label plate above the top-left corner', plateAt, over(LOOK.plate, LOOK.plate[3], dimmed(frozen.px(...plateAt))), 8],
  ].map(([what, at, want, tol]) => ({ what, at, want, tol }));
}
export async function dragDrawn(env, frozen, rect) {
  const looks = dragLooks(frozen, rect);
  return waitFor((wrong) => wrong.length === 0, 10000, `the drag rectangle ${rect} drawn as the page draws it`, {
    look: () => {
      const got = colours(env, looks.map((l) => l.at));
      return looks.filter((l, k) => !got[k] || got[k].some((v, c) => Math.abs(v - l.want[c]) > l.tol))
        .map((l) => `${l.what} at ${l.at}: ${got[looks.indexOf(l)]} not ${l.want.map(Math.round)}`);
    },
  });
}
// The label's text: light pixels on its dark plate.
export function labelHasText(env, [x0, y0]) {
  const row = Array.from({ length: 40 }, (_, k) => [x0 + LOOK.labelPadX + k, y0 - LOOK.labelRise + 11]);
  return colours(env, row).some((c) => c.every((v) => v > 170));
}
// The overlay's mapped children that cover it (what the X server draws a drag on).
export function coveringChildren(env, id, width, height) {
  const out = tool(env, 'xwininfo', ['-id', id, '-children']).stdout || '';
  return [...out.matchAll(/^\s+0x[0-9a-f]+ .*?(\d+)x(\d+)\+0\+0/gm)].filter((m) => Number(m[1]) === width && Number(m[2]) === height)
    .filter((m) => /IsViewable/.test(tool(env, 'xwininfo', ['-id', m[0].trim().split(' ')[0]]).stdout || '')).length;
}
