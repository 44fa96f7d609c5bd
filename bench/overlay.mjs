// Region overlay benchmark, measured from outside the process at 1920 x 1080 and 3840 x 2160:
// from the XTest press of the region hotkey (main window hidden), or from a second launch with
// "--capture=region", to
//   map:    the overlay's frame mapped (MapNotify of a screen-sized window on the root),
//   first:  the first change of an 8 x 8 pixel patch at the screen centre (polled every 2 ms),
//   final:  the patch reaching the value it keeps (a hover box may be drawn there later);
//   page:   the page's own frame on screen, seen at its close button, which the cover lacks;
// and for the second launch, when the launcher process exited.
// Then drags started at the overlay's first visible frame, 100 ms and 300 ms after the key
// (kept: the region shows the undimmed desktop and stays), and pointer motion during a drag to
// the selection rectangle's new corner on screen.
// Baselines in the same run: scrot writing a full-screen PNG (launch to file complete) and
// flameshot gui (launch to its frame) when installed.
// Usage: node bench/overlay.mjs [runs] [sizes, e.g. 1920x1080,3840x2160]. Figures only.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, binary, invoke, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { startClient } from '../tests/e2e/lib/xkeys.mjs';

const RUNS = Math.max(7, Number(process.argv[2] || 7));
const SIZES = (process.argv[3] || '1920x1080,3840x2160').split(',');
const HOTKEY = 'ctrl+alt+r';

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
def drag_round(cmd):
    a, b, c = (W // 10, H // 10), (W // 2, H // 2), (W * 7 // 10, H * 7 // 10)
    probe = (W * 3 // 10, H * 3 // 10)
    probe2 = (W * 6 // 10, H * 6 // 10)
    clear, clear2 = pixel_at(*probe), pixel_at(*probe2)
    move(5, 5)
    while x.XPending(d): x.XNextEvent(d, ev)
    t0 = hotkey()
    if cmd[0] == 'drag':
        if cmd[1] == 'map':
            wait_until(mapped, 5)
        else:
            time.sleep(max(0, t0 + int(cmd[1]) / 1000 - time.monotonic()))
        move(*a); button(True)
        for k in range(1, 6):
            move(a[0] + (b[0] - a[0]) * k // 5, a[1] + (b[1] - a[1]) * k // 5)
            time.sleep(0.01)
        button(False)
        kept = wait_until(lambda: near(pixel_at(*probe), clear), 3) is not None
        time.sleep(0.3)
        kept = kept and near(pixel_at(*probe), clear)
        key(kc(b'Escape'))
        return {'kept': kept}
    wait_until(mapped, 5)
    time.sleep(1.5)
    move(*a); button(True)
    move(*b)
    drawn = wait_until(lambda: near(pixel_at(*probe), clear), 3)
    time.sleep(0.2)
    t1 = time.monotonic()
    move(*c)
    follow = wait_until(lambda: near(pixel_at(*probe2), clear2), 3)
    button(False)
    time.sleep(0.3)
    key(kc(b'Escape'))
    return {'follow': None if follow is None or drawn is None else round((follow - t1) * 1000, 1)}
print('ready', flush=True)
for line in sys.stdin:
    cmd = line.split()
    while x.XPending(d): x.XNextEvent(d, ev)
    base = patch()
    button_base = patch(bx, by, 4)
    button_cover = dimmed(button_base)
    if cmd[0] == 'press':
        t0 = hotkey()
    if cmd[0] in ('drag', 'motion'):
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
    const driver = await env.session();
    await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
    await waitFor(() => env.output().includes(`${HOTKEY} (region)`), 30000, 'hotkey registered');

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
    for (const kind of ['press', 'launch']) {
      await closeAll();
      for (let r = 0; r <= RUNS; r++) {
        const got = await ask(kind === 'press' ? 'press' : `launch ${binary} --capture=region`);
        if (process.env.OVERLAY_BENCH_LOG) console.log(kind, JSON.stringify(got));
        if (r > 0) results[kind].push(got); // the first one pays for first use
        await closeAll();
      }
    }

    const drags = {};
    for (const when of ['map', '100', '300']) {
      drags[when] = 0;
      for (let r = 0; r < RUNS; r++) {
        const got = await ask(`drag ${when}`);
        if (got.kept) drags[when]++;
        await closeAll();
      }
    }
    const follow = [];
    for (let r = 0; r < RUNS; r++) {
      follow.push((await ask('motion')).follow);
      await closeAll();
    }

    const flameshot = [];
    if (spawnSync('which', ['flameshot']).status === 0) {
      for (let r = 0; r <= RUNS; r++) {
        const got = await ask('launch flameshot gui');
        if (r > 0) flameshot.push(got);
        spawnSync('xdotool', ['key', 'Escape'], { env: env.env });
        await sleep(700);
      }
      spawnSync('pkill', ['-x', 'flameshot'], { env: env.env });
    }

    const scrot = [];
    for (let r = 0; r < RUNS; r++) {
      const file = path.join(env.home, 'tmp', `scrot-${r}.png`);
      const t0 = performance.now();
      spawnSync('scrot', ['-o', file], { env: env.env });
      scrot.push(performance.now() - t0);
    }
    const sc = median(scrot);
    console.log(`${size}: scrot full-screen PNG median ${sc.toFixed(1)} ms`);
    for (const kind of ['press', 'launch']) {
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
    for (const [when, n] of Object.entries(drags))
      console.log(`  drag started ${when === 'map' ? 'at the first visible frame' : `${when} ms after the key`}: kept ${n} of ${RUNS}`);
    console.log(`  pointer motion -> selection rectangle on screen: median ${median(follow).toFixed(0)} ms [${fmt(follow)}]`);
    if (flameshot.length) {
      const m = median(flameshot.map((x) => x.map)), f = median(flameshot.map((x) => x.first)), z = median(flameshot.map((x) => x.final));
      console.log(`  flameshot gui launch: map ${m.toFixed(0)} ms, first change ${f.toFixed(0)} ms, settled ${z.toFixed(0)} ms (ratios to scrot ${(m / sc).toFixed(2)} / ${(f / sc).toFixed(2)} / ${(z / sc).toFixed(2)})`);
    } else console.log('  flameshot: not installed');
  } finally {
    if (process.env.OVERLAY_BENCH_LOG) fs.writeFileSync(`${process.env.OVERLAY_BENCH_LOG}-${size}.log`, env.output());
    await env.stop();
  }
}

for (const size of SIZES) await measureSize(size);
