// The region selector's native half in the real program: the overlay window over the monitor,
// its frozen desktop, the clean-up, and the starts by second launch and by hotkey.
import test from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { Env, binary, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { startClient } from '../lib/xkeys.mjs';
import { unpackSlice } from '../../../web/src/overlay/slicePack.js';

const WIDTH = 1280;
const HEIGHT = 720;
const ROOT = [0x3c, 0x78, 0xb4];
const HOTKEY = 'ctrl+alt+r';

// 8-bit RGBA PNG to pixels (the five row filters).
function decodePng(buf) {
  let at = 8, width = 0, height = 0;
  const idat = [];
  while (at < buf.length) {
    const n = buf.readUInt32BE(at), type = buf.toString('latin1', at + 4, at + 8);
    if (type === 'IHDR') [width, height] = [buf.readUInt32BE(at + 8), buf.readUInt32BE(at + 12)];
    if (type === 'IDAT') idat.push(buf.subarray(at + 8, at + 8 + n));
    at += 12 + n;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4, rgba = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? rgba[y * stride + x - 4] : 0, b = y ? rgba[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y ? rgba[(y - 1) * stride + x - 4] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      rgba[y * stride + x] = (src[x] + pred) & 255;
    }
  }
  return { width, height, rgba };
}

// Waits for a screen-sized window to be mapped on the root and reads the centre pixel at once,
// then again after `later` seconds; prints "first later" as hex colours.
const FIRST_FRAME = String.raw`
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul; x.XDefaultRootWindow.argtypes = [vp]
x.XSelectInput.argtypes = [vp, ul, ctypes.c_long]; x.XSync.argtypes = [vp, i]
x.XPending.argtypes = [vp]; x.XNextEvent.argtypes = [vp, vp]
x.XGetImage.restype = vp; x.XGetImage.argtypes = [vp, ul, i, i, ui, ui, ul, i]
x.XGetPixel.restype = ul; x.XGetPixel.argtypes = [vp, i, i]
x.XGetGeometry.argtypes = [vp, ul] + [ctypes.c_void_p] * 7
d = x.XOpenDisplay(None); root = x.XDefaultRootWindow(d)
W, H, later = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
def centre():
    im = x.XGetImage(d, root, W // 2, H // 2, 1, 1, 0xFFFFFFFF, 2)
    return '%06x' % (x.XGetPixel(im, 0, 0) & 0xFFFFFF)
x.XSelectInput(d, root, 1 << 19); x.XSync(d, 0)
print('ready', flush=True)
ev = ctypes.create_string_buffer(192)
end = time.monotonic() + 15
while time.monotonic() < end:
    if not x.XPending(d): time.sleep(0.001); continue
    x.XNextEvent(d, ev)
    if ctypes.cast(ev, ctypes.POINTER(i))[0] != 19: continue
    win = ctypes.cast(ctypes.addressof(ev) + 40, ctypes.POINTER(ul))[0]
    g = [ctypes.c_uint() for _ in range(7)]
    if not x.XGetGeometry(d, win, *[ctypes.byref(v) for v in g]): continue
    if g[3].value >= W and g[4].value >= H:
        first = centre(); time.sleep(later)
        print(first, centre(), flush=True); sys.exit(0)
print('none none', flush=True)
`;

// Pixels of the whole screen other than the root colour, and their bounding box.
const OFF_ROOT = String.raw`
import array, ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul; x.XDefaultRootWindow.argtypes = [vp]
x.XGetImage.restype = vp; x.XGetImage.argtypes = [vp, ul, i, i, ui, ui, ul, i]
class XImage(ctypes.Structure):
    _fields_ = [('width', i), ('height', i), ('xoffset', i), ('format', i), ('data', ctypes.POINTER(ctypes.c_ubyte)),
                ('byte_order', i), ('bitmap_unit', i), ('bitmap_bit_order', i), ('bitmap_pad', i), ('depth', i),
                ('bytes_per_line', i), ('bits_per_pixel', i)]
d = x.XOpenDisplay(None)
W, H, rgb = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3], 16)
img = ctypes.cast(x.XGetImage(d, x.XDefaultRootWindow(d), 0, 0, W, H, 0xFFFFFFFF, 2), ctypes.POINTER(XImage)).contents
px = array.array('I', ctypes.string_at(img.data, img.bytes_per_line * H))
off = [k for k, v in enumerate(px) if v & 0xFFFFFF != rgb] if px.count(rgb) + px.count(rgb | 0xFF000000) != W * H else []
box = [min(k % W for k in off), min(k // W for k in off), max(k % W for k in off), max(k // W for k in off)] if off else []
print(len(off), *box)
`;
const offRoot = (env) =>
  spawnSync('python3', ['-c', OFF_ROOT, String(WIDTH), String(HEIGHT), ROOT.map((c) => c.toString(16).padStart(2, '0')).join('')],
    { env: env.env, encoding: 'utf8', timeout: 10000 }).stdout.trim();

const tool = (env, cmd, args) => spawnSync(cmd, args, { env: env.env, encoding: 'utf8' }).stdout || '';

// Client window ids titled exactly as given, from the root's client list.
function clients(env, title) {
  const list = /#\s*(.*)$/m.exec(tool(env, 'xprop', ['-root', '_NET_CLIENT_LIST']));
  const ids = list ? list[1].split(',').map((s) => s.trim()).filter(Boolean) : [];
  return ids.filter((id) => tool(env, 'xprop', ['-id', id, '_NET_WM_NAME']).includes(`"${title}"`));
}
function info(env, id) {
  const out = tool(env, 'xwininfo', ['-id', id]);
  const num = (k) => Number((new RegExp(`${k}:\\s+(-?\\d+)`).exec(out) || [])[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height'),
           viewable: /Map State: IsViewable/.test(out) };
}
const viewableOverlays = (env) => clients(env, 'Region Selection').filter((id) => info(env, id).viewable);
const mainViewable = (env) => clients(env, 'Vorn Screenshot').some((id) => info(env, id).viewable);

test('region selector windows', { timeout: 200000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: WIDTH, height: HEIGHT });
  t.after(() => env.stop());
  spawnSync('xsetroot', ['-solid', '#3c78b4'], { env: env.env });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { region: [HOTKEY] } });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
  const main = await driver.getWindowHandle();

  await t.test('start_region_selection hides the main window and covers the monitor with one focused overlay', async () => {
    await waitFor(() => mainViewable(env), 10000, 'main window shown');
    // Minimised, so it is not the focused foreground window that the selector leaves alone.
    assert.equal((await invoke(driver, 'plugin:window|minimize', {})).ok, true);
    // The window manager's minimise animation moves the window's frame over the desktop until it
    // is unmapped: the frozen desktop must not hold it.
    await waitFor(() => !mainViewable(env), 10000, 'main window minimised');
    // Openbox may still draw the frame's way to the taskbar after the client is unmapped.
    let seen = '';
    await waitFor(() => (seen = offRoot(env)) === '0', 10000, { toString: () => `a bare desktop (pixels off it and their box: ${seen})` });
    const r = await invoke(driver, 'start_region_selection', {});
    assert.deepEqual(r, { ok: true, value: null });
    assert.equal(mainViewable(env), false);
    const ids = await waitFor(() => viewableOverlays(env).length && viewableOverlays(env), 10000, 'overlay mapped');
    assert.equal(ids.length, 1);
    const g = info(env, ids[0]);
    assert.deepEqual([g.x, g.y, g.width, g.height], [0, 0, WIDTH, HEIGHT]);
    const state = tool(env, 'xprop', ['-id', ids[0], '_NET_WM_STATE']);
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.match(state, /_NET_WM_STATE_SKIP_TASKBAR/);
    await waitFor(
      () => tool(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).includes(ids[0].replace(/^0x0*/, '0x')),
      5000,
      'overlay focused',
    );
    assert.match(env.output(), /\[selector\/session 1\] phase=overlay_visible startup=\d+ms/);
  });

  await t.test("the overlay's page fetches the frozen desktop as a PNG and as packed pixels", async () => {
    const handles = await waitFor(async () => {
      const hs = await driver.getAllWindowHandles();
      return hs.length > 1 && hs;
    }, 10000, 'overlay browsing context');
    const overlay = handles.find((h) => h !== main);
    await driver.switchTo().window(overlay);
    try {
      assert.equal(await driver.executeScript('return window.__VORN_LABEL__'), 'overlay');
      const answer = await driver.executeAsyncScript(
        `const done = arguments[0];
         window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_overlay_screenshot', args: {}}))
           .then((text) => done(JSON.parse(text)), (e) => done({error: String(e && e.message || e)}));`,
      );
      assert.deepEqual(Object.keys(answer).sort(), ['dataUrl', 'height', 'offsetX', 'offsetY', 'width']);
      assert.deepEqual([answer.width, answer.height, answer.offsetX, answer.offsetY], [WIDTH, HEIGHT, 0, 0]);
      const png = decodePng(Buffer.from(answer.dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64'));
      assert.deepEqual([png.width, png.height], [WIDTH, HEIGHT]);
      let off = 0;
      for (let i = 0; i < png.rgba.length; i += 4)
        if (png.rgba[i] !== ROOT[0] || png.rgba[i + 1] !== ROOT[1] || png.rgba[i + 2] !== ROOT[2] || png.rgba[i + 3] !== 255) off++;
      assert.equal(off, 0, 'every pixel is the frozen desktop');
      // The page itself draws from zlib bands of RGBA pixels in runs, read here as the page reads them.
      const packed = await driver.executeAsyncScript(
        `const done = arguments[0];
         fetch('vorn://localhost/__overlay/slice').then((r) => r.arrayBuffer()).then((b) => {
           const u = new Uint8Array(b);
           let s = '';
           for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000));
           done(btoa(s));
         }, (e) => done({ error: String(e) }));`,
      );
      assert.equal(typeof packed, 'string', JSON.stringify(packed));
      const body = Buffer.from(packed, 'base64');
      const slice = await unpackSlice(body.buffer.slice(body.byteOffset, body.byteOffset + body.byteLength));
      const root = new Uint32Array(new Uint8Array([...ROOT, 255]).buffer)[0];
      assert.deepEqual([slice.width, slice.height, slice.pixels.filter((p) => p !== root).length], [WIDTH, HEIGHT, 0]);
      const placed = await driver.executeAsyncScript(
        `const done = arguments[0];
         window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_overlay_window_info', args: {}}))
           .then((t) => done(JSON.parse(t)), (e) => done({error: String(e)}));`,
      );
      assert.deepEqual(placed, { height: HEIGHT, screenOffsetX: 0, screenOffsetY: 0, width: WIDTH });
    } finally {
      await driver.switchTo().window(main);
    }
  });

  await t.test('close_overlay_windows takes the overlay off the screen and ends the session', async () => {
    assert.deepEqual(await invoke(driver, 'close_overlay_windows', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 0, 5000, 'overlay gone');
    assert.deepEqual(await invoke(driver, 'get_overlay_mode', {}), { ok: true, value: 'region' });
  });

  await t.test('a second launch with --capture=region starts a session while the main window is hidden', async () => {
    assert.equal(mainViewable(env), false);
    const second = env.launch(['--capture=region']);
    await waitFor(() => viewableOverlays(env).length === 1, 20000, 'overlay after second launch');
    await Promise.race([second.exited, sleep(10000)]);
    assert.equal(mainViewable(env), false);
    assert.deepEqual(await invoke(driver, 'close_overlay_windows', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 0, 5000, 'overlay gone');
  });

  await t.test('the region hotkey starts a session while the main window is hidden', async () => {
    await waitFor(() => env.output().includes(`${HOTKEY} (region)`), 30000, 'hotkey registered');
    const before = (env.output().match(/phase=overlay_visible/g) || []).length;
    spawnSync('xdotool', ['key', 'ctrl+alt+r'], { env: env.env });
    await waitFor(() => viewableOverlays(env).length === 1, 20000, 'overlay after hotkey');
    await waitFor(() => (env.output().match(/phase=overlay_visible/g) || []).length === before + 1, 5000, 'session line');
    assert.equal(mainViewable(env), false);
    assert.deepEqual(await invoke(driver, 'close_overlay_windows', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 0, 5000, 'overlay gone');
  });
  await t.test('the first mapped frame of a reused overlay is already the dimmed frozen desktop the page then draws', async () => {
    const watcher = await startClient(env, FIRST_FRAME, [String(WIDTH), String(HEIGHT), '3'], 'watcher', { stdin: 'ignore', wait: 5000 });
    assert.deepEqual(await invoke(driver, 'start_region_selection', {}), { ok: true, value: null });
    const line = await waitFor(() => /^[0-9a-f]{6} [0-9a-f]{6}$/m.exec(watcher.said()), 20000, 'centre pixels');
    const [first, settled] = line[0].split(' ');
    assert.notEqual(first, ROOT.map((v) => v.toString(16).padStart(2, '0')).join(''), 'dimmed, not the bare desktop');
    // The X server rounds its tint once more than the page does: one step at most.
    const step = [0, 2, 4].map((k) => Math.abs(parseInt(first.slice(k, k + 2), 16) - parseInt(settled.slice(k, k + 2), 16)));
    assert.ok(Math.max(...step) <= 1, `the cover ${first} is the page's own frame ${settled}`);
    assert.deepEqual(await invoke(driver, 'close_overlay_windows', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 0, 5000, 'overlay gone');
  });

  await t.test('Alt+F4 on an overlay is swallowed; Escape still ends the session and the next start works', async () => {
    assert.deepEqual(await invoke(driver, 'start_region_selection', {}), { ok: true, value: null });
    const [id] = await waitFor(() => viewableOverlays(env).length === 1 && viewableOverlays(env), 10000, 'overlay mapped');
    await waitFor(
      () => tool(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).includes(id.replace(/^0x0*/, '0x')),
      5000,
      'overlay focused',
    );
    spawnSync('xdotool', ['key', 'alt+F4'], { env: env.env });
    await sleep(500);
    assert.equal(viewableOverlays(env).length, 1, 'the close request leaves the overlay up');
    spawnSync('xdotool', ['key', 'Escape'], { env: env.env });
    await waitFor(() => viewableOverlays(env).length === 0, 10000, 'overlay gone after Escape');
    // A session answers the ready call from any window; after the clean-up there is none.
    await waitFor(async () => (await invoke(driver, 'overlay_window_ready', {})).ok === false, 5000, 'session ended');
    assert.deepEqual(await invoke(driver, 'start_region_selection', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 1, 10000, 'overlay of the next session');
    assert.deepEqual(await invoke(driver, 'close_overlay_windows', {}), { ok: true, value: null });
    await waitFor(() => viewableOverlays(env).length === 0, 5000, 'overlay gone');
  });
});
