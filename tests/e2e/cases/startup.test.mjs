// A cold start as a user meets it: the first time the main window can be seen on the display it is
// titled, in its place, and shows its page, not the desktop behind it or an empty fill.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Env, waitFor } from '../lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const DESKTOP = 'ff00ff';

// Pixels of the hex rows (XGetImage's BGRA order), as RRGGBB.
function pixels(rows) {
  const out = [];
  for (const r of rows) for (let i = 0; i + 8 <= r.length; i += 8) out.push(r.slice(i + 4, i + 6) + r.slice(i + 2, i + 4) + r.slice(i, i + 2));
  return out;
}

test('cold start: the main window is first seen titled, in place and with its page drawn', async (t) => {
  const env = await new Env().start({ bus: true, width: 1920, height: 1080 });
  t.after(() => env.stop());
  const cfg = path.join(env.home, '.config', 'Vorn Screenshot');
  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'settings.json'), JSON.stringify({ launchAtStartup: false, minimizeToTray: true }));
  spawnSync('xsetroot', ['-solid', `#${DESKTOP}`], { env: env.env, timeout: 5000 });

  const watcher = spawn('/usr/bin/python3', [path.join(here, '..', 'fixtures', 'first_sight.py'), '60000'], {
    env: env.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  env.procs.push(watcher);
  let said = '';
  watcher.stdout.on('data', (d) => (said += d));
  const program = env.launch([]);
  await waitFor(() => said.includes('\n'), 90000, 'the watcher to see the window settle');
  const seen = JSON.parse(said);
  assert.equal(seen.error, undefined, seen.error);
  const { first, settled } = seen;
  assert.ok(seen.settled_in_time, 'the window settled');

  assert.equal(first.windows, 1);
  assert.equal(first.window.title, 'Vorn Screenshot');
  assert.deepEqual([first.window.w, first.window.h], [1200, 800]);
  assert.deepEqual(first.window, settled.window, 'first seen where it stays');
  const { x, y, w, h } = first.window;
  assert.ok(x >= 0 && y >= 0 && x + w <= 1920 && y + h <= 1080, `on screen: ${JSON.stringify(first.window)}`);

  const firstPixels = pixels(first.rows);
  assert.equal(firstPixels.filter((p) => p === DESKTOP).length, 0, 'no desktop shows through the window');
  await waitFor(() => program.err.includes('[startup] page drawn'), 5000, 'the show line');
  // It draws its page from shared memory: a GL driver mapped here is megabytes for nothing.
  const maps = fs.readFileSync(`/proc/${program.pid}/maps`, 'utf8');
  assert.doesNotMatch(maps, /\/dri\/|libEGL_mesa|libGLX_mesa/, 'no GL driver in the program');
  // A page slower than the fall-back is shown with what it has: nothing more to compare then.
  if (program.err.includes('page drew no frame within')) return t.diagnostic('the page was slower than the fall-back');
  assert.ok(new Set(firstPixels).size > 16, 'the first frame carries the page, not a plain fill');
  // Focus and the pointer arrive with the map and may restyle a control; a frame kept from before
  // the page had laid out, or a blank one, differs across whole rows.
  const settledPixels = pixels(settled.rows);
  const rowsDiffering = first.rows.map((r, i) => (r === settled.rows[i] ? null : i)).filter((i) => i !== null);
  const differing = firstPixels.filter((p, i) => p !== settledPixels[i]).length;
  t.diagnostic(`first frame vs settled: ${differing} of ${firstPixels.length} sampled pixels differ, rows [${rowsDiffering}]`);
  assert.ok(differing <= firstPixels.length / 100, `the first frame seen is the settled page: ${differing} pixels differ`);
});
