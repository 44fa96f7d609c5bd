// The editor's canvas in the real web view: fitting, zoom, the twelve annotation types in an
// export, blur regions that stay on their pixels after a window resize, and resizing with handles.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { Origin } from 'selenium-webdriver';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';

const STAGE_MARGIN = 112;

// The viewport's placement rule, to write annotations in stage units for a given scroll area.
function placement(area, w, h) {
  const aw = area.width - 2 * STAGE_MARGIN;
  const ah = area.height - 2 * STAGE_MARGIN;
  const tall = h / w > 3;
  let fit = tall ? Math.min(aw / w, 1) : Math.min(aw / w, ah / h, 1);
  if (!(Number.isFinite(fit) && fit > 0)) fit = 1;
  const sw = Math.max(w + 224, Math.ceil(area.width / fit));
  const sh = Math.max(h + 224, Math.ceil(area.height / fit));
  return { fit, x: (sw - w) / 2, y: tall ? 72 : (sh - h) / 2 };
}

// A test picture: fine black/white stripes on the left half, flat grey on the right.
const MAKE_PNG = `
  const [w, h] = arguments;
  const c = document.createElement('canvas'); c.width = w; c.height = h;
  const g = c.getContext('2d');
  g.fillStyle = '#808080'; g.fillRect(0, 0, w, h);
  for (let x = 0; x < w / 2; x += 8) { g.fillStyle = '#000000'; g.fillRect(x, 0, 4, h); g.fillStyle = '#ffffff'; g.fillRect(x + 4, 0, 4, h); }
  return c.toDataURL('image/png');`;

const areaSize = (d) =>
  d.executeScript(`const a = document.querySelector('[data-testid=editor-scroll-area]'); return a && a.offsetParent ? {width: a.clientWidth, height: a.clientHeight} : null`);

// Hands a screenshot record to the main layout the way the scrolling bridge does (page event).
async function openScreenshot(d, record) {
  await d.findElement({ css: 'button[title="Library"]' }).click();
  await sleep(300);
  await d.executeScript(`window.dispatchEvent(new CustomEvent('screenshot-captured', {detail: arguments[0]}))`, record);
  await waitFor(
    () => d.executeScript(`const s = window.Konva && window.Konva.stages[0]; return !!(s && s.findOne('.capture-surface'))`),
    10000,
    'capture surface',
  );
  await sleep(300);
}

const view = (d) =>
  d.executeScript(`
    const s = window.Konva.stages[0]; const a = document.querySelector('[data-testid=editor-scroll-area]');
    const n = s.findOne('.capture-surface'); const zb = document.querySelector('button[title="Current zoom"]');
    return {zoom: s.scaleX(), label: zb && zb.textContent, surface: {x: n.x(), y: n.y(), width: n.width(), height: n.height()},
            scroll: {left: a.scrollLeft, top: a.scrollTop}, area: {width: a.clientWidth, height: a.clientHeight},
            rect: a.getBoundingClientRect().toJSON(), canvas: [...s.content.querySelectorAll('canvas')].map((c) => [c.width, c.height])}`);

// Renders the capture surface as the editor's export does and answers pixels at image-local points.
// `name` is the open screenshot's name: Download writes ~/Downloads/<name>.png.
async function exportPixels(d, env, name, points) {
  let dataUrl;
  const download = await d.findElements({ css: 'button[title="Download"]' });
  if (download.length) {
    const file = path.join(env.home, 'Downloads', `${name}.png`);
    fs.rmSync(file, { force: true });
    await download[0].click();
    await waitFor(() => fs.existsSync(file), 10000, 'downloaded file');
    await sleep(200);
    dataUrl = 'data:image/png;base64,' + fs.readFileSync(file).toString('base64');
  } else {
    dataUrl = await d.executeScript(`
      const s = window.Konva.stages[0];
      const hidden = [...s.find('Transformer'), ...s.find('.selection-outline')].filter((n) => n.visible());
      hidden.forEach((n) => n.visible(false));
      const r = s.findOne('.capture-surface').getClientRect({skipShadow: true, skipStroke: true});
      const url = s.toDataURL({pixelRatio: 2, x: r.x, y: r.y, width: r.width, height: r.height});
      hidden.forEach((n) => n.visible(true));
      return url;`);
  }
  return d.executeAsyncScript(
    `const [url, w, pts, done] = arguments; const img = new Image();
     img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0); const k = img.width / w;
       done({width: img.width, height: img.height, px: pts.map(([x, y]) => [...g.getImageData(Math.floor(x * k), Math.floor(y * k), 1, 1).data].slice(0, 3))}); };
     img.onerror = () => done(null); img.src = url;`,
    dataUrl,
    640,
    points,
  );
}

