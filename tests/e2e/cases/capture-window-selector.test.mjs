// The window selector: a window request while the main window is hidden brings it forward, the
// selector lists the open windows with live previews, and a click captures the chosen one.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { startDesk } from '../lib/desk.mjs';
import { recentIds } from '../lib/recent.mjs';

const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css).catch(() => 0);

function visibleMain(env) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8' });
  return r.status === 0 && r.stdout.trim() !== '';
}

test('window selector with previews', async (t) => {
  const env = await new Env().start({ bus: true });
  const terms = [];
  t.after(async () => {
    for (const p of terms) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  for (const [title, geom] of [['alpha-term', '60x20+50+50'], ['beta-term', '80x24+700+300']]) {
    const p = spawn('xterm', ['-T', title, '-geometry', geom], { env: env.env, stdio: 'ignore' });
    terms.push(p);
  }
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
  await waitFor(() => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'beta-term'], { env: env.env, encoding: 'utf8' });
    return r.status === 0;
  }, 10000, 'xterms');

  await t.test('a window request with the main window hidden shows it and opens the selector', async () => {
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
    const second = env.launch(['--capture=window']);
    await second.exited;
    await waitFor(() => visibleMain(env), 10000, 'main window shown');
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 1, 10000, 'selector open');
  });

  await t.test('the two xterms are listed with previews, the main window is not', async () => {
    await waitFor(async () => (await count(driver, '[data-testid=window-selector] img[alt$="-term"]')) === 2, 15000, 'two previews');
    const titles = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].map((e) => e.querySelector('[title]').getAttribute('title'))`,
    );
    assert.ok(titles.includes('alpha-term') && titles.includes('beta-term'), JSON.stringify(titles));
    assert.ok(!titles.some((x) => x.includes('Vorn Screenshot')));
  });

  await t.test('size labels stay readable over a white preview', async () => {
    const look = await driver.executeScript(
      `const b = document.querySelector('[data-testid=window-selector] [data-window-id] .vorn-badge');
       const c = getComputedStyle(b); const r = b.getBoundingClientRect();
       return { bg: c.backgroundColor, fg: c.color, clipped: b.scrollWidth > b.clientWidth + 1, w: r.width };`,
    );
    const rgba = (t) => (t.match(/[\d.]+/g) || []).map(Number);
    const [br, bgc, bb, ba = 1] = rgba(look.bg);
    const lum = (r, g, b) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // Over white, the label's backing must be dark enough for white text.
    const over = lum(br, bgc, bb) * ba + 255 * (1 - ba);
    assert.ok(over < 100, `badge backing over white: ${JSON.stringify(look)}`);
    assert.ok(lum(...rgba(look.fg)) > 200, JSON.stringify(look));
    assert.equal(look.clipped, false, JSON.stringify(look));
  });

  await t.test('a click captures the chosen window', async () => {
    await driver.executeScript(
      `const card = [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('[title="beta-term"]')); card.click();`,
    );
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 0, 5000, 'selector closed');
    await waitFor(async () => (await recentIds(driver)).length === 1, 10000, 'screenshot');
    const info = spawnSync('xwininfo', ['-name', 'beta-term'], { env: env.env, encoding: 'utf8' }).stdout;
    const size = [Number(/Width: (\d+)/.exec(info)[1]), Number(/Height: (\d+)/.exec(info)[1])];
    const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    const entry = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8')).screenshots[0];
      } catch {
        return null;
      }
    }, 10000, 'manifest entry');
    assert.equal(entry.captureMode, 'window');
    assert.deepEqual([entry.width, entry.height], size);
  });

  await t.test('Escape on a selector the window hotkey opened over a hidden main window hides it again', async () => {
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
    // The capture's own merge window for same-mode requests has long passed.
    await driver.executeScript(
      `window.__seen = []; const d = window.__vorn_dispatch;
       window.__vorn_dispatch = (e, p) => { window.__seen.push(e + ' ' + JSON.stringify(p).slice(0, 80)); return d(e, p); };
       for (const k of ['info', 'warn', 'error']) { const f = console[k].bind(console); console[k] = (...a) => { window.__seen.push(k + ': ' + a.join(' ').slice(0, 200)); f(...a); }; }`,
    );
    const second = env.launch(['--capture=window']);
    const exit = await second.exited;
    // On a miss, what the page heard and said, and how the hand-over ended.
    const look = async () => ({
      open: await driver.executeScript("return document.querySelectorAll('[data-testid=window-selector]').length").catch((e) => String(e)),
      heard: await driver.executeScript('return [document.visibilityState, location.href, window.__seen]').catch((e) => String(e)),
      shown: visibleMain(env),
      exit,
      launch: second.err.slice(-500),
      program: env.output().slice(-1500),
    });
    await waitFor((l) => l.open === 1, 10000, 'selector open', { look });
    await waitFor(() => visibleMain(env), 10000, 'main window shown');
    spawnSync('xdotool', ['key', 'Escape'], { env: env.env, timeout: 5000 });
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 0, 5000, 'selector closed by Escape');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden again');
  });
});

function geometry(env, name) {
  const out = spawnSync('xwininfo', ['-name', name], { env: env.env, encoding: 'utf8', timeout: 3000 }).stdout || '';
  const n = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { id: /Window id: (0x[0-9a-f]+)/.exec(out)?.[1], x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), w: n('Width'), h: n('Height') };
}

// How many pixels of two PNGs differ, decoded in the page.
function pixelDiff(driver, one, two) {
  return driver.executeAsyncScript(
    `const [a, b, done] = arguments;
     const load = (b64) => new Promise((ok, bad) => { const i = new Image(); i.onload = () => ok(i); i.onerror = bad; i.src = 'data:image/png;base64,' + b64; });
     const px = (img) => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); return g.getImageData(0, 0, img.width, img.height).data; };
     Promise.all([load(a), load(b)]).then(([x, y]) => {
       if (x.width !== y.width || x.height !== y.height) return done({ size: [x.width, x.height, y.width, y.height] });
       const p = px(x), q = px(y); let differ = 0;
       for (let i = 0; i < p.length; i += 4) if (p[i] !== q[i] || p[i + 1] !== q[i + 1] || p[i + 2] !== q[i + 2]) differ++;
       done({ differ, total: p.length / 4 });
     }, () => done({ error: 'undecodable' }));`,
    one.toString('base64'),
    two.toString('base64'),
  );
}

test('a window the main window covers is captured without our window in it', async (t) => {
  const env = await new Env().start({ bus: true });
  const terms = [];
  t.after(async () => {
    for (const p of terms) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  const driver = await env.session();
  await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
  await waitFor(() => visibleMain(env), 10000, 'main window shown');
  const main = geometry(env, 'Vorn Screenshot');
  const term = spawn('xterm', ['-T', 'covered-term', '-geometry', `60x16+${main.x + 150}+${main.y + 150}`, '-e', 'sh', '-c', 'echo COVERED; sleep 600'], {
    env: env.env,
    stdio: 'ignore',
  });
  terms.push(term);
  await waitFor(() => geometry(env, 'covered-term').id, 10000, 'xterm');
  await sleep(300);
  // Our window on top, over the whole xterm.
  spawnSync('wmctrl', ['-a', 'Vorn Screenshot'], { env: env.env });
  await sleep(300);
  const g = geometry(env, 'covered-term');
  const m = geometry(env, 'Vorn Screenshot');
  assert.ok(g.x >= m.x && g.y >= m.y && g.x + g.w <= m.x + m.w && g.y + g.h <= m.y + m.h, JSON.stringify({ g, m }));

  const second = env.launch(['--capture=window']);
  await second.exited;
  await waitFor(async () => (await count(driver, '[data-testid=window-selector] [data-window-id]')) > 0, 15000, 'selector cards');
  await driver.executeScript(
    `const card = [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('[title="covered-term"]')); card.click();`,
  );
  const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
  const entry = await waitFor(() => {
    try {
      return JSON.parse(fs.readFileSync(file, 'utf8')).screenshots.find((s) => s.captureMode === 'window');
    } catch {
      return null;
    }
  }, 15000, 'manifest entry');
  const captured = fs.readFileSync(path.join(path.dirname(path.dirname(file)), entry.imageRelativePath));
  await waitFor(() => visibleMain(env), 10000, 'main window back');

  // The reference: the same window grabbed by another tool while our window is off the screen.
  await invoke(driver, 'close_main_window_to_background');
  await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
  await sleep(300);
  const ref = spawnSync('maim', ['-i', String(Number(g.id))], { env: env.env, timeout: 10000 });
  assert.equal(ref.status, 0, String(ref.stderr));
  // Only the text cursor may differ (focus draws it filled or hollow); our window over it would
  // change most of the picture.
  const diff = await pixelDiff(driver, captured, ref.stdout);
  console.log(`# covered window capture: ${JSON.stringify(diff)}`);
  assert.ok(diff.total > 0 && diff.differ / diff.total < 0.01, JSON.stringify(diff));
});

