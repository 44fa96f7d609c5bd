// The editor's drawing tools, keys, text popover, colour picker and toolbar in the real program.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { By, Key, Origin } from 'selenium-webdriver';
import { Env, sleep, waitFor } from '../lib/harness.mjs';
import { collectNotices } from '../lib/notices.mjs';

const W = 400;
const H = 300;

// A white 400 x 300 PNG with a grey frame, made in the page, handed in as a capture of the page's
// own kind ("screenshot-captured" while the library shows).
let shots = 0;
async function openScreenshot(driver) {
  shots += 1;
  await driver.findElement(By.css('[title="Library"]')).click();
  await driver.executeScript(
    `const [w, h, id] = arguments;
     const c = document.createElement('canvas'); c.width = w; c.height = h;
     const g = c.getContext('2d'); g.fillStyle = '#ffffff'; g.fillRect(0, 0, w, h);
     g.strokeStyle = '#888888'; g.lineWidth = 4; g.strokeRect(2, 2, w - 4, h - 4);
     const dataUrl = c.toDataURL('image/png');
     const bin = atob(dataUrl.split(',')[1]);
     const bytes = new Uint8Array(bin.length); for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
     window.dispatchEvent(new CustomEvent('screenshot-captured', { detail: {
       id, name: 'E2E Shot', dataUrl, timestamp: Date.now(), width: w, height: h,
       annotations: [], originalBytes: bytes, captureMode: 'fullscreen' } }));`,
    W,
    H,
    `e2e-shot-${shots}`,
  );
  await waitFor(
    () =>
      driver.executeScript(
        `const s = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));
         return !!s && s.findOne('.capture-surface').image() && s.findOne('.capture-surface').image().complete;`,
      ),
    10000,
    'the screenshot on the stage',
  );
  await toolbarSettled(driver);
  // Alerts are recorded, so a failing action shows up in the test instead of blocking the driver.
  await driver.executeScript(collectNotices('__alerts'));
}

const alerts = (driver) => driver.executeScript(`return window.__alerts || []`);

const STAGE = `const st = Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));`;

// Client coordinates of an image pixel.
async function imgToClient(driver, px, py) {
  return driver.executeScript(
    `${STAGE}
     const r = st.findOne('.capture-surface').getClientRect();
     const c = st.container().getBoundingClientRect();
     const k = st.scaleX();
     return { x: Math.round(c.left + r.x + arguments[0] * k), y: Math.round(c.top + r.y + arguments[1] * k) };`,
    px,
    py,
  );
}

async function annotations(driver) {
  return driver.executeScript(
    `${STAGE}
     return st.find('.annotation').map((n) => ({ cls: n.getClassName(), x: n.x(), y: n.y(), w: n.width(), h: n.height(),
       kids: n.getChildren ? n.getChildren().map((k) => k.getClassName()) : [], text: n.text ? n.text() : undefined,
       blurred: !!n.findOne && !!n.findOne('Image') }));`,
  );
}

async function draftCount(driver) {
  return driver.executeScript(`${STAGE} const l = st.findOne('.draft-layer'); return l ? l.getChildren().length : 0;`);
}

// The stage's layers and the canvases in its container: a layer that is mounted holds two
// stage-sized canvases whether it shows or not, so each one must have something to show.
async function stageLayers(driver) {
  return driver.executeScript(
    `${STAGE} return { canvases: st.container().querySelectorAll('canvas').length,
       layers: st.getLayers().map((l) => ({ name: l.name(), visible: l.visible(), kids: l.getChildren().length })) };`,
  );
}

// The toolbar row scales itself to the window; wait until it stops moving.
async function toolbarSettled(driver) {
  let last = '';
  await waitFor(async () => {
    const now = await driver.executeScript(
      `const b = document.querySelector('[data-testid="editor-toolbar"] button[data-tool="select"]'); const r = b && b.getBoundingClientRect(); return r ? [r.left, r.width].join(',') : '';`,
    );
    const same = now !== '' && now === last;
    last = now;
    if (!same) await sleep(250);
    return same;
  }, 10000, 'toolbar settled');
}

// Keys as the page gets them from the keyboard, sent to whatever has the focus.
async function keys(driver, ...seq) {
  let a = driver.actions({ async: true });
  for (const k of seq) {
    if (Array.isArray(k)) {
      const [mod, key] = k;
      a = a.keyDown(mod).keyDown(key).keyUp(key).keyUp(mod);
    } else a = a.keyDown(k).keyUp(k);
  }
  await a.perform();
  await sleep(100);
}