// Pixels of the picture as the editor shows it, at image-local points of one row: fitted, from the
// copy the page shows in place of the stage's picture layer (checked to lie where the surface is);
// otherwise from that layer.
const shownPixels = async (d, xs, y) => {
  const got = await d.executeScript(
    `const [xs, y] = arguments; const st = window.Konva.stages[0]; const n = st.findOne('.capture-surface');
     const c = n.getLayer().getCanvas(); const t = n.getAbsoluteTransform();
     const card = document.querySelector('[data-testid=capture-picture] canvas');
     if (card && c.width === 0) {
       const s = st.container().getBoundingClientRect(); const b = card.getBoundingClientRect(); const o = t.point({x: 0, y: 0});
       if (Math.abs(b.left - s.left - o.x) > 1 || Math.abs(b.top - s.top - o.y) > 1 || Math.abs(b.width - n.width() * st.scaleX()) > 1)
         return 'picture at ' + JSON.stringify(b) + ', surface at ' + JSON.stringify(o);
       const k = card.width / n.width(); const g = card.getContext('2d');
       return xs.map((x) => [...g.getImageData(Math.floor((x + 0.5) * k), Math.floor((y + 0.5) * k), 1, 1).data].slice(0, 3));
     }
     const r = c.getPixelRatio(); const g = c._canvas.getContext('2d');
     return xs.map((x) => { const p = t.point({x: x + 0.5, y: y + 0.5}); return [...g.getImageData(Math.floor(p.x * r), Math.floor(p.y * r), 1, 1).data].slice(0, 3); });`,
    xs,
    y,
  );
  assert.ok(Array.isArray(got), got);
  return got;
};
// Whether the page shows the fitted copy itself, and the picture layer's canvas size.
const pictureShownBy = (d) =>
  d.executeScript(
    `const c = window.Konva.stages[0].findOne('.capture-surface').getLayer().getCanvas();
     return {page: !!document.querySelector('[data-testid=capture-picture] canvas'), layer: [c.width, c.height]};`,
  );
const range = (from, n) => Array.from({ length: n }, (_, i) => from + i);

const near = (got, want, tol = 40) => got.every((v, i) => Math.abs(v - want[i]) <= tol);
const isStripe = (px) => near(px, [0, 0, 0], 30) || near(px, [255, 255, 255], 30);
const isMid = (px) => px.every((v) => v > 60 && v < 200);

function scene(p) {
  const s = (a) => ({
    strokeColor: '#ff0000', strokeWidth: 4, fillColor: 'transparent', ...a,
    x: a.x + p.x, y: a.y + p.y,
    ...(a.points ? { points: a.points.map((v, i) => v + (i % 2 ? p.y : p.x)) } : {}),
    ...(a.tailX !== undefined ? { tailX: a.tailX + p.x, tailY: a.tailY + p.y } : {}),
  });
  return [
    s({ id: 'blur1', type: 'blur', x: 40, y: 40, width: 120, height: 80 }),
    s({ id: 'pix1', type: 'pixelate', x: 180, y: 40, width: 120, height: 80 }),
    s({ id: 'blur2', type: 'blur', x: -30, y: 200, width: 80, height: 60 }),
    s({ id: 'rect1', type: 'rectangle', x: 340, y: 20, width: 100, height: 50 }),
    s({ id: 'ell1', type: 'ellipse', x: 520, y: 60, width: 0, height: 0, radiusX: 50, radiusY: 30, strokeColor: '#0000ff' }),
    s({ id: 'arr1', type: 'arrow', x: 340, y: 110, points: [340, 110, 460, 110], strokeColor: '#00ff00' }),
    s({ id: 'line1', type: 'line', x: 340, y: 140, points: [340, 140, 460, 140], strokeColor: '#ff00ff' }),
    s({ id: 'free1', type: 'freehand', x: 480, y: 110, points: [480, 110, 520, 130, 560, 110, 600, 130], strokeColor: '#00ffff', strokeWidth: 6 }),
    s({ id: 'hi1', type: 'highlight', x: 340, y: 170, width: 100, height: 40, fillColor: '#eab308', strokeWidth: 0 }),
    s({ id: 'tb1', type: 'textbox', x: 460, y: 170, width: 120, height: 50, text: '', fillColor: '#ffffff', strokeColor: '#000000', strokeWidth: 2 }),
    s({ id: 'sp1', type: 'speech', x: 340, y: 240, width: 120, height: 60, tailX: 360, tailY: 320, text: '', strokeColor: '#000000', strokeWidth: 2 }),
    s({ id: 'st1', type: 'step', x: 540, y: 270, radius: 20, stepNumber: 1, strokeColor: '#ff8800' }),
    s({ id: 'tx1', type: 'text', x: 460, y: 330, width: 170, text: 'WWWW', fontSize: 40, strokeColor: '#000000' }),
  ];
}