const BLUE = [0x20, 0x40, 0xa0];
const RED = [0xc0, 0x30, 0x20];
const hex = (c) => '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');

// Pixels of the named card's preview within 24 of the colour in every channel.
function previewPixelsNear(driver, title, colour) {
  return driver.executeAsyncScript(
    `const [title, c, done] = arguments;
     const card = [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('[title="' + title + '"]'));
     const img = card && card.querySelector('img');
     if (!img) return done({ error: 'no preview' });
     const draw = () => { const cv = document.createElement('canvas'); cv.width = img.naturalWidth; cv.height = img.naturalHeight;
       const g = cv.getContext('2d'); g.drawImage(img, 0, 0); const d = g.getImageData(0, 0, cv.width, cv.height).data; let n = 0;
       for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - c[0]) < 24 && Math.abs(d[i + 1] - c[1]) < 24 && Math.abs(d[i + 2] - c[2]) < 24) n++;
       done({ near: n, total: d.length / 4 }); };
     img.complete ? draw() : (img.onload = draw);`,
    title,
    colour,
  );
}

function stackingIds(env) {
  const out = spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { env: env.env, encoding: 'utf8', timeout: 3000 }).stdout || '';
  return (out.match(/0x[0-9a-f]+/g) || []).map(Number);
}

