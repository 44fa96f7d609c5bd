// What the editor hands out: copies and downloads at the capture's own size at every zoom and
// display pixel ratio, and a blur that really hides text, in the real web view.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { Env, frames, invoke, repo, waitFor } from '../lib/harness.mjs';
import { collectNotices } from '../lib/notices.mjs';

const STAGE = `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));`;

// A capture drawn in the page: lines of terminal-like text on white, handed in with annotations
// given in image pixels. The editor keeps annotations in stage units, where the image sits at the
// surface's place: a first hand-in of the same size finds that place.
async function openCapture(driver, { w, h, annotations }) {
  const handIn = async (list) => {
    await driver.findElement(By.css('[title="Library"]')).click();
    await driver.executeScript(
      `const [w, h, annotations] = arguments;
       const c = document.createElement('canvas'); c.width = w; c.height = h;
       const g = c.getContext('2d'); g.fillStyle = '#ffffff'; g.fillRect(0, 0, w, h);
       g.fillStyle = '#111111'; g.font = '14px monospace';
       for (let y = 22, i = 0; y < h - 6; y += 18, i++)
         g.fillText('ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI secret-' + i + ' token=9f8e7d6c5b4a3210', 8, y);
       const dataUrl = c.toDataURL('image/png');
       const bin = atob(dataUrl.split(',')[1]);
       const bytes = new Uint8Array(bin.length); for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
       ${collectNotices('__alerts')}
       window.dispatchEvent(new CustomEvent('screenshot-captured', { detail: {
         id: 'output-' + Math.random(), name: 'Output Shot', dataUrl, timestamp: Date.now(), width: w, height: h,
         annotations, originalBytes: bytes, captureMode: 'fullscreen' } }));`,
      w,
      h,
      list,
    );
    return waitFor(
      () =>
        driver.executeScript(
          `${STAGE} const n = st && st.findOne('.capture-surface');
           return !!n && !!n.image() && n.image().complete && st.find('.annotation').length >= arguments[0] ? { x: n.x(), y: n.y() } : null;`,
          list.length,
        ),
      15000,
      'the capture on the stage',
    );
  };
  const at = await handIn([]);
  await handIn(annotations.map((a) => ({ ...a, x: a.x + at.x, y: a.y + at.y })));
}

// Zoom through the zoom bar: 100 %, then steps of 1.2 out (negative) or in.
async function zoomTo(driver, steps) {
  await driver.findElement(By.css('[data-testid="zoom-bar"] button[title="Actual size"]')).click();
  const title = steps < 0 ? 'Zoom out' : 'Zoom in';
  for (let i = 0; i < Math.abs(steps); i++) await driver.findElement(By.css(`[data-testid="zoom-bar"] button[title="${title}"]`)).click();
  await frames(driver, 2);
  return driver.executeScript(`${STAGE} return st.scaleX();`);
}

function clipboardPng(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
  return r.status === 0 && r.stdout.length > 100 && r.stdout.subarray(1, 4).toString() === 'PNG' ? r.stdout : null;
}

// Clears the clipboard, clicks Copy, and answers the new PNG.
async function copyPng(env, driver) {
  spawnSync('xclip', ['-selection', 'clipboard', '-i', '/dev/null'], { env: env.env, timeout: 3000 });
  await driver.findElement(By.css('button[aria-label^="Copy to clipboard"]')).click();
  return waitFor(() => clipboardPng(env), 10000, 'clipboard image').catch(async (e) => {
    throw new Error(`${e.message}; alerts: ${JSON.stringify(await driver.executeScript('return window.__alerts'))}`);
  });
}

const sizeOf = (png) => ({ w: png.readUInt32BE(16), h: png.readUInt32BE(20) });

// Reads a PNG in the page: a digest of the pixels in `rect` and the mean absolute Laplacian of
// their luminance (how much fine detail, such as text, is left).
async function measure(driver, png, rect) {
  return driver.executeAsyncScript(
    `const [b64, r, done] = arguments; const img = new Image();
     img.onload = () => {
       const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0);
       const d = g.getImageData(r.x, r.y, r.w, r.h).data;
       let hash = 2166136261, red = 0;
       for (let i = 0; i < d.length; i++) hash = Math.imul(hash ^ d[i], 16777619) >>> 0;
       for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 110 && d[i + 2] < 110) red++;
       const L = (x, y) => { const i = (y * r.w + x) * 4; return 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2]; };
       let sum = 0, n = 0;
       for (let y = 1; y < r.h - 1; y++) for (let x = 1; x < r.w - 1; x++) {
         sum += Math.abs(4 * L(x, y) - L(x - 1, y) - L(x + 1, y) - L(x, y - 1) - L(x, y + 1)); n++;
       }
       done({ hash, red, laplacian: sum / n });
     };
     img.onerror = () => done({ error: 'undecodable' });
     // Without a PNG: the capture itself, as the stage holds it.
     img.src = b64 ? 'data:image/png;base64,' + b64
       : Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface')).findOne('.capture-surface').image().src;`,
    png ? png.toString('base64') : null,
    rect,
  );
}

