// A desk of three real applications, the picked one in the middle and half covered: its capture
// holds its own pixels, the desktop's stacking order and focus are as they were, and the picker's
// card of the covered window shows nothing of our own window.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { startDesk } from '../lib/desk.mjs';
import { invoke, sleep, waitFor } from '../lib/harness.mjs';

const MAGENTA = [0xff, 0x00, 0xff];
const NEUTRAL = [0x2a, 0x2e, 0x36];

const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css).catch(() => 0);
const x = (env, cmd, ...args) => spawnSync(cmd, args, { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '';

function visibleMain(env) {
  return x(env, 'xdotool', 'search', '--onlyvisible', '--name', '^Vorn Screenshot$').trim() !== '';
}

function stacking(env) {
  return (x(env, 'xprop', '-root', '_NET_CLIENT_LIST_STACKING').match(/0x[0-9a-f]+/g) || []).map(Number);
}

const focused = (env) => Number(x(env, 'xdotool', 'getwindowfocus').trim());

function geometry(env, id) {
  const out = x(env, 'xwininfo', '-id', String(id));
  const n = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), w: n('Width'), h: n('Height'), viewable: /IsViewable/.test(out) };
}

// The client window of the first visible window whose title matches.
function find(env, pattern) {
  const ids = x(env, 'xdotool', 'search', '--onlyvisible', '--name', pattern).trim().split('\n').filter(Boolean).map(Number);
  const listed = stacking(env);
  return ids.find((id) => listed.includes(id));
}

// Pixels of picture `a` (base64 PNG or a URL the page can load) that differ from `ref` at the same
// place and are not `allowed`; the two must be the same size.
function foreign(driver, a, ref, allowed = null) {
  return driver.executeAsyncScript(
    `const [a, ref, allowed, done] = arguments;
     const load = (s) => new Promise((ok, bad) => { const i = new Image(); i.onload = () => ok(i); i.onerror = bad;
       i.src = /^(blob|data|vorn):/.test(s) ? s : 'data:image/png;base64,' + s; });
     const px = (img) => { const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); return g.getImageData(0, 0, c.width, c.height).data; };
     Promise.all([load(a), load(ref)]).then(([p, q]) => {
       if (p.naturalWidth !== q.naturalWidth || p.naturalHeight !== q.naturalHeight)
         return done({ size: [p.naturalWidth, p.naturalHeight, q.naturalWidth, q.naturalHeight] });
       const d = px(p), e = px(q); let other = 0, magenta = 0;
       for (let i = 0; i < d.length; i += 4) {
         if (d[i] === 255 && d[i + 1] === 0 && d[i + 2] === 255) magenta++;
         if (d[i] === e[i] && d[i + 1] === e[i + 1] && d[i + 2] === e[i + 2]) continue;
         if (allowed && d[i] === allowed[0] && d[i + 1] === allowed[1] && d[i + 2] === allowed[2]) continue;
         other++;
       }
       done({ other, magenta, total: d.length / 4 });
     }, () => done({ error: 'undecodable' }));`,
    a,
    ref,
    allowed,
  );
}

// The PNG a capture answer names, as base64.
function answerBytes(driver, answer) {
  return driver.executeAsyncScript(
    `const [url, done] = arguments;
     fetch(url).then((r) => r.arrayBuffer()).then((b) => { let s = ''; const u = new Uint8Array(b);
       for (let i = 0; i < u.length; i += 0x8000) s += String.fromCharCode(...u.subarray(i, i + 0x8000)); done(btoa(s)); }, (e) => done(null));`,
    answer.bytesUrl,
  );
}

// Moves and sizes a window through the window manager and waits until it is there.
async function place(env, id, gx, gy, w, h) {
  spawnSync('wmctrl', ['-i', '-r', String(id), '-e', `0,${gx},${gy},${w},${h}`], { env: env.env, timeout: 5000 });
  await waitFor(() => {
    const g = geometry(env, id);
    return g.viewable && Math.abs(g.w - w) <= 2 && Math.abs(g.h - h) <= 2;
  }, 15000, `window ${id} placed`);
}

