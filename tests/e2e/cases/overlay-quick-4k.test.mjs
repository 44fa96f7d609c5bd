// The region overlay's cover (the frozen desktop drawn by the X server) while the page is not
// there yet: at 3840x2160 the quick editor of a drag released within the first second shows its
// region and the dimmed desktop around it, and a press held down keeps the cover of a page that
// does not take over.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { assertFrozenRegion, clearClipboard, copyFromEditor, decodePng, shot } from '../lib/overlay_page.mjs';
import { startClient } from '../lib/xkeys.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.join(here, '..', 'fixtures', 'overlay_windows.py');
const HOTKEY = 'ctrl+shift+a';

// Presses the hotkey and drives the pointer through XTest, and reads the screen, in one client:
// both on one clock, with no X round trip of another process in between.
//   look x,y ...              -> the colours at those points
//   quick ax,ay bx,by x,y ... -> a drag from a to b pressed 100 ms after the key (or at the
//                                overlay's first frame, when that comes later) and released 50 ms
//                                later; when the quick editor's toolbar shows, the colours at the
//                                points 1.5 s after that, and when (if ever) the first point, inside
//                                the region, showed dimmed from the release until then
//   hold px,py ms x,y ...     -> a press at p 100 ms after the key (or at the first frame) held
//                                until ms after the key; the colours at the points just before its
//                                release
// A press before the overlay is on screen is the desktop's: on a loaded machine the first frame
// can come later than 100 ms.
const CLIENT = String.raw`
import ctypes, json, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
t = ctypes.cdll.LoadLibrary('libXtst.so.6')
vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype = vp; x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ul; x.XDefaultRootWindow.argtypes = [vp]
x.XStringToKeysym.restype = ul; x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte; x.XKeysymToKeycode.argtypes = [vp, ul]
x.XFlush.argtypes = [vp]; x.XSync.argtypes = [vp, i]
x.XGetImage.restype = vp; x.XGetImage.argtypes = [vp, ul, i, i, ui, ui, ul, i]
x.XGetPixel.restype = ul; x.XGetPixel.argtypes = [vp, i, i]
x.XDestroyImage = None
t.XTestFakeKeyEvent.argtypes = [vp, ui, i, ul]
t.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
t.XTestFakeButtonEvent.argtypes = [vp, ui, i, ul]
libc = ctypes.CDLL(None); libc.free.argtypes = [vp]
d = x.XOpenDisplay(None); root = x.XDefaultRootWindow(d)
def colour(px, py):
    im = x.XGetImage(d, root, px, py, 1, 1, 0xFFFFFFFF, 2)
    v = x.XGetPixel(im, 0, 0)
    class XI(ctypes.Structure): _fields_ = [('w', i), ('h', i), ('xo', i), ('f', i), ('data', vp)]
    libc.free(ctypes.cast(im, ctypes.POINTER(XI)).contents.data); libc.free(im)
    return [(v >> 16) & 255, (v >> 8) & 255, v & 255]
def looks(points): return [colour(*p) for p in points]
kc = lambda s: x.XKeysymToKeycode(d, x.XStringToKeysym(s))
def hotkey():
    keys = [kc(b'Control_L'), kc(b'Shift_L')]
    for k in keys: t.XTestFakeKeyEvent(d, k, 1, 0)
    x.XSync(d, 0)
    t0 = time.monotonic()
    t.XTestFakeKeyEvent(d, kc(b'a'), 1, 0)
    for k in [kc(b'a')] + keys[::-1]: t.XTestFakeKeyEvent(d, k, 0, 0)
    x.XSync(d, 0)
    return t0
def move(px, py): t.XTestFakeMotionEvent(d, -1, px, py, 0); x.XFlush(d)
def button(down): t.XTestFakeButtonEvent(d, 1, 1 if down else 0, 0); x.XFlush(d)
def at(t0, ms): time.sleep(max(0, t0 + ms / 1000 - time.monotonic()))
DIM = (7, 9, 14, 133 / 255)
dim = lambda c: [DIM[k] * DIM[3] + v * (1 - DIM[3]) for k, v in enumerate(c)]
apart = lambda p, q: any(abs(u - v) > 24 for u, v in zip(p, q))
# A spot of the desktop's own colour in its far corner: the overlay's first frame dims it.
x.XDisplayWidth.argtypes = [vp, i]; x.XDisplayHeight.argtypes = [vp, i]
PROBE = (x.XDisplayWidth(d, 0) - 100, x.XDisplayHeight(d, 0) - 100)
def first_frame(t0, ms, probe_before):
    at(t0, ms)
    end = time.monotonic() + 10
    while time.monotonic() < end and not apart(colour(*PROBE), probe_before):
        time.sleep(0.002)
    return round((time.monotonic() - t0) * 1000)
pt = lambda s: tuple(int(v) for v in s.split(','))
print('ready', flush=True)
for line in sys.stdin:
    cmd = line.split()
    if cmd[0] == 'look':
        print(json.dumps({'looks': looks([pt(p) for p in cmd[1:]])}), flush=True)
    elif cmd[0] == 'quick':
        a, b, points = pt(cmd[1]), pt(cmd[2]), [pt(p) for p in cmd[3:]]
        # Inside the toolbar, which starts 12 px under the region at its left: there the screen is
        # neither the desktop nor the overlay's dim of it.
        bar = [(a[0] + 100 + 100 * k, b[1] + 18) for k in range(3)]
        move(5, 5)
        desk = looks(bar)
        probe = colour(*PROBE)
        clear = colour(*points[0])
        t0 = hotkey()
        pressed = first_frame(t0, 100, probe)
        move(*a); button(True)
        for k in range(1, 6):
            move(a[0] + (b[0] - a[0]) * k // 5, a[1] + (b[1] - a[1]) * k // 5)
            time.sleep(0.01)
        button(False)
        t1 = time.monotonic()
        shown = None
        # The first point (inside the region) from the release on: when it showed dimmed again
        # once the drag had drawn it, if ever.
        drawn, dimmed = False, None
        def inside(drawn, dimmed):
            c = colour(*points[0])
            drawn = drawn or not apart(c, clear)
            if drawn and dimmed is None and not apart(c, dim(clear)):
                dimmed = round((time.monotonic() - t1) * 1000)
            return drawn, dimmed
        while time.monotonic() < t1 + 10:
            drawn, dimmed = inside(drawn, dimmed)
            if sum(1 for p, q in zip(looks(bar), desk) if apart(p, q) and apart(p, dim(q))) >= 2:
                shown = time.monotonic()
                break
            time.sleep(0.002)
        while time.monotonic() < (shown or t1) + 1.5:
            drawn, dimmed = inside(drawn, dimmed)
            time.sleep(0.01)
        later = looks(points)
        print(json.dumps({'toolbar': None if shown is None else round((shown - t1) * 1000), 'pressed': pressed, 'later': later, 'dimmed': dimmed}), flush=True)
    elif cmd[0] == 'hold':
        p, ms, points = pt(cmd[1]), int(cmd[2]), [pt(q) for q in cmd[3:]]
        move(*p)
        probe = colour(*PROBE)
        t0 = hotkey()
        first_frame(t0, 100, probe)
        button(True)
        at(t0, ms)
        seen = looks(points)
        button(False)
        print(json.dumps({'looks': seen}), flush=True)
`;

