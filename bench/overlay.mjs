// Region overlay benchmark, measured from outside the process at 1920 x 1080 and 3840 x 2160:
// from the XTest press of the region hotkey (main window hidden), or from a second launch with
// "--capture=region", to
//   map:    the overlay's frame mapped (MapNotify of a screen-sized window on the root),
//   first:  the first change of an 8 x 8 pixel patch at the screen centre (polled every 2 ms),
//   final:  the patch reaching the value it keeps (a hover box may be drawn there later);
//   page:   the page's own frame on screen, seen at its close button, which the cover lacks;
// and for the second launch, when the launcher process exited.
// Then, each series opened by the first overlay of a fresh start of the program: drags started at
// the overlay's first visible frame, 50, 100 and 300 ms after the key (kept: the region shows the
// undimmed desktop and stays); one pointer motion during a held drag, sent at once after the first
// rectangle shows (drag pressed 100 ms after the key) and 200 ms after it with the page up
// (followed: the new corner shows); and a drag released 100 ms after the key to the quick
// editor's toolbar on screen.
// Baseline in the same run: scrot writing a full-screen PNG (launch to file complete).
// Usage: node bench/overlay.mjs [runs] [sizes, e.g. 1920x1080,3840x2160] [series, e.g.
// start,drags,motions,toolbar: all by default]. Figures only.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, binary, invoke, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { startClient } from '../tests/e2e/lib/xkeys.mjs';

const RUNS = Math.max(7, Number(process.argv[2] || 7));
const SIZES = (process.argv[3] || '1920x1080,3840x2160').split(',');
const HOTKEY = 'ctrl+alt+r';
const SERIES = new Set((process.argv[4] || 'start,drags,motions,toolbar').split(','));

