// The quick-annotate editor in the region overlay of the real program: region hotkey, drag,
// drawing with the real pointer, the live clipboard copy, Save to Downloads, Copy handing the
// capture to the main window, and the two ways of cancelling.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { collectNotices } from '../lib/notices.mjs';

// The region, in desktop pixels, away from the main window (moved to the top-left corner).
const R = { x: 1300, y: 560, w: 500, h: 350 };
// Region-local annotations: an arrow and a rectangle.
const ARROW = { x1: 40, y1: 40, x2: 220, y2: 160 };
const RECT = { x1: 280, y1: 60, x2: 460, y2: 300 };

const xdo = (env, ...a) => spawnSync('xdotool', a, { env: env.env, encoding: 'utf8', timeout: 10000 });

function overlayWindows(env) {
  const r = xdo(env, 'search', '--onlyvisible', '--name', '^Region Selection$');
  return r.stdout.trim().split('\n').filter(Boolean);
}

// Every mapped top-level window, menus (override-redirect popups) included.
function visibleWindows(env) {
  const tree = spawnSync('xwininfo', ['-root', '-children'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '';
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids
    .filter((id) => /Map State: IsViewable/.test(spawnSync('xwininfo', ['-id', id], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || ''))
    .sort();
}

function readClipboardPng(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000, maxBuffer: 64 << 20 });
  return r.status === 0 && r.stdout.length > 8 ? r.stdout : null;
}

const pngSize = (b) => ({ w: b.readUInt32BE(16), h: b.readUInt32BE(20) });

// Decodes PNGs in the main page (a canvas) and answers RGBA pixels of the asked points.
async function pixelsOf(driver, png, points, crop = { x: 0, y: 0 }) {
  return driver.executeAsyncScript(
    `const [b64, pts, crop, done] = arguments;
     const img = new Image();
     img.onload = () => {
       const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0);
       const d = g.getImageData(0, 0, img.width, img.height).data;
       done(pts.map(([x, y]) => { const i = ((y + crop.y) * img.width + (x + crop.x)) * 4; return [d[i], d[i + 1], d[i + 2]]; }));
     };
     img.onerror = () => done(null);
     img.src = 'data:image/png;base64,' + b64;`,
    png.toString('base64'),
    points,
    crop,
  );
}

// Every pixel of `a` against the same pixel of `b` (cropped at `crop`): the bounding box of the
// pixels that differ by more than a few levels, and how many differ.
async function diffBox(driver, a, b, crop) {
  return driver.executeAsyncScript(
    `const [a64, b64, crop, done] = arguments;
     const load = (s) => new Promise((res, rej) => { const i = new Image(); i.onload = () => res(i); i.onerror = rej; i.src = 'data:image/png;base64,' + s; });
     Promise.all([load(a64), load(b64)]).then(([ia, ib]) => {
       const px = (img) => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
         const g = c.getContext('2d'); g.drawImage(img, 0, 0); return g.getImageData(0, 0, img.width, img.height).data; };
       const da = px(ia), db = px(ib);
       let n = 0, x0 = 1e9, y0 = 1e9, x1 = -1, y1 = -1;
       const inside = [];
       for (let y = 0; y < ia.height; y++) for (let x = 0; x < ia.width; x++) {
         const i = (y * ia.width + x) * 4, j = ((y + crop.y) * ib.width + (x + crop.x)) * 4;
         const d = Math.max(Math.abs(da[i] - db[j]), Math.abs(da[i + 1] - db[j + 1]), Math.abs(da[i + 2] - db[j + 2]));
         if (d > 24) { n++; x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y); }
       }
       done({ n, x0, y0, x1, y1 });
     }, () => done(null));`,
    a.toString('base64'),
    b.toString('base64'),
    crop,
  );
}

function drag(env, from, to) {
  xdo(env, 'mousemove', String(from[0]), String(from[1]));
  xdo(env, 'mousedown', '1');
  for (let i = 1; i <= 6; i++) {
    const x = Math.round(from[0] + ((to[0] - from[0]) * i) / 6);
    const y = Math.round(from[1] + ((to[1] - from[1]) * i) / 6);
    xdo(env, 'mousemove', String(x), String(y));
  }
  xdo(env, 'mouseup', '1');
}

const recentIds = (driver) =>
  driver
    .executeScript(`return [...document.querySelectorAll('[data-testid=recent-list] [data-screenshot-id]')].map((e) => e.dataset.screenshotId)`)
    .catch(() => []);

test('quick annotate: live copy, save, copy, escape and right click', { timeout: 200000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  // A plaid desktop: a pixel taken from the wrong place shows.
  spawnSync('xsetroot', ['-mod', '7', '5', '-fg', '#2255aa', '-bg', '#f4e8c8'], { env: env.env, timeout: 5000 });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  await waitFor(() => driver.executeScript('return !!document.querySelector("[data-testid=sidebar]")').catch(() => false), 20000, 'sidebar');
  // A program built without the native region selector has nothing to test here yet.
  const selector = await invoke(driver, 'close_overlay_windows', {});
  if (!selector.ok && /not found/.test(selector.error)) {
    t.skip('this build has no native region selector');
    return;
  }
  const mainHandle = await driver.getWindowHandle();
  // The window comes into view once its page has drawn, a little after the page's elements exist.
  const main = await waitFor(() => xdo(env, 'search', '--onlyvisible', '--name', '^Vorn Screenshot$').stdout.trim().split('\n')[0], 20000, 'main window shown');
  xdo(env, 'windowmove', '--sync', main, '0', '0');
  const desktop = path.join(env.home, 'tmp', 'desktop.png');

  // Region hotkey, then a drag once the overlay page shows; answers when the editor is up.
  // The overlay page is only read (through its browsing context); all input is the X pointer.
  async function openEditor() {
    await waitFor(() => overlayWindows(env).length === 0, 10000, 'no overlay before the hotkey');
    spawnSync('scrot', ['-o', desktop], { env: env.env, timeout: 10000 });
    xdo(env, 'key', 'ctrl+shift+a');
    await waitFor(() => overlayWindows(env).length > 0, 20000, 'overlay window');
    overlayHandle = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== mainHandle), 20000, 'overlay page');
    await inOverlay(() => waitFor(() => driver.executeScript('return !!document.querySelector("[data-overlay-surface] [data-layer=dim]")'), 20000, 'overlay frame'));
    const editorUp = () =>
      inOverlay(() =>
        driver.executeScript(
          `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected);
           const img = st && st.getLayers()[0].findOne('Image');
           return !!document.querySelector('[data-testid=quick-toolbar]') && !!img && st.width() === arguments[0] && st.height() === arguments[1];`,
          R.w,
          R.h,
        ),
      );
    // The window keeps a drag for its page from the first frame: one drag is enough.
    drag(env, [R.x, R.y], [R.x + R.w, R.y + R.h]);
    await waitFor(editorUp, 20000, `quick editor over ${R.w}x${R.h}`);
    // The overlay page's warnings and alerts are kept for the failure messages.
    await inOverlay(() =>
      driver.executeScript(
        `${collectNotices('__notices')} window.__log = window.__notices;
         for (const k of ['error', 'warn']) { const o = console[k]; console[k] = (...a) => { window.__log.push(k + ': ' + a.map((x) => (x && x.message) || String(x)).join(' ')); o.apply(console, a); }; }`,
      ),
    );
  }
  async function inOverlay(fn) {
    await driver.switchTo().window(overlayHandle);
    try {
      return await fn();
    } finally {
      await driver.switchTo().window(mainHandle);
    }
  }
  let overlayHandle = null;
  const overlayLog = () => inOverlay(() => driver.executeScript('return window.__log || []')).catch(() => ['overlay gone']);

  const at = (x, y) => [R.x + x, R.y + y];

  await t.test('drawing puts the annotated region on the clipboard, differing from the desktop only at the marks', async () => {
    await openEditor();
    // A page busy at the arrow's press: the web view hands it the "r" typed after the release
    // before that release, and the arrow must still be kept.
    await inOverlay(() =>
      driver.executeScript(
        `window.addEventListener('pointerdown', () => { const t = Date.now(); while (Date.now() - t < 600); }, { capture: true, once: true });`,
      ),
    );
    drag(env, at(ARROW.x1, ARROW.y1), at(ARROW.x2, ARROW.y2));
    xdo(env, 'key', 'r');
    await sleep(100);
    drag(env, at(RECT.x1, RECT.y1), at(RECT.x2, RECT.y2));
    const ref = fs.readFileSync(desktop);
    const probes = [
      [(ARROW.x1 + ARROW.x2) >> 1, (ARROW.y1 + ARROW.y2) >> 1], // the arrow's middle
      [RECT.x1, (RECT.y1 + RECT.y2) >> 1], // the rectangle's left side
      [(RECT.x1 + RECT.x2) >> 1, RECT.y2], // its bottom side
      [(RECT.x1 + RECT.x2) >> 1, (RECT.y1 + RECT.y2) >> 1], // inside it: untouched
      [100, 300], // far from both
    ];
    let seen = 'nothing';
    const png = await waitFor(async () => {
      const p = readClipboardPng(env);
      if (!p) return null;
      const s = pngSize(p);
      seen = JSON.stringify(s);
      if (s.w !== R.w || s.h !== R.h) return null;
      const got = await pixelsOf(driver, p, probes);
      const want = await pixelsOf(driver, ref, probes, { x: R.x, y: R.y });
      seen = JSON.stringify({ got, want });
      const same = got.map((c, i) => c.every((v, k) => Math.abs(v - want[i][k]) <= 8));
      return same[0] === false && same[1] === false && same[2] === false ? p : null;
    }, 20000, 'clipboard image with both annotations').catch(async (e) => {
      spawnSync('scrot', ['-o', '/tmp/qa-fail.png'], { env: env.env });
      const tg = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], { env: env.env, encoding: 'utf8', timeout: 5000 });
      const im = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000 });
      throw new Error(`${e.message}; overlay log ${JSON.stringify(await overlayLog())}; last seen ${seen}; targets ${tg.status} ${tg.stdout.replace(/\n/g, ' ')}; png ${im.status} ${im.error} ${im.stdout?.length} ${im.stderr}`);
    });
    const d = await diffBox(driver, png, ref, { x: R.x, y: R.y });
    // Everything that differs lies within the two marks (with the arrow head and stroke width).
    assert.ok(d.n > 500, JSON.stringify(d));
    assert.ok(d.x0 >= ARROW.x1 - 16 && d.y0 >= ARROW.y1 - 16, JSON.stringify(d));
    assert.ok(d.x1 <= RECT.x2 + 6 && d.y1 <= RECT.y2 + 6, JSON.stringify(d));
    const [, , , middle, far] = await pixelsOf(driver, png, probes);
    const [, , , middleRef, farRef] = await pixelsOf(driver, ref, probes, { x: R.x, y: R.y });
    assert.deepEqual([middle, far], [middleRef, farRef]);
  });

  await t.test('Save to Downloads writes a new vornscreenshot_ file and hands the capture to the main window', async () => {
    xdo(env, 'key', 'ctrl+s');
    const downloads = path.join(env.home, 'Downloads');
    const files = await waitFor(() => {
      const f = fs.readdirSync(downloads).filter((n) => /^vornscreenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/.test(n));
      return f.length ? f : null;
    }, 15000, 'saved file');
    assert.deepEqual(pngSize(fs.readFileSync(path.join(downloads, files[0]))), { w: R.w, h: R.h });
    await waitFor(() => overlayWindows(env).length === 0, 15000, 'overlays closed');
    await waitFor(async () => (await recentIds(driver)).length === 1, 15000, 'the capture in the main window');
    // Both marks arrive as editable annotations over the same pixels of the image.
    const marks = await waitFor(
      () =>
        driver.executeScript(
          `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));
           if (!st) return null;
           const surf = st.findOne('.capture-surface');
           const img = surf.image();
           const nodes = st.find('.annotation');
           if (nodes.length !== 2 || !img || !img.complete) return null;
           return { w: img.naturalWidth, h: img.naturalHeight, sx: surf.x(), sy: surf.y(),
                    nodes: nodes.map((n) => ({ x: n.x(), y: n.y(), draggable: n.draggable(), listening: n.listening() })) };`,
        ),
      15000,
      'two annotations on the main stage',
    );
    assert.deepEqual([marks.w, marks.h], [R.w, R.h]);
    const local = marks.nodes.map((n) => [Math.round(n.x - marks.sx), Math.round(n.y - marks.sy)]);
    assert.ok(local.some(([x, y]) => Math.abs(x - RECT.x1) <= 1 && Math.abs(y - RECT.y1) <= 1), JSON.stringify(local));
    assert.ok(marks.nodes.every((n) => n.listening), JSON.stringify(marks.nodes));
  });

  await t.test('Copy hands off, closes the overlays and leaves the annotated image on the clipboard', async () => {
    await openEditor();
    drag(env, at(60, 200), at(300, 220));
    xdo(env, 'key', 'ctrl+c');
    await waitFor(() => overlayWindows(env).length === 0, 15000, 'overlays closed after Copy');
    await waitFor(async () => (await recentIds(driver)).length === 2, 15000, 'second capture in the library');
    const png = readClipboardPng(env);
    assert.ok(png);
    assert.deepEqual(pngSize(png), { w: R.w, h: R.h });
    const ref = fs.readFileSync(desktop);
    const [got] = await pixelsOf(driver, png, [[180, 210]]);
    const [want] = await pixelsOf(driver, ref, [[180, 210]], { x: R.x, y: R.y });
    assert.notDeepEqual(got, want);
  });

  await t.test('Escape cancels without a hand-off', async () => {
    await openEditor();
    drag(env, at(60, 60), at(200, 200));
    xdo(env, 'key', 'Escape');
    await waitFor(() => overlayWindows(env).length === 0, 15000, 'overlays closed after Escape');
    await sleep(800);
    assert.equal((await recentIds(driver)).length, 2);
  });

  await t.test('a right click on the canvas cancels and shows no menu', async () => {
    const before = visibleWindows(env);
    await openEditor();
    xdo(env, 'mousemove', ...at(250, 175).map(String));
    xdo(env, 'click', '3');
    await waitFor(() => overlayWindows(env).length === 0, 15000, 'overlays closed after a right click');
    await sleep(500);
    // No menu window came up (WebKit's context menu is a popup-menu window of its own).
    const after = visibleWindows(env);
    const added = after.filter((id) => !before.includes(id));
    const types = added.map((id) => spawnSync('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout);
    assert.ok(after.length <= before.length, JSON.stringify({ before, after, types }));
    assert.ok(types.every((t) => !/MENU/.test(t)), JSON.stringify(types));
    assert.equal((await recentIds(driver)).length, 2);
  });
});