for (const compositor of [false, true]) {
  test(`a covered window is captured with its own pixels (${compositor ? 'xcompmgr' : 'no compositor'})`, async (t) => {
    const { env, run } = await startDesk(t, { compositor });
    const driver = await env.session();
    await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
    // No text cursor: what it looks like depends on focus, and focus is not what is compared.
    const term = (title, bg, geom, text) =>
      run('xterm', ['-T', title, '-bg', hex(bg), '-fg', 'white', '-geometry', geom, '-e', 'sh', '-c', `printf '\\033[?25l${text}'; sleep 600`]);
    term('first-term', BLUE, '70x20+100+100', 'FIRST WINDOW TEXT');
    await waitFor(() => geometry(env, 'first-term').id, 10000, 'first xterm');
    const first = geometry(env, 'first-term');
    await sleep(400);
    const ref = spawnSync('maim', ['-i', String(Number(first.id))], { env: env.env, timeout: 10000 });
    assert.equal(ref.status, 0, String(ref.stderr));

    // The second covers the right half of the first.
    term('second-term', RED, `70x20+${first.x + Math.floor(first.w / 2)}+${first.y - 20}`, 'SECOND');
    await waitFor(() => geometry(env, 'second-term').id, 10000, 'second xterm');
    await sleep(400);
    const stackBefore = stackingIds(env);
    const second = geometry(env, 'second-term');
    assert.ok(stackBefore.indexOf(Number(second.id)) > stackBefore.indexOf(Number(first.id)), JSON.stringify(stackBefore));

    // Same-mode requests closer than the page's merge window are one request, as a bouncing key's.
    let lastOpen = 0;
    const openPicker = async () => {
      await sleep(Math.max(0, lastOpen + 700 - Date.now()));
      lastOpen = Date.now();
      const launch = env.launch(['--capture=window']);
      await launch.exited;
      await waitFor(async () => (await count(driver, '[data-testid=window-selector] img[alt$="-term"]')) === 2, 20000, 'two previews');
    };
    await openPicker();
    const lookFirst = await previewPixelsNear(driver, 'first-term', RED);
    const lookSecond = await previewPixelsNear(driver, 'second-term', BLUE);
    console.log(`# previews: first ${JSON.stringify(lookFirst)} second ${JSON.stringify(lookSecond)}`);
    assert.equal(lookFirst.near, 0, `the first window's preview shows the second's background: ${JSON.stringify(lookFirst)}`);
    assert.equal(lookSecond.near, 0, `the second window's preview shows the first's background: ${JSON.stringify(lookSecond)}`);
    if (!compositor) {
      // The whole screen as the user sees it, for people to look at.
      const dir = process.env.VORN_E2E_ARTEFACTS || path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', '..', 'build', 'e2e-artifacts');
      fs.mkdirSync(dir, { recursive: true });
      spawnSync('maim', [path.join(dir, 'window-picker-covered.png')], { env: env.env, timeout: 10000 });
    }

    // Escape, pressed as a user would, closes the picker.
    spawnSync('xdotool', ['key', 'Escape'], { env: env.env, timeout: 5000 });
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 0, 5000, 'picker closed by Escape');

    await openPicker();
    await driver.executeScript(
      `const card = [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('[title="first-term"]')); card.click();`,
    );
    const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    const entry = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8')).screenshots.find((s) => s.captureMode === 'window');
      } catch {
        return null;
      }
    }, 15000, 'manifest entry');
    const captured = fs.readFileSync(path.join(path.dirname(path.dirname(file)), entry.imageRelativePath));
    const diff = await pixelDiff(driver, captured, ref.stdout);
    console.log(`# covered window capture: ${JSON.stringify(diff)}`);
    assert.ok(diff.total > 0 && diff.differ === 0, JSON.stringify(diff));
    // The main window is ours to show again; the others keep their order.
    const main = Number(geometry(env, 'Vorn Screenshot').id);
    const stackAfter = stackingIds(env).filter((id) => id !== main);
    assert.deepEqual(stackAfter, stackBefore.filter((id) => id !== main));
  });
}
