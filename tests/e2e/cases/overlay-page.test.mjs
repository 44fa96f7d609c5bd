// The region overlay as a user meets it: the hotkey dims the frozen desktop, a drag opens the
// quick editor over exactly that region, a click takes a window's rectangle, Escape closes every
// overlay, a drag across two monitors lands in the main window, and in scrolling mode a click
// on a scrollable window yields the stitched capture. Screenshots of the overlay with a hover
// box and a drag rectangle are kept as artefacts.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.join(here, '..', 'fixtures', 'overlay_windows.py');
const ARTEFACTS = process.env.VORN_ARTEFACT_DIR || '';

// 8-bit RGB/RGBA PNG (what scrot, xclip and the page write) to {w, h, px(x, y) -> [r, g, b]}.
function decodePng(buf) {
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
function assertFrozenRegion(png, frozen, width, height) {
  assert.deepEqual([png.w, png.h], [width, height]);
  for (const [x, y] of [[5, 5], [width / 2, height / 2], [width - 5, height - 5]]) {
    const a = png.px(x, y), b = frozen.px(100 + x, 100 + y);
    assert.ok(a.every((v, i) => Math.abs(v - b[i]) <= 3), `pixel ${x},${y}: ${a} vs ${b}`);
  }
}

function tool(env, cmd, args, timeout = 5000) {
  return spawnSync(cmd, args, { env: env.env, encoding: 'utf8', timeout });
}

function shot(env, name) {
  const file = path.join(env.root, name);
  const r = spawnSync('scrot', ['-o', file], { env: env.env, timeout: 10000 });
  assert.equal(r.status, 0, 'scrot');
  return file;
}

function keep(file) {
  if (!ARTEFACTS) return;
  fs.mkdirSync(ARTEFACTS, { recursive: true });
  fs.copyFileSync(file, path.join(ARTEFACTS, path.basename(file)));
}

const visible = (env, name) => {
  const r = tool(env, 'xdotool', ['search', '--onlyvisible', '--name', name]);
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
};
const overlays = (env) => visible(env, '^Region Selection$');
const mainShown = (env) => visible(env, '^Vorn Screenshot$').length > 0;

function geometryOf(env, title) {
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

function xdo(env, ...args) {
  const r = tool(env, 'xdotool', args, 10000);
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
}

// The overlay page has painted: the dim layer darkens a point of the desktop we know.
async function overlayPainted(env, before, x, y) {
  const ref = decodePng(fs.readFileSync(before)).px(x, y);
  await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
  await waitFor(() => {
    const now = decodePng(fs.readFileSync(shot(env, 'probe.png'))).px(x, y);
    return now.every((v, i) => v < ref[i] * 0.7 + 4);
  }, 10000, 'dimmed frozen desktop');
}

async function pressHotkeyUntilOverlay(env, keys) {
  await waitFor(async () => {
    if (overlays(env).length > 0) return true;
    xdo(env, 'key', keys);
    await sleep(600);
    return overlays(env).length > 0;
  }, 20000, `overlay after ${keys}`);
}

async function selectorCommandsPresent(driver) {
  const r = await invoke(driver, 'get_overlay_mode');
  return r.ok;
}

async function mainReady(driver) {
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(async () => (await driver.executeScript('return document.querySelectorAll("[data-testid=sidebar]").length').catch(() => 0)) > 0, 15000, 'sidebar');
}

function manifest(env) {
  try {
    return JSON.parse(fs.readFileSync(path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json'), 'utf8')).screenshots;
  } catch {
    return [];
  }
}

const PATTERN = ['pattern', '600x500+40+40', 'pattern-fixture'];
const SCROLL = ['scroll', '420x360+700+200', 'scroll-fixture'];

// The program on a screen of `width` x `height` (the harness's size when not given), its main
// page ready. Before it starts: `monitors` (xrandr --setmonitor arguments) split the screen,
// `windows` ([kind, geometry, title]) open, and with `hotkey` the settings bind the region hotkey,
// which it then waits to be registered. `hidden` sends the main window to the background.
async function setUp(t, { width, height, monitors = [], windows = [], hotkey = false, hidden = false } = {}) {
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
const overlaysGone = (env, what, ms = 10000) => waitFor((open) => open.length === 0, ms, what, { look: () => overlays(env) });

test('region overlay on one monitor', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [PATTERN, ['xterm', '60x16+900+200', 'click-term']] });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const before = shot(env, 'before.png');

  await t.test('the region hotkey shows the dimmed frozen desktop; a drag opens the quick editor over exactly that region', async () => {
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    // Hover over the xterm: its box shows.
    const termRect = geometryOf(env, 'click-term');
    xdo(env, 'mousemove', String(termRect.x + 40), String(termRect.y + 40));
    await sleep(600);
    keep(shot(env, 'overlay-hover.png'));
    // Steps 100 ms apart: a motion that follows the previous one within a few tens of ms may be
    // merged away before the page sees it, and the artefact would show an older rectangle.
    xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'sleep', '0.1', 'mousemove', '200', '200', 'sleep', '0.1', 'mousemove', '400', '350', 'sleep', '0.1', 'mousemove', '500', '400', 'sleep', '0.3');
    keep(shot(env, 'overlay-drag.png'));
    clearClipboard(env);
    xdo(env, 'mouseup', '1');
    keep(shot(env, 'overlay-quick-editor.png'));
    const png = decodePng(await copyFromEditor(env));
    const frozen = decodePng(fs.readFileSync(before));
    assertFrozenRegion(png, frozen, 400, 300);
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed after Copy');
  });

  await t.test('a click without a drag on an xterm takes its rectangle', async () => {
    clearClipboard(env);
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    const r = geometryOf(env, 'click-term');
    xdo(env, 'mousemove', String(r.x + r.width / 2), String(r.y + r.height / 2), 'sleep', '0.4', 'click', '1');
    const png = decodePng(await copyFromEditor(env));
    // The xterm's window, or its terminal child when that is the element under the pointer.
    const tree = tool(env, 'xwininfo', ['-name', 'click-term', '-tree']).stdout;
    const sizes = [[r.width, r.height], ...[...tree.matchAll(/(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+-?\d+\+-?\d+/g)].map((m) => [Number(m[1]), Number(m[2])])];
    assert.ok(sizes.some(([w, h]) => w === png.w && h === png.h), `${png.w}x${png.h} not in ${JSON.stringify(sizes)}`);
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
  });

  await t.test('Escape closes every overlay and brings the visible main window back', async () => {
    // A second launch without arguments shows the main window.
    await env.launch([]).exited;
    await waitFor(() => mainShown(env), 10000, 'main window shown');
    await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
    await overlayPainted(env, before, 300, 300);
    xdo(env, 'key', 'Escape');
    await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
    await waitFor(() => mainShown(env), 10000, 'main window back');
  });
});

test('scrolling mode', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [SCROLL] });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const r = geometryOf(env, 'scroll-fixture');
  const cx = String(r.x + r.width / 2), cy = String(r.y + r.height / 2);

  await t.test('the picker shows the dimmed frozen desktop and stays until it is clicked', async () => {
    const before = decodePng(fs.readFileSync(shot(env, 'before-scroll.png')));
    // The page reads no test seam from its storage: a key a run left behind holds nothing.
    await driver.executeScript('localStorage.setItem("vorn.test.holdOverlayArming", "1")');
    const call = invoke(driver, 'start_scrolling_selection');
    // The pointer stays off the windows: the armed picker draws its box round the one it is over.
    await atFirstFrame(env, 'mousemove', '1900', '1060');
    await call;
    // The native cover lasts two seconds at most; the page's own frame shows the same dimmed
    // desktop once it has drawn, which on a busy machine may come later.
    const points = [[Number(cx), Number(cy)], [300, 300]];
    const want = points.map(([x, y]) => before.px(x, y).map((v, i) => v * 0.48 + [7, 9, 14][i] * 0.52));
    await sleep(2500);
    const dimmed = (got) => got.every((g, k) => g.every((v, i) => Math.abs(v - want[k][i]) <= 8));
    await waitFor(dimmed, 20000, `the dimmed frozen desktop under the picker, ${JSON.stringify(want.map((w) => w.map(Math.round)))}`, {
      look: () => {
        const now = decodePng(fs.readFileSync(shot(env, 'picker.png')));
        return points.map(([x, y]) => now.px(x, y));
      },
    });
    keep(path.join(env.root, 'picker.png'));
    assert.ok(overlays(env).length > 0, 'overlay still open');
    assert.equal(manifest(env).length, 0);
  });

  await t.test('a click on a scrollable window gives the stitched capture in the editor and the library', async () => {
    // Armed a moment after its page is ready: a click before that does nothing, so click until it closes.
    await actUntilClosed(env, ['mousemove', cx, cy, 'click', '1'], 15000, 'the click to close the picker');
    const entry = await waitFor(() => manifest(env).find((s) => s.captureMode === 'scrolling'), 90000, 'scrolling capture in the library');
    assert.ok(entry.height > r.height, `stitched height ${entry.height} over window ${r.height}`);
    const name = await waitFor(async () => {
      const n = await driver.executeScript('return document.querySelector("[data-testid=recent-list] [data-screenshot-id]")?.textContent || ""').catch(() => '');
      return n.includes('Scroll ') ? n : null;
    }, 10000, 'editor entry');
    assert.match(name, /Scroll scroll-fixture - /);
  });
});