const DIM = [7, 9, 14, 133 / 255];
const dimmed = (p) => p.map((v, k) => DIM[k] * DIM[3] + v * (1 - DIM[3]));
const near = (a, b, tol) => a.every((v, k) => Math.abs(v - b[k]) <= tol);

function visible(env, name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { env: env.env, encoding: 'utf8', timeout: 5000 });
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
}
const overlays = (env) => visible(env, '^Region Selection$');

function key(env, keys) {
  const r = spawnSync('xdotool', ['key', keys], { env: env.env, timeout: 5000 });
  assert.equal(r.status, 0, `xdotool key ${keys}`);
}

// The program with the region hotkey, its main window hidden, over a many-coloured window.
async function desk(t, width, height, patternGeometry) {
  const env = await new Env().start({ bus: true, width, height });
  t.after(() => env.stop());
  spawnSync('xsetroot', ['-solid', '#3c78b4'], { env: env.env, timeout: 5000 });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { region: [HOTKEY] } });
  const pattern = spawn('python3', [FIXTURE, 'pattern', patternGeometry, 'pattern-fixture'], { env: env.env, stdio: ['ignore', 'pipe', 'ignore'] });
  env.procs.push(pattern);
  let said = '';
  pattern.stdout.on('data', (d) => (said += d));
  await waitFor(() => said.includes('ready') && visible(env, '^pattern-fixture$').length > 0, 15000, 'pattern window');
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
  await waitFor(() => env.output().includes(`${HOTKEY} (region)`), 30000, 'hotkey registered');
  await invoke(driver, 'close_main_window_to_background', {});
  await waitFor(() => visible(env, '^Vorn Screenshot$').length === 0, 5000, 'main window hidden');
  await sleep(500);
  const client = await startClient(env, CLIENT, [], 'input client', { wait: 10000 });
  const ask = async (line, ms = 30000) => {
    const n = client.said().split('\n').length;
    client.stdin.write(line + '\n');
    const got = await waitFor(() => client.said().split('\n').length > n && client.said().split('\n')[n - 1], ms, `answer to ${line}`);
    return JSON.parse(got);
  };
  const closed = () => waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
  return { env, driver, ask, closed };
}