async function setTool(driver, tool) {
  const direct = await driver.findElements(By.css(`[data-testid="editor-toolbar"] button[data-tool="${tool}"]`));
  if (direct.length) return direct[0].click();
  await driver.findElement(By.css('[data-testid="editor-toolbar"] button[aria-haspopup="menu"]')).click();
  await driver.findElement(By.css(`[role="menuitem"][data-tool="${tool}"]`)).click();
}

async function dragImage(driver, from, to, steps = 4) {
  const a = await imgToClient(driver, ...from);
  const b = await imgToClient(driver, ...to);
  let act = driver.actions({ async: true }).move({ x: a.x, y: a.y, origin: Origin.VIEWPORT }).press();
  for (let i = 1; i <= steps; i++) {
    act = act.move({ x: Math.round(a.x + ((b.x - a.x) * i) / steps), y: Math.round(a.y + ((b.y - a.y) * i) / steps), origin: Origin.VIEWPORT, duration: 30 });
  }
  await act.release().perform();
  await sleep(100);
}

async function clickImage(driver, p) {
  const a = await imgToClient(driver, ...p);
  await driver.actions({ async: true }).move({ x: a.x, y: a.y, origin: Origin.VIEWPORT }).click().perform();
  await sleep(100);
}

// Pixels of a PNG data URL, read in the page: {w, h, at(x, y) -> [r, g, b, a]} as a flat list.
async function decodePng(driver, base64) {
  return driver.executeAsyncScript(
    `const [b64, done] = arguments;
     const img = new Image();
     img.onload = () => {
       const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
       const g = c.getContext('2d'); g.drawImage(img, 0, 0);
       const d = g.getImageData(0, 0, img.width, img.height).data;
       let red = 0;
       for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 1] < 110 && d[i + 2] < 110) red++;
       done({ w: img.width, h: img.height, red });
     };
     img.onerror = () => done({ error: 'undecodable' });
     img.src = 'data:image/png;base64,' + b64;`,
    base64,
  );
}

function pngSize(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.subarray(1, 4).toString(), 'PNG');
  return { w: b.readUInt32BE(16), h: b.readUInt32BE(20) };
}