test('a drag across two monitors lands one capture in the main window', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t, {
    monitors: [['LEFT', '960/250x1080/280+0+0', 'none'], ['*RIGHT', '960/250x1080/280+960+0', 'screen']],
    windows: [['pattern', '800x600+600+200', 'pattern-fixture']],
    hidden: true,
  });
  if (!(await selectorCommandsPresent(driver))) {
    t.skip('this build has no selector commands');
    return;
  }
  const before = shot(env, 'before.png');
  await pressHotkeyUntilOverlay(env, 'ctrl+shift+a');
  await waitFor(() => overlays(env).length === 2, 10000, 'two overlays');
  await overlayPainted(env, before, 700, 300);
  await overlayPainted(env, before, 1300, 300);
  xdo(env, 'mousemove', '800', '300', 'mousedown', '1', 'sleep', '0.05', 'mousemove', '900', '350', 'sleep', '0.05', 'mousemove', '1100', '500', 'sleep', '0.3');
  keep(shot(env, 'overlay-drag-two-monitors.png'));
  xdo(env, 'mouseup', '1');
  await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
  const entries = await waitFor(() => (manifest(env).length > 0 ? manifest(env) : null), 20000, 'capture in the library');
  await sleep(1000);
  assert.equal(manifest(env).length, 1);
  assert.deepEqual([entries[0].width, entries[0].height], [300, 200]);
  await waitFor(() => mainShown(env), 10000, 'main window shown');
});