// One process: presses the hotkey (or launches) and watches the root for the overlay, so both
// ends share one clock. Answers one JSON line per request line ("press" or "launch").
const WATCHER = String.raw`
import ctypes, json, subprocess, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul; x.XDefaultRootWindow.argtypes = [vp]
x.XStringToKeysym.restype = ul; x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte; x.XKeysymToKeycode.argtypes = [vp, ul]
x.XFlush.argtypes = [vp]; x.XSync.argtypes = [vp, i]
x.XSelectInput.argtypes = [vp, ul, ctypes.c_long]
x.XPending.argtypes = [vp]
x.XNextEvent.argtypes = [vp, vp]
x.XGetImage.restype = vp; x.XGetImage.argtypes = [vp, ul, i, i, ui, ui, ul, i]
x.XDestroyImage = None
class XImage(ctypes.Structure):
    _fields_ = [('width', i), ('height', i), ('xoffset', i), ('format', i), ('data', ctypes.POINTER(ctypes.c_ubyte)),
                ('byte_order', i), ('bitmap_unit', i), ('bitmap_bit_order', i), ('bitmap_pad', i), ('depth', i),
                ('bytes_per_line', i), ('bits_per_pixel', i)]
class WA(ctypes.Structure):
    _fields_ = [('x', i), ('y', i), ('width', i), ('height', i), ('border_width', i), ('depth', i), ('visual', vp),
                ('root', ul), ('class', i), ('bit_gravity', i), ('win_gravity', i), ('backing_store', i),
                ('backing_planes', ul), ('backing_pixel', ul), ('save_under', i), ('colormap', ul),
                ('map_installed', i), ('map_state', i), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', i), ('screen', vp)]
x.XGetWindowAttributes.argtypes = [vp, ul, ctypes.POINTER(WA)]
libc = ctypes.CDLL(None)
libc.free.argtypes = [vp]
d = x.XOpenDisplay(None)
# A window that maps and goes at once (a launcher's, a notice's) must not end the watcher.
on_error = ctypes.CFUNCTYPE(i, vp, vp)(lambda dpy, err: 0)
x.XSetErrorHandler(on_error)
root = x.XDefaultRootWindow(d)
x.XSelectInput(d, root, 1 << 19)  # SubstructureNotify
W, H = int(sys.argv[1]), int(sys.argv[2])
cx, cy = W // 2 - 4, H // 2 - 4
def patch(px=cx, py=cy, n=8):
    im = x.XGetImage(d, root, px, py, n, n, 0xFFFFFFFF, 2)
    img = ctypes.cast(im, ctypes.POINTER(XImage)).contents
    # Colour bytes only: a 32-bit window reads back with the pad byte set, which no one sees.
    b = bytes(v for k, v in enumerate(img.data[:img.bytes_per_line * n]) if k % 4 != 3)
    libc.free(ctypes.cast(img.data, vp)); libc.free(im)
    return b
# Inside the page's close button (36 px square, 16 px from the top right, glyph in its middle):
# the cover never draws it, so its first change from the desktop, dimmed or not, is the page's frame.
bx, by = W - 38, 19
DIM = (14, 9, 7)  # the dim colour in the pixel's byte order (B, G, R)
def dimmed(b):
    return bytes(round(v * 0.48 + DIM[k % 3] * 0.52) for k, v in enumerate(b))
def differs(a, b):
    return any(abs(p - q) > 8 for p, q in zip(a, b))
ev = ctypes.create_string_buffer(192)
def mapped():
    seen = False
    while x.XPending(d):
        x.XNextEvent(d, ev)
        kind = ctypes.cast(ev, ctypes.POINTER(i))[0]
        if kind == 19:  # MapNotify: window id after type, serial, send_event, display, event
            win = ctypes.cast(ctypes.addressof(ev) + 40, ctypes.POINTER(ul))[0]
            wa = WA()
            if x.XGetWindowAttributes(d, win, ctypes.byref(wa)) and wa.width >= W and wa.height >= H:
                seen = True
    return seen
kc = lambda s: x.XKeysymToKeycode(d, x.XStringToKeysym(s))
keys = [kc(b'Control_L'), kc(b'Alt_L')]
letter = kc(b'r')
t.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
t.XTestFakeButtonEvent.argtypes = [vp, ui, i, ul]
def pixel_at(px, py):
    im = x.XGetImage(d, root, px, py, 1, 1, 0xFFFFFFFF, 2)
    img = ctypes.cast(im, ctypes.POINTER(XImage)).contents
    b = bytes(img.data[k] for k in range(3))
    libc.free(ctypes.cast(img.data, vp)); libc.free(im)
    return b
def near(a, b):
    return all(abs(p - q) <= 6 for p, q in zip(a, b))
def move(px, py):
    t.XTestFakeMotionEvent(d, -1, px, py, 0); x.XFlush(d)
def button(down):
    t.XTestFakeButtonEvent(d, 1, 1 if down else 0, 0); x.XFlush(d)
def key(code):
    t.XTestFakeKeyEvent(d, code, 1, 0); t.XTestFakeKeyEvent(d, code, 0, 0); x.XSync(d, 0)
def hotkey():
    for k in keys: t.XTestFakeKeyEvent(d, k, 1, 0)
    x.XSync(d, 0)
    t0 = time.monotonic()
    t.XTestFakeKeyEvent(d, letter, 1, 0); x.XFlush(d)
    for k in [letter] + keys[::-1]: t.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
    return t0
def wait_until(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred(): return time.monotonic()
        time.sleep(0.002)
    return None
# drag <ms|map>: a drag from 10 % to 50 % of the screen that starts that long after the key (or
# when the overlay maps); kept when the region's inside shows the undimmed desktop 3 s later.
# motion: once the page has its frame, a held drag moves on; how long until the new corner shows.
# motion <ms> <gap>: a drag pressed that long after the key moves once to b; <gap> ms after its
# first rectangle shows, one motion to c; how long until the new corner shows (3 s at most).
# toolbar <ms>: a drag pressed that long after the key and released 50 ms later; how long until
# the quick editor's toolbar (below the region, at its left) shows.
def drag_round(cmd):
    a, b, c = (W // 10, H // 10), (W // 2, H // 2), (W * 7 // 10, H * 7 // 10)
    probe = (W * 3 // 10, H * 3 // 10)
    probe2 = (W * 6 // 10, H * 6 // 10)
    # The toolbar's top border (a light line 12 px under the region): its buttons are close to the
    # dimmed desktop. Shown when it is neither the desktop nor its dimmed copy there, so that an
    # overlay that comes up only after the release is not taken for it.
    bar = [(a[0] + 100 + 100 * k, b[1] + 12) for k in range(3)]
    desk = [pixel_at(*p) for p in bar]
    clear, clear2 = pixel_at(*probe), pixel_at(*probe2)
    move(5, 5)
    while x.XPending(d): x.XNextEvent(d, ev)
    t0 = hotkey()
    seen = {'map': None}
    def watch_map():
        if seen['map'] is None and mapped(): seen['map'] = time.monotonic()
    # No X requests while waiting: a round trip stalls behind the server's copy of a large screen,
    # and the press would come late. The map is then seen (later) by the event read after it.
    def until_at(ms):
        time.sleep(max(0, t0 + ms / 1000 - time.monotonic()))
    when = cmd[1] if len(cmd) > 1 else '100'
    if when == 'map':
        seen['map'] = wait_until(mapped, 5)
    else:
        until_at(int(when))
    pressed = time.monotonic()
    ms = lambda v: None if v is None else round((v - t0) * 1000, 1)
    move(*a); button(True)
    if cmd[0] == 'motion':
        move(*b)
        drawn = wait_until(lambda: near(pixel_at(*probe), clear), 3)
        time.sleep(int(cmd[2]) / 1000)
        t1 = time.monotonic()
        move(*c)
        follow = wait_until(lambda: near(pixel_at(*probe2), clear2), 3)
        button(False)
        time.sleep(0.3)
        key(kc(b'Escape'))
        watch_map()
        return {'follow': None if follow is None or drawn is None else round((follow - t1) * 1000, 1), 'drawn': drawn is not None,
                'map': ms(seen['map']), 'press': ms(pressed)}
    for k in range(1, 6):
        move(a[0] + (b[0] - a[0]) * k // 5, a[1] + (b[1] - a[1]) * k // 5)
        time.sleep(0.01)
        watch_map()
    if cmd[0] == 'toolbar':
        button(False)
        t1 = time.monotonic()
        apart = lambda p, q: any(abs(u - v) > 24 for u, v in zip(p, q))
        shown = wait_until(lambda: sum(1 for p, q in zip(bar, desk) if apart(pixel_at(*p), q) and apart(pixel_at(*p), dimmed(q))) >= 2, 5)
        key(kc(b'Escape'))
        return {'toolbar': None if shown is None else round((shown - t1) * 1000, 1), 'map': ms(seen['map']), 'press': ms(pressed)}
    button(False)
    kept = wait_until(lambda: near(pixel_at(*probe), clear), 3) is not None
    time.sleep(0.3)
    kept = kept and near(pixel_at(*probe), clear)
    key(kc(b'Escape'))
    watch_map()
    return {'kept': kept, 'map': ms(seen['map']), 'press': ms(pressed)}
print('ready', flush=True)
for line in sys.stdin:
    cmd = line.split()
    while x.XPending(d): x.XNextEvent(d, ev)
    base = patch()
    button_base = patch(bx, by, 4)
    button_cover = dimmed(button_base)
    if cmd[0] == 'press':
        t0 = hotkey()
    if cmd[0] in ('drag', 'motion', 'toolbar'):
        print(json.dumps(drag_round(cmd)), flush=True)
        continue
    launcher = None
    if cmd[0] != 'press':
        t0 = time.monotonic()
        launcher = subprocess.Popen(cmd[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    m = first = gone = page = None
    values = []
    end = t0 + 6
    while time.monotonic() < end:
        now = time.monotonic()
        if launcher and gone is None and launcher.poll() is not None: gone = now
        if m is None and mapped(): m = now
        p = patch()
        if first is None and p != base: first = now
        if page is None:
            q = patch(bx, by, 4)
            if differs(q, button_base) and differs(q, button_cover): page = now
        values.append((now, p))
        if first is not None and (page is not None or now - first > 3) and now - first > 1.5 and (not launcher or gone is not None): break
        time.sleep(0.002)
    final = None
    if values and first is not None:
        last = values[-1][1]
        for at, p in reversed(values):
            if p != last: break
            final = at
    ms = lambda v: None if v is None else round((v - t0) * 1000, 1)
    print(json.dumps({'map': ms(m), 'first': ms(first), 'final': ms(final), 'page': ms(page), 'exit': ms(gone), 't0': round(t0 * 1000, 1)}), flush=True)
`;