const W = 814;
const H = 479;
const RECT = { id: 'r1', type: 'rectangle', x: 100, y: 80, width: 200, height: 120, strokeColor: '#ef4444', strokeWidth: 4, fillColor: '' };
const UNDER_RECT = { x: 90, y: 70, w: 220, h: 140 };

for (const scale of [1, 2]) {
  test(`exports at the capture's size at every zoom, device pixel ratio ${scale}`, async (t) => {
    const env = await new Env().start({ width: 1280 * scale, height: 900 * scale, extraEnv: { GDK_SCALE: String(scale) } });
    t.after(() => env.stop());
    const driver = await env.session();
    await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 20000, 'sidebar');
    assert.equal(await driver.executeScript('return window.devicePixelRatio'), scale);
    await openCapture(driver, { w: W, h: H, annotations: [RECT] });

    const seen = [];
    for (const steps of [-6, -2, 0, 2]) {
      const zoom = await zoomTo(driver, steps);
      const png = await copyPng(env, driver);
      const m = await measure(driver, png, UNDER_RECT);
      seen.push({ zoom: Number(zoom.toFixed(3)), ...sizeOf(png), hash: m.hash, red: m.red });
    }
    for (const s of seen) assert.deepEqual([s.w, s.h], [W, H], JSON.stringify(seen));
    // The rectangle is in the copy, on the same pixels at every zoom.
    for (const s of seen) assert.ok(s.red > 1000, JSON.stringify(seen));
    assert.equal(new Set(seen.map((s) => s.hash)).size, 1, `pixels under the rectangle differ across zooms: ${JSON.stringify(seen)}`);
    const zooms = seen.map((s) => s.zoom);
    assert.ok(Math.min(...zooms) < 0.4 && Math.max(...zooms) > 1.4, JSON.stringify(zooms));

    // Download writes the same size, whatever the zoom.
    await zoomTo(driver, 2);
    await driver.findElement(By.css('button[aria-label="Download"]')).click();
    const dl = path.join(env.home, 'Downloads', 'Output Shot.png');
    await waitFor(() => fs.existsSync(dl) && fs.statSync(dl).size > 100, 10000, 'downloaded file');
    assert.deepEqual(sizeOf(fs.readFileSync(dl)), { w: W, h: H });
    fs.writeFileSync(path.join(env.root, `sizes-${scale}.json`), JSON.stringify(seen));
    console.log(`# export sizes at ratio ${scale}: ${JSON.stringify(seen)}`);
  });
}

test('a download holds the bytes of the format its name says: WebP and JPEG', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  env.writeSettings({ imageFormat: 'webp', imageQuality: 80 });
  const driver = await env.session();
  await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 20000, 'sidebar');
  await openCapture(driver, { w: W, h: H, annotations: [RECT] });
  const download = async (ext) => {
    const file = path.join(env.home, 'Downloads', `Output Shot.${ext}`);
    await driver.findElement(By.css('button[aria-label="Download"]')).click();
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 100, 15000, `downloaded ${ext} file`);
    return fs.readFileSync(file);
  };
  const webp = await download('webp');
  assert.deepEqual([webp.toString('latin1', 0, 4), webp.toString('latin1', 8, 12)], ['RIFF', 'WEBP'], webp.subarray(0, 16).toString('hex'));
  // Its pixels as the web view decodes them: the capture's size, the rectangle's red on its edge.
  const decoded = await driver.executeAsyncScript(
    `const [b64, x, y, done] = arguments;
     const img = new Image();
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); done([img.width, img.height, [...g.getImageData(x, y, 1, 1).data].slice(0, 3)]); };
     img.onerror = () => done(null);
     img.src = 'data:image/webp;base64,' + b64;`,
    webp.toString('base64'),
    RECT.x + RECT.width / 2,
    RECT.y,
  );
  assert.ok(decoded, 'the web view decodes the file as WebP');
  assert.deepEqual(decoded.slice(0, 2), [W, H]);
  assert.ok(decoded[2][0] > 180 && decoded[2][1] < 110, JSON.stringify(decoded));
  assert.deepEqual(await invoke(driver, 'save_settings', { settings: { imageFormat: 'jpg', imageQuality: 80 } }), { ok: true, value: null });
  const jpg = await download('jpg');
  assert.equal(jpg.subarray(0, 3).toString('hex'), 'ffd8ff');
});