function dialogs(dir) {
  const f = path.join(dir, 'dialogs.jsonl');
  if (!fs.existsSync(f)) return [];
  return fs.readFileSync(f, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

test('editor tools, keys, popover, colours and toolbar', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const dialogDir = path.join(env.root, 'dialogs');
  fs.mkdirSync(dialogDir, { recursive: true });
  const settingsDir = path.join(env.home, '.config', 'Vorn Screenshot');
  fs.mkdirSync(settingsDir, { recursive: true });
  const settingsFile = path.join(settingsDir, 'settings.json');
  fs.writeFileSync(settingsFile, JSON.stringify({ minimizeToTray: false, launchAtStartup: false }));
  const driver = await env.session([`--test-dialogs=${dialogDir}`]);
  await waitFor(async () => (await driver.getTitle()) === 'Vorn Screenshot', 15000, 'page');
  await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 15000, 'sidebar');
  await openScreenshot(driver);

  await t.test('a screenshot without annotations has the picture layer alone', async () => {
    assert.deepEqual(await stageLayers(driver), { canvases: 1, layers: [{ name: '', visible: true, kids: 2 }] });
  });

  await t.test('each tool draws its annotation', async () => {
    const cases = [
      ['rectangle', () => dragImage(driver, [20, 20], [80, 60]), (a) => a.cls === 'Rect' && Math.round(a.w) === 60 && Math.round(a.h) === 40],
      ['ellipse', () => dragImage(driver, [100, 20], [160, 60]), (a) => a.cls === 'Ellipse'],
      ['arrow', () => dragImage(driver, [20, 100], [90, 120]), (a) => a.cls === 'Group' && a.kids[0] === 'Arrow'],
      ['line', () => dragImage(driver, [100, 100], [170, 120]), (a) => a.cls === 'Group' && a.kids[0] === 'Line'],
      ['freehand', () => dragImage(driver, [200, 20], [260, 70], 8), (a) => a.cls === 'Group' && a.kids[0] === 'Line'],
      ['highlight', () => dragImage(driver, [280, 20], [340, 60]), (a) => a.cls === 'Rect'],
      ['blur', () => dragImage(driver, [20, 150], [80, 200]), (a) => a.cls === 'Group' && a.blurred],
      ['pixelate', () => dragImage(driver, [100, 150], [160, 200]), (a) => a.cls === 'Group' && a.blurred],
      ['step', () => clickImage(driver, [200, 170]), (a) => a.cls === 'Group' && a.kids.includes('Circle')],
    ];
    for (const [tool, draw, check] of cases) {
      await setTool(driver, tool);
      const before = (await annotations(driver)).length;
      await draw();
      const list = await waitFor(async () => {
        const l = await annotations(driver);
        return l.length === before + 1 ? l : null;
      }, 3000, `${tool} annotation`);
      // The new one is selected and drawn last, in the layer above the others.
      assert.ok(check(list[list.length - 1]), `${tool}: ${JSON.stringify(list[list.length - 1])}`);
      assert.equal(await draftCount(driver), 0, `${tool} leaves no draft`);
    }
    // Each mounted layer shows something (the annotations; the selected one, if any); no draft layer is left.
    const { canvases, layers } = await stageLayers(driver);
    assert.deepEqual(layers.slice(0, 2).map((l) => l.name), ['', 'annotations-layer']);
    assert.ok(layers.every((l) => l.visible && l.kids > 0 && l.name !== 'draft-layer'), JSON.stringify(layers));
    assert.equal(canvases, layers.length);
    // A click without a drag adds no rectangle.
    await setTool(driver, 'rectangle');
    const n = (await annotations(driver)).length;
    await clickImage(driver, [300, 250]);
    assert.equal((await annotations(driver)).length, n);
  });

  await t.test('a drag released outside the stage ends there', async () => {
    await setTool(driver, 'rectangle');
    const before = (await annotations(driver)).length;
    const a = await imgToClient(driver, 300, 200);
    const bar = await driver.executeScript(`const r = document.querySelector('[data-testid="editor-toolbar"]').getBoundingClientRect(); return {x: Math.round(r.left + 20), y: Math.round(r.top + 10)};`);
    await driver
      .actions({ async: true })
      .move({ x: a.x, y: a.y, origin: Origin.VIEWPORT })
      .press()
      .move({ x: a.x + 30, y: a.y + 30, origin: Origin.VIEWPORT, duration: 30 })
      .move({ x: bar.x, y: bar.y, origin: Origin.VIEWPORT, duration: 30 })
      .release()
      .perform();
    await sleep(150);
    assert.equal(await draftCount(driver), 0);
    // Moving over the stage afterwards draws nothing.
    await driver.actions({ async: true }).move({ x: a.x + 50, y: a.y + 40, origin: Origin.VIEWPORT, duration: 30 }).perform();
    await sleep(100);
    assert.equal(await draftCount(driver), 0);
    assert.equal((await annotations(driver)).length, before + 1);
  });

  await t.test('text typed in the popover is applied with Ctrl+Enter; Backspace there deletes no annotation', async () => {
    // A selected annotation that Backspace would delete outside the text field.
    const before = (await annotations(driver)).length;
    await setTool(driver, 'text');
    await clickImage(driver, [240, 230]);
    const area = await waitFor(async () => (await driver.findElements(By.css('textarea[placeholder="Text"]')))[0], 3000, 'popover').catch(async (e) => {
      const st = await driver.executeScript(`return [...document.querySelectorAll('[aria-pressed=true]')].map(b => b.getAttribute('aria-label')).join() + ' ' + JSON.stringify(window.__alerts) + ' ' + document.elementFromPoint(arguments[0].x, arguments[0].y)?.outerHTML.slice(0, 120)`, await imgToClient(driver, 240, 230));
      throw new Error(e.message + ' ' + st);
    });
    await sleep(100);
    await area.sendKeys('Hellox', Key.BACK_SPACE, Key.DELETE, 'rt');
    assert.equal((await annotations(driver)).length, before, 'no annotation deleted by typing');
    await area.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await waitFor(async () => (await driver.findElements(By.css('textarea[placeholder="Text"]'))).length === 0, 3000, 'popover closed');
    const list = await annotations(driver);
    assert.equal(list.length, before + 1);
    assert.equal(list[list.length - 1].text, 'Hellort');
    // Text box: drawn, typed, applied.
    await setTool(driver, 'textbox');
    await dragImage(driver, [310, 100], [390, 140]);
    const box = await waitFor(async () => (await driver.findElements(By.css('textarea[placeholder="Text"]')))[0], 3000, 'popover').catch(async (e) => {
      const st = await driver.executeScript(`${STAGE} const c = st.container().getBoundingClientRect(); const hit = st.getIntersection({x: arguments[0].x - c.left, y: arguments[0].y - c.top}); return [...document.querySelectorAll('[aria-pressed=true]')].map(b => b.getAttribute('aria-label')).join() + ' hit ' + (hit && hit.getClassName() + ':' + hit.name() + ':' + (hit.getParent() && hit.getParent().getClassName())) + ' ' + JSON.stringify(st.find('.annotation').map(n => [n.getClassName(), n.getClientRect()]))`, await imgToClient(driver, 310, 100));
      throw new Error(e.message + ' ' + st);
    });
    await sleep(100);
    await box.sendKeys('Box', Key.chord(Key.CONTROL, Key.ENTER));
    await sleep(150);
    // Speech bubble.
    await setTool(driver, 'speech');
    await dragImage(driver, [20, 225], [150, 290]);
    const sp = await waitFor(async () => (await driver.findElements(By.css('textarea[placeholder="Text"]')))[0], 3000, 'popover');
    await sleep(100);
    await sp.sendKeys('Hi', Key.chord(Key.CONTROL, Key.ENTER));
    await sleep(150);
    const all = await annotations(driver);
    assert.equal(all.length, before + 3);
    assert.deepEqual(all.slice(-1)[0].kids.slice(0, 2), ['Path', 'Text']);
    // Dragging the bubble's tail is one history step: one undo puts the tail back where it began.
    const tip = () =>
      driver.executeScript(
        `${STAGE} const h = st.findOne('.selection-layer')?.findOne((n) => n.getClassName() === 'Circle' && n.radius() === 6 && n.draggable());
         if (!h) return null; const p = h.getAbsolutePosition(); const c = st.container().getBoundingClientRect();
         return { x: Math.round(c.left + p.x), y: Math.round(c.top + p.y) };`,
      );
    const t0 = await tip();
    assert.ok(t0, 'tail handle shown on the selected bubble');
    let act = driver.actions({ async: true }).move({ x: t0.x, y: t0.y, origin: Origin.VIEWPORT }).press();
    for (let i = 1; i <= 6; i++) act = act.move({ x: t0.x + 10 * i, y: t0.y + 4 * i, origin: Origin.VIEWPORT, duration: 30 });
    await act.release().perform();
    await sleep(200);
    const t1 = await tip();
    assert.ok(Math.abs(t1.x - (t0.x + 60)) <= 2 && Math.abs(t1.y - (t0.y + 24)) <= 2, JSON.stringify({ t0, t1 }));
    await keys(driver, [Key.CONTROL, 'z']);
    await sleep(200);
    const t2 = await tip();
    assert.ok(Math.abs(t2.x - t0.x) <= 1 && Math.abs(t2.y - t0.y) <= 1, JSON.stringify({ t0, t2 }));
    // Backspace on the canvas deletes the selected bubble.
    await keys(driver, Key.BACK_SPACE);
    await sleep(150);
    assert.equal((await annotations(driver)).length, before + 2);
  });

  await t.test('Copy puts the annotated image on the clipboard', async () => {
    await driver.findElement(By.css('button[aria-label="Copy to clipboard (Ctrl+C)"]')).click();
    const png = await waitFor(() => {
      const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
      return r.status === 0 && r.stdout.length > 100 ? r.stdout : null;
    }, 10000, 'clipboard image').catch(async (e) => {
      throw new Error(`${e.message}; alerts: ${JSON.stringify(await alerts(driver))}`);
    });
    const px = await decodePng(driver, png.toString('base64'));
    assert.ok(!px.error, px.error);
    assert.ok(px.w >= W / 4 && px.h >= H / 4, JSON.stringify(px));
    // The red annotations are in the pixels; the captured image itself has no red.
    assert.ok(px.red > 500, `red pixels: ${px.red}`);
  });

  await t.test('Ctrl+S saves through the dialog; it yields to a capture hotkey bound to it', async () => {
    const saves = () => dialogs(dialogDir).filter((d) => d.dialog === 'save');
    // Bind ctrl+s to a capture mode and let the editor reload the bindings.
    fs.writeFileSync(settingsFile, JSON.stringify({ minimizeToTray: false, launchAtStartup: false, captureHotkeys: { window: ['ctrl+s'] } }));
    await driver.executeScript(`window.dispatchEvent(new Event('vorn-settings-saved'))`);
    await sleep(400);
    const prevented = await driver.executeScript(
      `const e = new KeyboardEvent('keydown', {key: 's', ctrlKey: true, bubbles: true, cancelable: true}); document.body.dispatchEvent(e); return e.defaultPrevented;`,
    );
    await sleep(500);
    assert.equal(prevented, false);
    assert.equal(saves().length, 0);
    fs.writeFileSync(settingsFile, JSON.stringify({ minimizeToTray: false, launchAtStartup: false }));
    await driver.executeScript(`window.dispatchEvent(new Event('vorn-settings-saved'))`);
    await sleep(400);
    // Unannotated: the saved file is the captured PNG at its own size.
    for (let i = 0; i < 40 && (await annotations(driver)).length > 0; i++) {
      await keys(driver, [Key.CONTROL, 'z']);
    }
    await waitFor(async () => (await annotations(driver)).length === 0, 5000, 'all undone');
    await keys(driver, [Key.CONTROL, 's']);
    const save = await waitFor(() => saves()[0], 5000, 'save dialog');
    assert.deepEqual(save.args.filters, [{ name: 'PNG Image', extensions: ['png'] }]);
    const file = path.join(dialogDir, path.basename(save.args.defaultPath));
    await waitFor(() => fs.existsSync(file) && fs.statSync(file).size > 0, 5000, 'saved file');
    assert.match(path.basename(file), /^vornscreenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/);
    assert.deepEqual(pngSize(file), { w: W, h: H });
  });

  await t.test('editor keys do nothing while the library shows', async () => {
    await setTool(driver, 'rectangle');
    await dragImage(driver, [20, 20], [80, 60]);
    assert.equal((await annotations(driver)).length, 1);
    const savesBefore = dialogs(dialogDir).filter((d) => d.dialog === 'save').length;
    await driver.findElement(By.css('[title="Library"]')).click();
    await sleep(200);
    await keys(driver, Key.BACK_SPACE, Key.DELETE, 'e', [Key.CONTROL, 's'], [Key.CONTROL, 'z']);
    await sleep(500);
    assert.equal(dialogs(dialogDir).filter((d) => d.dialog === 'save').length, savesBefore);
    // The workspace stays mounted behind the library: its stage still holds the rectangle.
    const n = await driver.executeScript(`${STAGE} return st.find('.annotation').length;`);
    assert.equal(n, 1);
  });

  await t.test('saved colours survive a reload', async () => {
    await openScreenshot(driver);
    await setTool(driver, 'rectangle');
    await driver.findElement(By.css('button[aria-label="Color"]')).click();
    const hex = await driver.findElement(By.css('#toolbar-color-input'));
    await hex.clear();
    await hex.sendKeys('12ab34');
    await sleep(100);
    await driver.findElement(By.xpath('//button[normalize-space()="Save"][not(@aria-label)]')).click();
    await sleep(100);
    await driver.navigate().refresh();
    await waitFor(() => driver.findElements(By.css('[title="Library"]')).then((l) => l.length > 0), 15000, 'sidebar after reload');
    const stored = await driver.executeScript(`return localStorage.getItem('vorn-screenshot-color-presets')`);
    assert.equal(stored, '["#12ab34"]');
    await openScreenshot(driver);
    await setTool(driver, 'rectangle');
    await driver.findElement(By.css('button[aria-label="Color"]')).click();
    assert.equal((await driver.findElements(By.css('[data-color="#12ab34"]'))).length, 1);
    await keys(driver, Key.ESCAPE);
  });

  await t.test('Delete asks first; declining keeps the screenshot, confirming removes it', async () => {
    const shown = () => driver.executeScript(`return !!(window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface')))`);
    fs.writeFileSync(path.join(dialogDir, 'answers'), 'cancel\n');
    await driver.findElement(By.css('button[aria-label="Delete"]')).click();
    await sleep(500);
    const asked = dialogs(dialogDir).filter((d) => d.dialog === 'message');
    assert.equal(asked.length, 1, JSON.stringify(await alerts(driver)) + env.output().split('\n').filter((l) => /dialog|not allowed/i.test(l)).join(' | '));
    assert.equal(asked[0].args.title, 'Confirm Delete');
    assert.equal(asked[0].args.kind, 'warning');
    assert.equal(asked[0].args.message, 'Delete screenshot "E2E Shot"?');
    assert.equal(await shown(), true);
    while ((await shown()) === true) {
      await driver.findElement(By.css('button[aria-label="Delete"]')).click();
      await sleep(500);
      if (dialogs(dialogDir).filter((d) => d.dialog === 'message').length > 5) break;
    }
    assert.equal(await shown(), false);
  });
});