const arg = (points) => points.map((p) => p.join(',')).join(' ');

test('at 3840x2160 the quick editor of a drag released within the first second shows the region and the dimmed desktop around it, and its Copy gives the region', { timeout: 400000 }, async (t) => {
  const { env, ask, closed } = await desk(t, 3840, 2160, '2400x1600+40+40');
  const frozenDesk = decodePng(fs.readFileSync(shot(env, 'before.png')));
  const a = [100, 100], b = [1300, 900];
  // Inside the region, away from its border and handles; outside it, away from the toolbar below
  // it and the close button.
  const inside = [[a[0] + 20, a[1] + 20], [700, 500], [b[0] - 20, b[1] - 20]];
  const outside = [[1700, 500], [600, 1400], [2300, 1500], [3000, 1800]];
  const { looks: frozen } = await ask(`look ${arg([...inside, ...outside])}`);
  const want = [...frozen.slice(0, inside.length), ...frozen.slice(inside.length).map(dimmed)];
  const wrong = (got) =>
    got.map((c, k) => (near(c, want[k], 4) ? null : `${k < inside.length ? 'inside' : 'outside'} ${[...inside, ...outside][k]}: ${c} not ${want[k].map(Math.round)}`)).filter(Boolean);

  // The first overlay after start included: its window and page are new.
  for (let round = 1; round <= 5; round++) {
    await t.test(`round ${round}`, async () => {
      try {
        clearClipboard(env);
        const got = await ask(`quick ${a.join(',')} ${b.join(',')} ${arg([...inside, ...outside])}`);
        assert.notEqual(got.toolbar, null, `the quick editor toolbar showed (the drag pressed ${got.pressed} ms after the key)`);
        // From the release to its editor the region stays drawn as the drag left it.
        assert.equal(got.dimmed, null, `the region showed dimmed ${got.dimmed} ms after the release (its toolbar at ${got.toolbar} ms)`);
        // A loaded machine may take the page longer than the client's 1.5 s to draw the whole desktop.
        const later = wrong(got.later).length === 0 ? [] : await waitFor((w) => w.length === 0 && w, 5000, 'the region and the dimmed desktop around it', {
          look: async () => wrong((await ask(`look ${arg([...inside, ...outside])}`)).looks),
        }).catch((err) => [err.message]);
        assert.deepEqual(later, [], 'its look once the page has the whole desktop');
        assertFrozenRegion(decodePng(await copyFromEditor(env)), frozenDesk, b[0] - a[0], b[1] - a[1]);
      } finally {
        // Whatever the round gave, the next one starts with no overlay open.
        key(env, 'Escape');
        await closed();
      }
    });
  }
});

test("a press held down keeps the cover of a page that never takes over past the cover's 2 s, until its release", { timeout: 240000 }, async (t) => {
  const { env, driver, ask, closed } = await desk(t, 1920, 1080, '600x500+40+40');
  // A first session loads the overlay's page, which later sessions reuse.
  const main = await driver.getWindowHandle();
  key(env, HOTKEY);
  const overlay = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== main), 15000, 'overlay page');
  await waitFor(() => overlays(env).length > 0, 10000, 'overlay on screen');
  await sleep(1500);
  key(env, 'Escape');
  await closed();
  await invoke(driver, 'close_main_window_to_background', {});
  await waitFor(() => visible(env, '^Vorn Screenshot$').length === 0, 5000, 'main window hidden');

  // A desktop of another colour: a frame the page drew before is not this session's cover.
  spawnSync('xsetroot', ['-solid', '#b4783c'], { env: env.env, timeout: 5000 });
  const points = [[1400, 700], [1800, 300]];
  await sleep(300);
  const { looks: frozen } = await ask(`look ${arg(points)}`);
  // From now on the page never gets its input: it never takes over from the cover.
  await driver.switchTo().window(overlay);
  await driver.executeScript(`
    const h = window.webkit.messageHandlers.vorn, post = h.postMessage.bind(h);
    // Held, so that a collection does not drop the patched wrapper for a fresh one.
    window.__patchedHandler = h;
    h.postMessage = (m) => (JSON.parse(m).name === 'take_overlay_input' ? new Promise(() => {}) : post(m));`);
  await driver.switchTo().window(main);
  const got = await ask(`hold 1200,200 2700 ${arg(points)}`);
  got.looks.forEach((c, k) => assert.ok(near(c, dimmed(frozen[k]), 4), `${points[k]} 2.7 s after the key: ${c} not the cover's ${dimmed(frozen[k]).map(Math.round)}`));
  await sleep(2000);
  key(env, 'Escape');
  await closed();
});