for (const compositor of [false, true]) {
  test(`a half-covered middle window of three applications (${compositor ? 'xcompmgr' : 'no compositor'})`, { timeout: 240000 }, async (t) => {
    const { env, run, profile } = await startDesk(t, { compositor });
    const driver = await env.session();
    await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden');

    run('xterm', ['-T', 'desk-term', '-geometry', '80x30+40+80', '-e', 'sh', '-c', "printf '\\033[?25lBOTTOM TERMINAL'; sleep 600"]);
    const term = await waitFor(() => find(env, '^desk-term$'), 20000, 'xterm');
    const text = path.join(env.home, 'desk-notes.txt');
    fs.writeFileSync(text, Array.from({ length: 40 }, (_, i) => `line ${i + 1} of the middle window`).join('\n'));
    run('mousepad', [text]);
    const pad = await waitFor(() => find(env, 'desk-notes'), 30000, 'mousepad');
    await place(env, pad, 300, 150, 700, 520);
    // Its look when it has no focus, fully in view: the reference for its own pixels.
    spawnSync('xdotool', ['windowfocus', '--sync', String(term)], { env: env.env, timeout: 5000 });
    await sleep(800);
    const padArea = geometry(env, pad);
    const ref = spawnSync('maim', ['-i', String(pad)], { env: env.env, timeout: 10000 });
    assert.equal(ref.status, 0, String(ref.stderr));
    const refB64 = ref.stdout.toString('base64');

    run('chromium', ['--no-sandbox', '--no-first-run', '--disable-gpu', '--disable-breakpad', '--password-store=basic', `--user-data-dir=${profile}`,
      '--window-position=650,100', '--window-size=700,640', '--app=data:text/html,<title>desk-cover</title><body style="margin:0;background:%23ff00ff">']);
    const cover = await waitFor(() => find(env, 'desk-cover'), 60000, 'chromium');
    await place(env, cover, 650, 100, 700, 640);
    // The cover over the right half of the middle window; the focus on the bottom one.
    spawnSync('xdotool', ['windowfocus', '--sync', String(term)], { env: env.env, timeout: 5000 });
    await sleep(800);
    const before = stacking(env);
    const focusBefore = focused(env);
    assert.ok(before.indexOf(term) < before.indexOf(pad) && before.indexOf(pad) < before.indexOf(cover), JSON.stringify({ before, term, pad, cover }));
    const c = geometry(env, cover);
    assert.ok(c.x > padArea.x && c.x < padArea.x + padArea.w && c.y <= padArea.y, JSON.stringify({ c, padArea }));

    await t.test('the capture itself: own pixels, and the stacking list and focus as before', async () => {
      const r = await invoke(driver, 'capture_window', { windowId: pad });
      assert.ok(r.ok, JSON.stringify(r));
      const diff = await foreign(driver, await answerBytes(driver, r.value), refB64);
      console.log(`# direct capture: ${JSON.stringify(diff)}`);
      assert.ok(diff.total > 0 && diff.magenta === 0 && diff.other / diff.total < 0.002, JSON.stringify(diff));
      await waitFor(() => JSON.stringify(stacking(env)) === JSON.stringify(before), 3000, 'stacking restored').catch(() => {});
      assert.deepEqual(stacking(env), before);
      assert.equal(focused(env), focusBefore);
    });

    await t.test("the picker's card of the covered window shows nothing of our window", async () => {
      const launch = env.launch(['--capture=window']);
      await launch.exited;
      await waitFor(async () => (await count(driver, '[data-testid=window-selector] img[alt="desk-cover"]')) === 1 &&
        (await count(driver, '[data-testid=window-selector] img[alt*="desk-notes"]')) === 1, 30000, 'previews');
      await waitFor(() => visibleMain(env), 10000, 'main window shown with the picker');
      const src = (alt) => driver.executeScript(`return document.querySelector('[data-testid=window-selector] img[alt${alt}]').src`);
      const padCard = await foreign(driver, await src('*="desk-notes"'), refB64, compositor ? null : NEUTRAL);
      const coverCard = await foreign(driver, await src('="desk-cover"'), await src('="desk-cover"'));
      console.log(`# cards: covered ${JSON.stringify(padCard)} cover ${JSON.stringify(coverCard)}`);
      assert.ok(padCard.total > 0 && padCard.magenta === 0 && padCard.other / padCard.total < 0.002, JSON.stringify(padCard));
      assert.ok(coverCard.magenta / coverCard.total > 0.8, JSON.stringify(coverCard));
    });

    await t.test('picking it captures its own pixels and leaves the desk as it was', async () => {
      await driver.executeScript(
        `[...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('img[alt*="desk-notes"]')).click();`,
      );
      const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
      const entry = await waitFor(() => {
        try {
          return JSON.parse(fs.readFileSync(file, 'utf8')).screenshots.find((s) => s.captureMode === 'window');
        } catch {
          return null;
        }
      }, 20000, 'manifest entry');
      const captured = fs.readFileSync(path.join(path.dirname(path.dirname(file)), entry.imageRelativePath));
      const diff = await foreign(driver, captured.toString('base64'), refB64);
      console.log(`# picked capture: ${JSON.stringify(diff)}`);
      assert.ok(diff.total > 0 && diff.magenta === 0 && diff.other / diff.total < 0.002, JSON.stringify(diff));
      // Our window comes back with the capture; put away again, the desk is as the user left it.
      await waitFor(() => visibleMain(env), 10000, 'main window back');
      await invoke(driver, 'close_main_window_to_background');
      await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
      await waitFor(() => JSON.stringify(stacking(env)) === JSON.stringify(before) && focused(env) === focusBefore, 3000, 'desk as before').catch(() => {});
      assert.deepEqual(stacking(env), before);
      assert.equal(focused(env), focusBefore);
    });
  });
}