// Runs `actions` in the xdotool run that first finds a mapped overlay: its first frame. Not a
// blocking run, so a command sent through the driver meanwhile goes out. A window that goes away
// while xdotool reads it (the cover giving way to the page) ends that run with an X error before
// any action; the next run finds the overlay that is up then.
async function atFirstFrame(env, ...actions) {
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
async function atFirstFocus(env, ...actions) {
  await atFirstFrame(env);
  const [id] = overlays(env);
  await waitFor((active) => id && active.includes(Number(id).toString(16)), 5000, 'overlay focused', {
    look: () => (tool(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).stdout || '').trim(),
  });
  xdo(env, ...actions);
}

function clipboard(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
  return r.status === 0 && r.stdout.length > 8 && r.stdout.subarray(1, 4).toString() === 'PNG' ? r.stdout : null;
}

// Leaves text on the clipboard, so the next PNG there is a new copy.
function clearClipboard(env) {
  spawnSync('xclip', ['-selection', 'clipboard', '-i'], { env: env.env, input: 'none', timeout: 3000 });
}

// Ctrl+C in the quick editor until a PNG is on the clipboard (the editor may still be opening).
async function copyFromEditor(env) {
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
function actUntilClosed(env, actions, ms, what) {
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
async function hiddenMainAt(t, width, height) {
  const { env } = await setUp(t, { width, height, windows: [PATTERN], hotkey: true, hidden: true });
  return { env, frozen: decodePng(fs.readFileSync(shot(env, 'before.png'))) };
}

// A round's result is its own: whatever happened in it, no overlay stays open to take the next
// round's hotkey as a duplicate and its drag as this one's.
async function ownRound(env, body) {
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

for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
  test(`at ${width}x${height} the overlay takes a drag from its first visible frame`, { timeout: 240000 }, async (t) => {
    const { env, frozen } = await hiddenMainAt(t, width, height);

    for (let round = 1; round <= 5; round++) {
      await t.test(`round ${round}: a drag at the first frame, then Copy, puts exactly the dragged region on the clipboard`, () =>
        ownRound(env, async () => {
          clearClipboard(env);
          xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
          await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400', 'mouseup', '1');
          const png = decodePng(await copyFromEditor(env));
          assertFrozenRegion(png, frozen, 400, 300);
          await overlaysGone(env, 'overlays closed after Copy');
        }));
    }

    await t.test('Escape at the first frame closes every overlay', () =>
      ownRound(env, async () => {
        xdo(env, 'key', 'ctrl+shift+a');
        await atFirstFocus(env, 'key', 'Escape');
        await overlaysGone(env, 'overlays closed after Escape');
      }));
  });
}

// The press comes before the overlay may be on screen at this size: it, its motion and its
// release still make the selection, from the first overlay after start on.
test('at 3840x2160 a drag pressed 100 ms after the key gives exactly its region, five times over', { timeout: 240000 }, async (t) => {
  const { env, frozen } = await hiddenMainAt(t, 3840, 2160);
  for (let round = 1; round <= 5; round++) {
    await t.test(`round ${round}: the drag, then Copy, puts exactly the dragged region on the clipboard`, () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '100', '100', 'key', 'ctrl+shift+a', 'sleep', '0.1', 'mousedown', '1',
          'mousemove', '400', '300', 'mousemove', '700', '500', 'sleep', '0.3', 'mousemove', '1300', '900', 'mouseup', '1');
        const png = decodePng(await copyFromEditor(env));
        assertFrozenRegion(png, frozen, 1200, 800);
        await overlaysGone(env, 'overlays closed after Copy');
      }));
  }
});

