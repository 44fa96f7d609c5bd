// The main window leaves the screen for each capture and comes back where the user left it,
// whole on the screen: under a window manager that places every newly mapped window anew.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Env, waitFor } from '../lib/harness.mjs';
import { mainWindow, xrun } from '../lib/mainwindow.mjs';

const viewable = (env, id) => /Map State: IsViewable/.test(xrun(env, 'xwininfo', '-id', id));

// The window with its frame, in root coordinates.
function frame(env, id) {
  const info = xrun(env, 'xwininfo', '-id', id);
  const n = (what) => Number(new RegExp(`${what}:\\s+(-?\\d+)`).exec(info)[1]);
  const [left, right, top, bottom] = (/= (\d+), (\d+), (\d+), (\d+)/.exec(xrun(env, 'xprop', '-id', id, '_NET_FRAME_EXTENTS')) ?? [0, 0, 0, 0, 0])
    .slice(1)
    .map(Number);
  return { x: n('Absolute upper-left X') - left, y: n('Absolute upper-left Y') - top, w: n('Width') + left + right, h: n('Height') + top + bottom };
}

// Screenshots in the library on disk, counted once the page is through with each (its thumbnail
// written too).
const shots = (env) => {
  try {
    const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    const list = JSON.parse(fs.readFileSync(file, 'utf8')).screenshots;
    return list.every((s) => s.thumbnailFile) ? list.length : -1;
  } catch {
    return 0;
  }
};

test('the main window comes back where it was after a capture', { timeout: 180000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1920, height: 1080 });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  env.launch([]);
  const id = await waitFor(() => {
    const w = mainWindow(env);
    return w && viewable(env, w) ? w : null;
  }, 20000, 'main window shown');

  // Moves the frame's corner to (x, y) (the window manager takes the request with the client's
  // north-west gravity); answers where the frame is then.
  async function moveTo(x, y) {
    xrun(env, 'xdotool', 'windowmove', '--sync', id, String(x), String(y));
    return waitFor(() => {
      const f = frame(env, id);
      return f.x === x && f.y === y ? f : null;
    }, 5000, `window at ${x},${y}`);
  }

  async function capture() {
    const before = shots(env);
    await env.launch(['--capture=fullscreen']).exited;
    await waitFor(() => shots(env) === before + 1, 20000, 'capture in the library');
    await waitFor(() => viewable(env, id), 10000, 'main window back');
    return frame(env, id);
  }

  await t.test('left at a place on the screen, it returns to that place after each capture', async () => {
    const at = await moveTo(301, 153);
    for (let i = 0; i < 3; i++) {
      const back = await capture();
      assert.deepEqual([back.x, back.y], [at.x, at.y], `capture ${i + 1}`);
    }
  });

  await t.test('left partly below the bottom edge, it returns moved up just enough to be whole', async () => {
    const at = await moveTo(400, 1080 - frame(env, id).h + 15);
    const want = { x: 400, y: 1080 - at.h };
    const back = await capture();
    assert.deepEqual([back.x, back.y], [want.x, want.y]);
    assert.ok(back.y + back.h <= 1080 && back.x + back.w <= 1920, JSON.stringify(back));
  });
});