test('a blur box hides text in the canvas and in the copy at every zoom', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 20000, 'sidebar');
  const box = { x: 20, y: 20, w: 560, h: 160 };
  await openCapture(driver, {
    w: 600,
    h: 400,
    annotations: [{ id: 'b1', type: 'blur', x: box.x, y: box.y, width: box.w, height: box.h, strokeColor: '#ef4444', strokeWidth: 2 }],
  });
  // Inside the box, away from its edges where the outline would sit.
  const inner = { x: box.x + 6, y: box.y + 6, w: box.w - 12, h: box.h - 12 };
  const before = await measure(driver, null, inner);
  const drops = [];
  for (const steps of [-5, 0]) {
    const zoom = await zoomTo(driver, steps);
    const after = await measure(driver, await copyPng(env, driver), inner);
    const drop = 1 - after.laplacian / before.laplacian;
    drops.push({ zoom: Number(zoom.toFixed(2)), before: Number(before.laplacian.toFixed(2)), after: Number(after.laplacian.toFixed(3)), drop: Number(drop.toFixed(4)) });
    if (steps === 0) {
      const dir = path.join(repo, 'build', 'e2e-artifacts');
      fs.mkdirSync(dir, { recursive: true });
      spawnSync('maim', [path.join(dir, 'blurred-terminal-text.png')], { env: env.env, timeout: 10000 });
    }
  }
  console.log(`# blur detail drop: ${JSON.stringify(drops)}`);
  for (const d of drops) assert.ok(d.drop >= 0.9, `detail left under the blur: ${JSON.stringify(drops)}`);
});

test('the text popover shows its icons and stays inside the window near the bottom', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 20000, 'sidebar');
  await openCapture(driver, { w: 600, h: 400, annotations: [] });
  const direct = await driver.findElements(By.css('[data-testid="editor-toolbar"] button[data-tool="speech"]'));
  if (direct.length) await direct[0].click();
  else {
    await driver.findElement(By.css('[data-testid="editor-toolbar"] button[aria-haspopup="menu"]')).click();
    await driver.findElement(By.css('[role="menuitem"][data-tool="speech"]')).click();
  }
  // A bubble drawn close to the bottom edge of the window.
  const at = await driver.executeScript(
    `${STAGE} const b = st.container().getBoundingClientRect(); const n = st.findOne('.capture-surface').getClientRect();
     return { x: Math.round(b.left + n.x + 60), y: Math.round(Math.min(b.top + n.y + n.height - 10, innerHeight - 30)) };`,
  );
  const { Origin } = await import('selenium-webdriver');
  await driver.actions().move({ x: at.x, y: at.y - 40, origin: Origin.VIEWPORT }).press().move({ x: at.x + 120, y: at.y, origin: Origin.VIEWPORT, duration: 60 }).release().perform();
  const look = await waitFor(
    () =>
      driver.executeScript(
        `const f = document.querySelector('[data-testid=text-editor-popover]'); if (!f) return null;
         const r = f.getBoundingClientRect();
         return { top: r.top, bottom: r.bottom, height: innerHeight,
           icons: [...f.querySelectorAll('button')].map((b) => { const s = b.querySelector('svg'); const q = s && s.getBoundingClientRect();
             return { label: b.getAttribute('aria-label'), w: q ? q.width : 0, h: q ? q.height : 0 }; }) };`,
      ),
    10000,
    'text popover',
  );
  for (const i of look.icons) assert.ok(i.w >= 12 && i.h >= 12, `icon squeezed: ${JSON.stringify(look.icons)}`);
  assert.ok(look.icons.length >= 8, JSON.stringify(look.icons));
  assert.ok(look.top >= 0 && look.bottom <= look.height, `popover outside the window: ${JSON.stringify(look)}`);
});