test('a cancelled first session leaves the next sessions their own modes', { timeout: 240000 }, async (t) => {
  const { env, driver } = await setUp(t, { windows: [SCROLL] });
  const r = geometryOf(env, 'scroll-fixture');
  const cx = String(r.x + r.width / 2), cy = String(r.y + r.height / 2);

  await t.test('a scrolling session cancelled by a right click at its first frame, then a region session takes a drag', async () => {
    const call = invoke(driver, 'start_scrolling_selection');
    await atFirstFrame(env, 'mousemove', cx, cy, 'click', '3');
    await call;
    await overlaysGone(env, 'overlays closed after the right click');
    clearClipboard(env);
    const again = invoke(driver, 'start_region_selection');
    await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '400', '300', 'mouseup', '1');
    await again;
    const png = decodePng(await copyFromEditor(env));
    assert.deepEqual([png.w, png.h], [300, 200]);
    await overlaysGone(env, 'overlays closed after Copy');
  });

  await t.test('a region session cancelled by Escape at its first frame, then a scrolling session takes its click', async () => {
    const call = invoke(driver, 'start_region_selection');
    await atFirstFocus(env, 'key', 'Escape');
    await call;
    await overlaysGone(env, 'overlays closed after Escape');
    const scrolling = invoke(driver, 'start_scrolling_selection');
    await atFirstFrame(env, 'mousemove', cx, cy);
    await scrolling;
    // A region overlay would open its editor on a click and stay; the picker closes once armed.
    await actUntilClosed(env, ['click', '1'], 15000, 'the scrolling click to close the picker');
  });
});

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
function colours(env, points) {
  const r = spawnSync('python3', ['-c', POINTS, ...points.map(([x, y]) => `${x},${y}`)], { env: env.env, encoding: 'utf8', timeout: 5000 });
  return r.stdout.trim().split(' ').map((h) => [0, 2, 4].map((k) => parseInt(h.slice(k, k + 2), 16)));
}