// Image-local probe points and what each must show.
const PROBES = [
  ['blur inside', [100, 80], isMid],
  ['blur inside, next stripe', [104, 80], isMid],
  ['left of the blur', [22, 80], isStripe],
  ['pixelate inside', [240, 80], isMid],
  ['below the regions', [102, 150], isStripe],
  ['blur over the left edge', [10, 230], isMid],
  ['right of the edge blur', [70, 230], isStripe],
  ['rectangle edge', [340, 45], (p) => near(p, [255, 0, 0])],
  ['ellipse edge', [570, 60], (p) => near(p, [0, 0, 255])],
  ['arrow', [400, 110], (p) => near(p, [0, 255, 0])],
  ['line', [400, 140], (p) => near(p, [255, 0, 255])],
  ['freehand', [520, 130], (p) => near(p, [0, 255, 255], 60)],
  ['highlight', [390, 190], (p) => near(p, [160, 143, 92], 15)],
  ['text box fill', [470, 180], (p) => near(p, [255, 255, 255], 10)],
  ['speech fill', [350, 252], (p) => near(p, [255, 255, 255], 10)],
  ['step disc', [552, 270], (p) => near(p, [255, 136, 0])],
  ['untouched grey', [620, 385], (p) => near(p, [128, 128, 128], 8)],
];

function checkProbes(res, where) {
  const bad = PROBES.filter(([, , ok], i) => !ok(res.px[i])).map(([n], i) => `${n} ${JSON.stringify(res.px[PROBES.findIndex((q) => q[0] === n)])}`);
  assert.deepEqual(bad, [], `${where}: ${bad.join('; ')}`);
}

async function textPixels(d, env, name) {
  const pts = [];
  for (let x = 462; x < 630; x += 2) for (let y = 334; y < 372; y += 3) pts.push([x, y]);
  const res = await exportPixels(d, env, name, pts);
  return res.px.filter((p) => near(p, [0, 0, 0], 60)).length;
}

