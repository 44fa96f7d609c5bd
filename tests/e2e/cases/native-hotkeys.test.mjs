// Global capture hotkeys in the real program: registration from the settings file, key presses
// through XTest reaching the page, the native full-screen capture, and launches that hand over a mode.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { holdCtrlShiftH } from '../lib/xkeys.mjs';

const WIDTH = 1280;
const HEIGHT = 720;

function mapState(env) {
  const r = spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' });
  const m = /Map State: (\w+)/.exec(r.stdout || '');
  return m ? m[1] : null;
}

const key = (env, ...keys) => spawnSync('xdotool', ['key', ...keys], { env: env.env });

// Records the events the page receives. "shortcut-triggered" is kept from the page's own capture
// flow so that no selector opens and grabs the keyboard between the checks.
async function record(driver) {
  await invoke(driver, 'plugin:event|listen', { event: 'shortcut-triggered' });
  await invoke(driver, 'plugin:event|listen', { event: 'native-screenshot-captured' });
  await driver.executeScript(`
    window.__e2eSeen = [];
    const prev = window.__vorn_dispatch;
    window.__vorn_dispatch = (name, payload) => {
      if (name === 'shortcut-triggered') { window.__e2eSeen.push([name, payload]); return; }
      if (name === 'native-screenshot-captured') {
        window.__e2eSeen.push([name, {width: payload.width, height: payload.height,
                                      url: payload.bytesUrl, path: payload.path, size: JSON.stringify(payload).length}]);
      }
      if (prev) prev(name, payload);
    };`);
}
const seen = (driver) => driver.executeScript('return window.__e2eSeen');
const triggered = async (driver) => (await seen(driver)).filter(([n]) => n === 'shortcut-triggered').map(([, p]) => p);

test('capture hotkeys', async (t) => {
  const env = await new Env().start({ bus: true, width: WIDTH, height: HEIGHT });
  t.after(() => env.stop());
  env.writeSettings({
    launchAtStartup: false,
    minimizeToTray: true,
    captureHotkeys: { fullscreen: ['ctrl+alt+f'], region: ['Ctrl+Shift+Q ', 'ctrl+'], window: ['ctrl+shift+h'] },
  });
  await holdCtrlShiftH(env);

  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  const active =
    'Active global shortcuts: ctrl+alt+f (fullscreen), ctrl+shift+m (monitor), ctrl+shift+q (region), ctrl+shift+s (scrolling)';
  const failures = [
    "region: Invalid shortcut 'ctrl+': Found empty token while parsing hotkey: ctrl+",
    /window \(ctrl\+shift\+h\): .+/,
  ];

  await t.test('the start-up worker reports the active shortcuts on standard output', async () => {
    await waitFor(() => env.output().includes(`✓ ${active}. Failed: `), 10000, 'start-up summary');
    assert.match(env.output(), /Waiting 500ms before shortcut registration attempt 1\.\.\./);
  });

  await t.test('register_global_shortcuts answers the summary, with the held and the malformed binding failed', async () => {
    const r = await invoke(driver, 'register_global_shortcuts');
    assert.equal(r.ok, true, r.error);
    assert.ok(r.value.startsWith(`${active}. Failed: `), r.value);
    const errors = r.value.slice(`${active}. Failed: `.length).split(' | ');
    assert.equal(errors.length, 2, r.value);
    assert.equal(errors[0], failures[0]);
    assert.match(errors[1], failures[1]);
  });

  await record(driver);

  await t.test('the full-screen hotkey with the window hidden captures natively and hands the picture over', async () => {
    assert.deepEqual(await invoke(driver, 'close_main_window_to_background'), { ok: true, value: null });
    await waitFor(() => mapState(env) === 'IsUnMapped', 5000, 'window hidden');
    key(env, 'ctrl+alt+f');
    const [, shot] = await waitFor(
      async () => (await seen(driver)).find(([n]) => n === 'native-screenshot-captured'),
      15000,
      'native-screenshot-captured',
    );
    assert.deepEqual([shot.width, shot.height], [WIDTH, HEIGHT]);
    // The event names the PNG by the library file already written; its bytes never travel as a
    // JSON list, nor are they parked for a fetch.
    assert.match(shot.path, /\/library\/images\/[0-9a-f-]+\.png$/);
    assert.equal(shot.url ?? null, null);
    assert.ok(shot.size < 2048, `event payload of ${shot.size} characters`);
    // The page takes it in: into the library, and the window comes forward.
    const manifest = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    const entry = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(manifest, 'utf8')).screenshots?.[0];
      } catch {
        return null;
      }
    }, 10000, 'library entry');
    assert.deepEqual([entry.width, entry.height], [WIDTH, HEIGHT]);
    const png = await waitFor(() => {
      try {
        return fs.readFileSync(path.join(path.dirname(manifest), entry.imageRelativePath.replace(/^library\//, '')));
      } catch {
        return null;
      }
    }, 10000, 'library image');
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [WIDTH, HEIGHT]);
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown by the page');
    assert.equal((await seen(driver)).filter(([n]) => n === 'native-screenshot-captured').length, 1);
  });

  await t.test('the region hotkey sends "region" once per press, also with NumLock on', async () => {
    key(env, 'ctrl+shift+q');
    await waitFor(async () => (await triggered(driver)).length === 1, 5000, 'first region event');
    key(env, 'Num_Lock');
    assert.match(spawnSync('xset', ['q'], { env: env.env, encoding: 'utf8' }).stdout, /Num Lock:\s+on/);
    key(env, 'ctrl+shift+q');
    await waitFor(async () => (await triggered(driver)).length === 2, 5000, 'region event with NumLock on');
    key(env, 'Num_Lock');
    await sleep(300);
    assert.deepEqual(await triggered(driver), ['region', 'region']);
  });

  await t.test('a second launch with --capture=region exits 0; the page gets "region", the window stays hidden', async () => {
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => mapState(env) === 'IsUnMapped', 5000, 'window hidden');
    const second = env.launch(['--capture=region']);
    assert.equal((await second.exited).code, 0, second.err);
    await waitFor(async () => (await triggered(driver)).length === 3, 5000, 'region event from the second launch');
    assert.equal((await triggered(driver))[2], 'region');
    // Showing a window for the capture is the page's choice, not the hand-over's.
    await sleep(300);
    assert.equal(mapState(env), 'IsUnMapped');
  });

  await t.test('a look-alike capture argument only brings the hidden window back', async () => {
    const second = env.launch(['--capture=Region']);
    assert.equal((await second.exited).code, 0, second.err);
    await waitFor(() => mapState(env) === 'IsViewable', 5000, 'window shown');
    await sleep(300);
    assert.equal((await triggered(driver)).length, 3);
  });
});