// What the page draws for a drag rectangle, pixel by pixel, over the frozen desktop: the look's
// table is the page's, and the X server's drawing must follow it.
const LOOK = JSON.parse(fs.readFileSync(path.join(here, '..', '..', '..', 'web', 'src', 'overlay', 'dragLook.json'), 'utf8'));
const ACCENT = [1, 3, 5].map((k) => parseInt(LOOK.accent.slice(k, k + 2), 16));
const DIM = [7, 9, 14, 133 / 255];
const over = (top, alpha, under) => under.map((v, k) => top[k] * alpha + v * (1 - alpha));
const dimmed = (p) => over(DIM, DIM[3], p);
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
async function dragDrawn(env, frozen, rect) {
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
function labelHasText(env, [x0, y0]) {
  const row = Array.from({ length: 40 }, (_, k) => [x0 + LOOK.labelPadX + k, y0 - LOOK.labelRise + 11]);
  return colours(env, row).some((c) => c.every((v) => v > 170));
}
// The overlay's mapped children that cover it (what the X server draws a drag on).
function coveringChildren(env, id, width, height) {
  const out = tool(env, 'xwininfo', ['-id', id, '-children']).stdout || '';
  return [...out.matchAll(/^\s+0x[0-9a-f]+ .*?(\d+)x(\d+)\+0\+0/gm)].filter((m) => Number(m[1]) === width && Number(m[2]) === height)
    .filter((m) => /IsViewable/.test(tool(env, 'xwininfo', ['-id', m[0].trim().split(' ')[0]]).stdout || '')).length;
}

for (const [width, height] of [[1920, 1080], [3840, 2160]]) {
  test(`at ${width}x${height} a held drag's rectangle is drawn by the X server as the page draws it`, { timeout: 240000 }, async (t) => {
    const { env, frozen } = await hiddenMainAt(t, width, height);
    // The page's close button, which the cover lacks, says the page has taken over.
    const button = [width - 34, 34];
    const pageUp = () =>
      waitFor((c) => c.some((v, k) => Math.abs(v - dimmed(frozen.px(...button))[k]) > 12), 10000, "the page's close button", {
        look: () => colours(env, [button])[0],
      });

    await t.test('after the page has taken over: drawn while held, followed, then the selection and Copy give the region', () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
        await pageUp();
        const [id] = overlays(env);
        xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400');
        await dragDrawn(env, frozen, [100, 100, 499, 399]);
        assert.ok(labelHasText(env, [100, 100]), 'the size label has its text');
        assert.equal(coveringChildren(env, id, width, height), 1, 'drawn on a child window over the view');
        xdo(env, 'mousemove', '700', '520');
        await dragDrawn(env, frozen, [100, 100, 699, 519]);
        xdo(env, 'mouseup', '1');
        // The page's selection replaces it once drawn.
        await waitFor(() => coveringChildren(env, id, width, height) === 0, 10000, 'the server drawing gone (child still mapped)');
        const png = decodePng(await copyFromEditor(env));
        assertFrozenRegion(png, frozen, 600, 420);
        await overlaysGone(env, 'overlays closed after Copy');
      }));

    await t.test('a drag held from the first frame, before the page takes over, is drawn and kept', () =>
      ownRound(env, async () => {
        clearClipboard(env);
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await atFirstFrame(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '500', '400');
        await dragDrawn(env, frozen, [100, 100, 499, 399]);
        xdo(env, 'mouseup', '1');
        const png = decodePng(await copyFromEditor(env));
        assert.deepEqual([png.w, png.h], [400, 300]);
        await overlaysGone(env, 'overlays closed after Copy');
      }));

    await t.test('a right click during the drag cancels it and closes the overlay', () =>
      ownRound(env, async () => {
        xdo(env, 'mousemove', '10', '10', 'key', 'ctrl+shift+a');
        await waitFor(() => overlays(env).length > 0, 10000, 'overlay window');
        await pageUp();
        xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250');
        await dragDrawn(env, frozen, [100, 100, 299, 249]);
        xdo(env, 'click', '3');
        await overlaysGone(env, 'overlays closed after the right click');
        xdo(env, 'mouseup', '1');
      }));
  });
}

test('an overlay whose page never takes over its input still closes on Escape, a right click and its close button', { timeout: 200000 }, async (t) => {
  const { env, driver } = await setUp(t);
  const main = await driver.getWindowHandle();
  const gone = () => overlaysGone(env, 'overlays closed');

  // A first session loads the overlay's page, which later sessions reuse.
  assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
  const overlay = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== main), 15000, 'overlay page');
  await driver.switchTo().window(overlay);
  // From now on the page's placement lookup fails: it never becomes ready, so it never takes its input.
  await driver.executeScript(`
    const h = window.webkit.messageHandlers.vorn, post = h.postMessage.bind(h);
    // Held, so that a collection does not drop the patched wrapper for a fresh one.
    window.__patchedHandler = h;
    window.__placementAsks = 0;
    h.postMessage = (m) => JSON.parse(m).name === 'get_overlay_window_info'
      ? (window.__placementAsks++, Promise.reject(new Error('no placement'))) : post(m);`);
  const gaveUp = async () => {
    await driver.switchTo().window(overlay);
    await waitFor((n) => n >= 12, 15000, 'the page giving up its placement', {
      look: () => driver.executeScript('return window.__placementAsks').catch(() => 0),
    });
    await driver.switchTo().window(main);
  };
  await driver.switchTo().window(main);
  await invoke(driver, 'close_overlay_windows');
  await gone();

  for (const [what, cancel] of [
    ['Escape', async () => atFirstFocus(env, 'key', 'Escape')],
    ['a right click', async () => xdo(env, 'mousemove', '400', '300', 'click', '3')],
  ]) {
    await t.test(`${what} closes it`, async () => {
      await driver.switchTo().window(overlay);
      await driver.executeScript('window.__placementAsks = 0');
      await driver.switchTo().window(main);
      assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
      await gaveUp();
      await cancel();
      await gone();
    });
  }

  await t.test('its close button closes it once the hold has run out', async () => {
    await driver.switchTo().window(overlay);
    await driver.executeScript('window.__placementAsks = 0');
    await driver.switchTo().window(main);
    assert.equal((await invoke(driver, 'start_region_selection')).ok, true);
    await gaveUp();
    await actUntilClosed(env, ['mousemove', '1886', '34', 'click', '1'], 20000, 'the close button to close the overlay');
  });
});