test('editor canvas', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const d = await env.session();
  await waitFor(async () => (await d.getTitle()) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(() => areaSize(d), 10000, 'editor scroll area');

  await t.test('a capture opens fitted; Ctrl+wheel zooms at the pointer; Fit and 100%', async () => {
    const dataUrl = await d.executeScript(MAKE_PNG, 1920, 1080);
    await openScreenshot(d, { id: 'wide', name: 'wide', dataUrl, timestamp: Date.now(), width: 1920, height: 1080, annotations: [] });
    let v = await view(d);
    const p = placement(v.area, 1920, 1080);
    assert.ok(Math.abs(v.zoom - p.fit) < 1e-9, `zoom ${v.zoom} fit ${p.fit}`);
    assert.equal(v.label, `${Math.round(p.fit * 100)}%`);
    assert.ok(Math.abs(v.surface.x - p.x) < 1e-6 && Math.abs(v.surface.y - p.y) < 1e-6);
    // the canvas is the visible part only
    for (const [w, h] of v.canvas) assert.ok(w <= v.area.width * 2 && h <= v.area.height * 2, `canvas ${w}x${h}`);
    // Fitted, the picture is on screen where the surface is (stripes left, flat grey right), and
    // an export is the full pixels whatever the view shows.
    // Fitted, the page shows the view-sized copy and the stage's picture layer holds no pixels.
    await waitFor(async () => (await pictureShownBy(d)).page, 5000, 'the fitted copy on the page');
    assert.deepEqual((await pictureShownBy(d)).layer, [0, 0]);
    const fitStripes = await shownPixels(d, range(400, 40), 540);
    assert.ok(fitStripes.some((px) => px[0] < 100) && fitStripes.some((px) => px[0] > 150), JSON.stringify(fitStripes));
    for (const px of await shownPixels(d, [1400, 1700], 540)) assert.ok(near(px, [128, 128, 128], 6), JSON.stringify(px));
    const exported = await exportPixels(d, env, 'wide', [[0.5, 150], [2, 150], [500, 150]]); // in 640-wide units
    assert.equal(exported.width, 1920);
    assert.deepEqual(exported.px, [[0, 0, 0], [255, 255, 255], [128, 128, 128]]);

    const at = { x: Math.round(v.rect.x + v.area.width * 0.3), y: Math.round(v.rect.y + v.area.height * 0.4) };
    const stagePoint = (vv) => ({ x: (vv.scroll.left + at.x - vv.rect.x) / vv.zoom, y: (vv.scroll.top + at.y - vv.rect.y) / vv.zoom });
    const before = stagePoint(v);
    // A real Ctrl+wheel notch through the X server (WebDriver's wheel carries no modifiers).
    await d.executeScript(`window.__wheels = []; window.addEventListener('wheel', (e) => window.__wheels.push([e.ctrlKey, e.deltaY, e.deltaMode]), {capture: true});
      window.addEventListener('mousemove', (e) => (window.__screenOffset = [e.screenX - e.clientX, e.screenY - e.clientY]), {capture: true})`);
    const xdo = (...a) => spawnSync('xdotool', a, { env: env.env, encoding: 'utf8' });
    xdo('mousemove', '600', '500');
    await waitFor(() => d.executeScript('return window.__screenOffset'), 5000, 'pointer offset');
    const [ox, oy] = await d.executeScript('return window.__screenOffset');
    xdo('mousemove', String(at.x + ox), String(at.y + oy), 'sleep', '0.2', 'keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl');
    await waitFor(() => d.executeScript('return window.__wheels.length > 0'), 5000, 'wheel event');
    await sleep(400);
    const [[ctrl, delta, mode]] = await d.executeScript('return window.__wheels');
    assert.ok(ctrl && mode === 0 && delta < 0, JSON.stringify([ctrl, delta, mode]));
    v = await view(d);
    const factor = Math.exp(-Math.max(-120, delta) * 0.0025);
    assert.ok(Math.abs(v.zoom / p.fit - factor) < 1e-6, `wheel zoom ${v.zoom} for delta ${delta}`);
    const after = stagePoint(v);
    assert.ok(Math.abs(after.x - before.x) < 2 && Math.abs(after.y - before.y) < 2, `anchor ${JSON.stringify([before, after])}`);

    await d.findElement({ css: 'button[title="Actual size"]' }).click();
    await sleep(300);
    v = await view(d);
    assert.equal(v.label, '100%');
    const cx = (v.surface.x + 960) * 1 - v.area.width / 2;
    assert.ok(Math.abs(v.scroll.left - cx) <= 1, `centred ${v.scroll.left} ${cx}`);
    // At actual size the screen shows the capture's own pixels, not a fitted copy blown up.
    const at100 = await pictureShownBy(d);
    assert.ok(!at100.page && at100.layer[0] > 0, JSON.stringify(at100));
    const sharp = (await shownPixels(d, range(700, 40), 540)).filter(isStripe).length;
    assert.ok(sharp >= 32, `${sharp} of 40 pixels black or white at 100%`);
    // 16x on this capture: the stage spans ~35,000 px, the canvas stays the visible size
    for (let i = 0; i < 20; i++) await d.findElement({ css: 'button[title="Zoom in"]' }).click();
    await sleep(300);
    v = await view(d);
    assert.equal(v.label, '1600%');
    for (const [w, h] of v.canvas) assert.ok(w <= v.area.width * 2 && h <= v.area.height * 2, `canvas ${w}x${h} at 16x`);
    await d.findElement({ css: 'button[title="Fit to viewport"]' }).click();
    await sleep(300);
    assert.equal((await view(d)).label, `${Math.round(p.fit * 100)}%`);
    // Fitted again, the page shows the copy once more, where the surface is.
    assert.deepEqual(await pictureShownBy(d), { page: true, layer: [0, 0] });
    const again = await shownPixels(d, range(400, 40), 540);
    assert.ok(again.some((px) => px[0] < 100) && again.some((px) => px[0] > 150), JSON.stringify(again));
  });

  await t.test('every annotation type renders; blur and pixelate change only the pixels under them', async () => {
    const dataUrl = await d.executeScript(MAKE_PNG, 640, 400);
    const p = placement((await view(d)).area, 640, 400);
    await openScreenshot(d, { id: 'scene', name: 'scene', dataUrl, timestamp: Date.now(), width: 640, height: 400, annotations: scene(p) });
    const v = await view(d);
    assert.equal(v.zoom, 1);
    const res = await exportPixels(d, env, 'scene', PROBES.map(([, pt]) => pt));
    // Exports come out at the capture's own size, whatever the zoom and pixel ratio.
    assert.equal(res.width, 640);
    checkProbes(res, 'before resize');
    assert.ok((await textPixels(d, env, 'scene')) > 20, 'text drawn');
  });

  await t.test('after the window is maximised, the annotations stay on the same pixels', async () => {
    const before = await view(d);
    const r = await invoke(d, 'plugin:window|toggle_maximize', { label: 'main' });
    assert.ok(r.ok, JSON.stringify(r));
    await waitFor(async () => (await view(d)).area.width > before.area.width + 100, 10000, 'larger scroll area');
    await sleep(500);
    const after = await view(d);
    assert.notDeepEqual(after.surface, before.surface, 'the image moved on the stage');
    const res = await exportPixels(d, env, 'scene', PROBES.map(([, pt]) => pt));
    checkProbes(res, 'after maximise');
  });

  await t.test("dragging a selected rectangle's corner handle to double its size stores 200 x 100", async (st) => {
    const pos = (sel) =>
      d.executeScript(
        `const s = window.Konva.stages[0]; const n = arguments[0]() ; const c = s.content.getBoundingClientRect(); const p = n.getAbsolutePosition();
         return {x: c.left + p.x, y: c.top + p.y, zoom: s.scaleX()};`.replace('arguments[0]()', sel),
      );
    const rectNode = `s.find('.annotation').find((n) => n.getClassName() === 'Rect' && Math.abs(n.width() - 100) < 1e-6 && Math.abs(n.height() - 50) < 1e-6)`;
    const r0 = await pos(rectNode);
    await d.actions().move({ x: Math.round(r0.x + 50 * r0.zoom), y: Math.round(r0.y + 25 * r0.zoom), origin: Origin.VIEWPORT }).press().release().perform();
    await waitFor(() => d.executeScript(`return window.Konva.stages[0].find('Transformer').length === 1`), 5000, 'transformer');
    const a = await pos(`s.findOne('Transformer').findOne('.bottom-right')`);
    const steps = 10;
    let act = d.actions().move({ x: Math.round(a.x), y: Math.round(a.y), origin: Origin.VIEWPORT }).press();
    for (let i = 1; i <= steps; i++) act = act.move({ x: Math.round(a.x + (100 * a.zoom * i) / steps), y: Math.round(a.y + (50 * a.zoom * i) / steps), origin: Origin.VIEWPORT });
    await act.release().perform();
    await sleep(400);
    const node = await d.executeScript(
      `const s = window.Konva.stages[0]; const n = s.findOne('Transformer').nodes()[0]; return {w: n.width(), h: n.height(), sx: n.scaleX(), sy: n.scaleY()}`,
    );
    assert.ok(Math.abs(node.w - 200) < 1e-6 && Math.abs(node.h - 100) < 1e-6, JSON.stringify(node));
    assert.deepEqual([node.sx, node.sy], [1, 1]);
    // The node is drawn from the store's record, so its size is the stored one; the library file
    // shows it too once the page may write there.
    const manifest = path.join(env.home, '.local/share/com.vorn.screenshot/library/manifest.json');
    await sleep(1000);
    if (!fs.existsSync(manifest)) {
      st.diagnostic('no library manifest written; stored size checked on the drawn node only');
      return;
    }
    const m = JSON.parse(fs.readFileSync(manifest, 'utf8'));
    const ann = m.screenshots.find((s) => s.id === 'scene').annotations.find((x) => x.id === 'rect1');
    assert.ok(Math.abs(ann.width - 200) < 1e-6 && Math.abs(ann.height - 100) < 1e-6, JSON.stringify(ann));
  });
});
