// The main window's intake of a quick-annotate hand-off, as the overlay sends it at pixel ratios
// 1 and 2: the screenshot has the image's own pixel size, its annotations lie on the same image
// pixels, the clipboard is left alone, and a hand-off arriving while the library shows keeps
// its annotations too.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, waitFor } from '../lib/harness.mjs';

const W = 300;
const H = 200;

// A hand-off record as the overlay sends it: the background rendered at `ratio`, width and height
// in its pixels, the annotations in those pixels too.
async function handOff(driver, ratio) {
  const record = await driver.executeScript(
    `const [w, h, k] = arguments;
     const c = document.createElement('canvas'); c.width = w * k; c.height = h * k;
     const g = c.getContext('2d'); g.fillStyle = '#f4e8c8'; g.fillRect(0, 0, c.width, c.height);
     g.fillStyle = '#2255aa'; for (let x = 0; x < c.width; x += 7) g.fillRect(x, 0, 1, c.height);
     return { data: c.toDataURL('image/png'), width: w * k, height: h * k,
       annotations: [
         { id: 'r' + k, type: 'rectangle', x: 40 * k, y: 30 * k, width: 100 * k, height: 80 * k, strokeColor: '#ef4444', strokeWidth: 4 * k, fillColor: 'transparent' },
         { id: 'a' + k, type: 'arrow', x: 10 * k, y: 10 * k, points: [10 * k, 10 * k, 200 * k, 150 * k], strokeColor: '#ef4444', strokeWidth: 4 * k, fillColor: 'transparent' },
       ],
       annotationCoordinateSpace: 'image-local', skipInitialClipboardCopy: true, suppressMainWindowRestore: false };`,
    W,
    H,
    ratio,
  );
  const r = await invoke(driver, 'plugin:event|emit', { event: 'native-screenshot-captured', payload: record });
  assert.ok(r.ok, r.error);
}

// The active screenshot on the main stage: image size and where each annotation's box starts on the image.
const onStage = (driver, n) =>
  waitFor(
    () =>
      driver.executeScript(
        `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));
         if (!st) return null;
         const surf = st.findOne('.capture-surface'); const img = surf.image();
         const nodes = st.find('.annotation');
         if (!img || !img.complete || nodes.length !== arguments[0]) return null;
         return { w: img.naturalWidth, h: img.naturalHeight, sw: surf.width(), sh: surf.height(),
                  at: nodes.map((x) => { const r = x.getClientRect({ skipStroke: true, skipShadow: true, relativeTo: st });
                    return [Math.round(r.x - surf.x()), Math.round(r.y - surf.y())]; }).sort((a, b) => a[0] - b[0]) };`,
        n,
      ),
    15000,
    'the hand-off on the stage',
  );

function clipboard(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000 });
  return r.status === 0 ? r.stdout : null;
}

test('main window intake of a quick-annotate hand-off', { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  await waitFor(() => driver.executeScript('return !!document.querySelector("[data-testid=sidebar]")').catch(() => false), 20000, 'sidebar');

  // What the overlay's live copy left on the clipboard must stay there.
  const sentinel = path.join(env.home, 'tmp', 'sentinel.png');
  fs.writeFileSync(sentinel, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  const xclip = spawnSync('sh', ['-c', `xclip -selection clipboard -t image/png -i '${sentinel}' &`], { env: env.env, timeout: 5000 });
  assert.equal(xclip.status, 0);
  await waitFor(() => clipboard(env)?.equals(fs.readFileSync(sentinel)), 5000, 'sentinel on the clipboard');

  for (const ratio of [1, 2]) {
    await t.test(`at pixel ratio ${ratio} the screenshot has the image's pixel size with the marks on its pixels`, async () => {
      await handOff(driver, ratio);
      const s = await onStage(driver, 2);
      assert.deepEqual([s.w, s.h, s.sw, s.sh], [W * ratio, H * ratio, W * ratio, H * ratio]);
      assert.deepEqual(s.at, [
        [10 * ratio, 10 * ratio],
        [40 * ratio, 30 * ratio],
      ]);
      assert.ok(clipboard(env)?.equals(fs.readFileSync(sentinel)), 'the clipboard was replaced');
    });
  }

  await t.test('while the library shows, the hand-off keeps its annotations', async () => {
    await driver.executeScript('document.querySelector("button[title=Library]").click()');
    await waitFor(() => driver.executeScript('return !!document.querySelector("[data-testid=library-view]")'), 5000, 'library view');
    await handOff(driver, 1);
    const s = await onStage(driver, 2);
    assert.deepEqual(s.at, [
      [10, 10],
      [40, 30],
    ]);
  });
});