test('a covered window that does not redraw when raised is refused, and the main loop answers meanwhile', { timeout: 120000 }, async (t) => {
  const { env, run } = await startDesk(t);
  const driver = await env.session();
  await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
  await invoke(driver, 'close_main_window_to_background');
  await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
  run('python3', [path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'fixtures', 'hung_window.py'), 'hung-window']);
  const hung = await waitFor(() => find(env, '^hung-window$'), 20000, 'hung window');
  const area = geometry(env, hung);
  run('xterm', ['-T', 'hung-cover', '-bg', '#c03020', '-geometry', `60x30+${area.x + Math.floor(area.w / 2)}+${area.y - 30}`]);
  const cover = await waitFor(() => find(env, '^hung-cover$'), 20000, 'xterm over it');
  spawnSync('xdotool', ['windowfocus', '--sync', String(cover)], { env: env.env, timeout: 5000 });
  await sleep(500);
  const before = stacking(env);
  const focusBefore = focused(env);
  assert.ok(before.indexOf(hung) < before.indexOf(cover), JSON.stringify(before));

  // A command the main loop runs, sent right after the capture: it must not wait for the capture.
  const seen = await driver.executeAsyncScript(
    `const [id, done] = arguments; const order = [];
     const post = (name, args) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({ name, args }));
     const capture = post('capture_window', { windowId: id }).then(
       () => (order.push('capture'), { ok: true }),
       (e) => (order.push('capture'), { ok: false, error: String(e && e.message !== undefined ? e.message : e) }));
     const other = post('plugin:window|is_visible', { label: 'main' }).then(() => order.push('main loop'), () => order.push('main loop'));
     Promise.all([capture, other]).then(([c]) => done({ capture: c, order }));`,
    hung,
  );
  console.log(`# hung window: ${JSON.stringify(seen)}`);
  assert.deepEqual(seen.capture, { ok: false, error: 'Failed to capture window: The window did not redraw in time' });
  assert.deepEqual(seen.order, ['main loop', 'capture']);
  await waitFor(() => JSON.stringify(stacking(env)) === JSON.stringify(before), 3000, 'stacking restored').catch(() => {});
  assert.deepEqual(stacking(env), before);
  assert.equal(focused(env), focusBefore);
});