const median = (xs) => {
  const v = xs.filter((n) => typeof n === 'number').sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
};
const fmt = (xs) => xs.map((v) => (v == null ? '-' : v.toFixed(0))).join(' ');

async function measureSize(size) {
  const [width, height] = size.split('x').map(Number);
  const env = await new Env().start({ bus: true, width, height });
  try {
    spawnSync('xsetroot', ['-solid', '#3c78b4'], { env: env.env });
    const term = spawn('xterm', ['-geometry', '80x24+0+0', '-e', 'sh', '-c', 'ls -la /usr/bin | head -40; sleep 3600'], {
      env: env.env,
      stdio: 'ignore',
    });
    env.procs.push(term);
    env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { region: [HOTKEY] } });
    let driver = null;
    // A fresh program, its main window hidden: the next overlay is its first.
    const startProgram = async () => {
      if (driver) await Promise.race([driver.quit().catch(() => null), sleep(5000)]);
      driver = await env.session();
      await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
      // The output is the new driver's: the program's log since this start.
      await waitFor(() => env.output().includes(`${HOTKEY} (region)`), 30000, 'hotkey registered');
      await invoke(driver, 'close_main_window_to_background', {});
      await sleep(700);
    };
    await startProgram();

    const watcher = await startClient(env, WATCHER, [String(width), String(height)], 'watcher', { wait: 5000 });
    const ask = async (line) => {
      const n = watcher.said().split('\n').length;
      watcher.stdin.write(line + '\n');
      const got = await waitFor(() => watcher.said().split('\n').length > n && watcher.said().split('\n')[n - 1], 15000, 'watcher answer');
      return JSON.parse(got);
    };
    const closeAll = async () => {
      await invoke(driver, 'close_overlay_windows', {});
      await invoke(driver, 'close_main_window_to_background', {});
      await sleep(700);
    };

    const results = { press: [], launch: [] };
    for (const kind of SERIES.has('start') ? ['press', 'launch'] : []) {
      await closeAll();
      for (let r = 0; r <= RUNS; r++) {
        const got = await ask(kind === 'press' ? 'press' : `launch ${binary} --capture=region`);
        if (process.env.OVERLAY_BENCH_LOG) console.log(kind, JSON.stringify(got));
        if (r > 0) results[kind].push(got); // the first one pays for first use
        await closeAll();
      }
    }

    const drags = {};
    for (const when of SERIES.has('drags') ? ['map', '50', '100', '300'] : []) {
      await startProgram();
      drags[when] = [];
      for (let r = 0; r < RUNS; r++) {
        drags[when].push(await ask(`drag ${when}`));
        await closeAll();
      }
    }
    const motions = {};
    for (const [when, gap] of SERIES.has('motions') ? [['100', '0'], ['1500', '200']] : []) {
      await startProgram();
      const key = `${when} ${gap}`;
      motions[key] = [];
      for (let r = 0; r < RUNS; r++) {
        motions[key].push(await ask(`motion ${when} ${gap}`));
        await closeAll();
      }
    }
    const toolbar = [];
    if (SERIES.has('toolbar')) await startProgram();
    for (let r = 0; r < (SERIES.has('toolbar') ? RUNS : 0); r++) {
      toolbar.push(await ask('toolbar 100'));
      await closeAll();
    }
    if (process.env.OVERLAY_BENCH_LOG) console.log(JSON.stringify({ drags, motions, toolbar }));

    const scrot = [];
    for (let r = 0; r < RUNS; r++) {
      const file = path.join(env.home, 'tmp', `scrot-${r}.png`);
      const t0 = performance.now();
      spawnSync('scrot', ['-o', file], { env: env.env });
      scrot.push(performance.now() - t0);
    }
    const sc = median(scrot);
    console.log(`${size}: scrot full-screen PNG median ${sc.toFixed(1)} ms`);
    for (const kind of SERIES.has('start') ? ['press', 'launch'] : []) {
      const rs = results[kind];
      const m = median(rs.map((x) => x.map)), f = median(rs.map((x) => x.first)), z = median(rs.map((x) => x.final));
      const label = kind === 'press' ? 'hotkey press' : 'second launch --capture=region';
      console.log(
        `  ${label}: map ${m.toFixed(0)} ms, first change ${f.toFixed(0)} ms, dimmed frozen overlay drawn ${z.toFixed(0)} ms` +
          ` (ratios to scrot ${(m / sc).toFixed(2)} / ${(f / sc).toFixed(2)} / ${(z / sc).toFixed(2)})`,
      );
      console.log(`    map [${fmt(rs.map((x) => x.map))}] first [${fmt(rs.map((x) => x.first))}] final [${fmt(rs.map((x) => x.final))}]`);
      console.log(`    page takes over from the cover (its close button on screen): median ${median(rs.map((x) => x.page)).toFixed(0)} ms [${fmt(rs.map((x) => x.page))}]`);
      if (kind === 'launch') console.log(`    launcher exited after median ${median(rs.map((x) => x.exit)).toFixed(0)} ms [${fmt(rs.map((x) => x.exit))}]`);
    }
    const at = (rs) => `press at [${fmt(rs.map((x) => x.press))}] ms, overlay's map seen by [${fmt(rs.map((x) => x.map))}] ms`;
    for (const [when, rs] of Object.entries(drags)) {
      const kept = rs.filter((x) => x.kept).length;
      console.log(`  drag started ${when === 'map' ? 'at the first visible frame' : `${when} ms after the key`}: kept ${kept} of ${rs.length} (first overlay after start included)`);
      if (when !== 'map') console.log(`    ${at(rs)}; lost: [${rs.map((x, k) => (x.kept ? null : k + 1)).filter(Boolean).join(' ')}]`);
    }
    for (const [key, rs] of Object.entries(motions)) {
      const [when, gap] = key.split(' ');
      const follow = rs.map((x) => x.follow);
      const n = follow.filter((v) => typeof v === 'number').length;
      console.log(
        `  one motion ${gap === '0' ? 'at once' : `${gap} ms`} after the first rectangle (drag pressed ${when} ms after the key): followed ${n} of ${rs.length},` +
          ` motion -> new corner on screen median ${median(follow).toFixed(0)} ms [${fmt(follow)}]`,
      );
    }
    const bars = toolbar.map((x) => x.toolbar);
    if (toolbar.length) console.log(`  release (drag 100 ms after the key) -> quick editor toolbar on screen: median ${median(bars).toFixed(0)} ms [${fmt(bars)}]; ${at(toolbar)}`);
  } finally {
    if (process.env.OVERLAY_BENCH_LOG) fs.writeFileSync(`${process.env.OVERLAY_BENCH_LOG}-${size}.log`, env.output());
    await env.stop();
  }
}

for (const size of SIZES) await measureSize(size);
