// Start-up and window rules of the native side: a login launch stays in the tray, the close
// button hides or ends the program by the settings, a second launch reaches the running one.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, binary, sleep, waitFor } from '../lib/harness.mjs';
import { startWatcher } from '../lib/watcher.mjs';

// "IsViewable", "IsUnMapped", or null while no window of that name exists.
function mapState(env) {
  const r = spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' });
  const m = /Map State: (\w+)/.exec(r.stdout || '');
  return m ? m[1] : null;
}

// ICCCM WM_STATE of the main window: "Normal", "Iconic", "Withdrawn", or null.
function wmState(env) {
  const ids = spawnSync('xdotool', ['search', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8' }).stdout.trim().split('\n');
  // GTK names more than one X window after the title; only the client carries WM_STATE.
  for (const id of ids.filter(Boolean)) {
    const r = spawnSync('xprop', ['-id', id, 'WM_STATE'], { env: env.env, encoding: 'utf8', timeout: 3000 });
    const m = /window state: (\w+)/.exec(r.stdout || '');
    if (m) return m[1];
  }
  return null;
}

const settingsDir = (env) => path.join(env.home, '.config', 'Vorn Screenshot');
function writeSettings(env, doc) {
  fs.mkdirSync(settingsDir(env), { recursive: true });
  fs.writeFileSync(path.join(settingsDir(env), 'settings.json'), JSON.stringify(doc));
}

const alive = (child) => child.exitCode === null && child.signalCode === null;
// Resolves with the exit of `p` or {code: 'timeout'}; the timer is cleared so it keeps nothing alive.
function within(p, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r({ code: 'timeout' }), ms)));
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

test('a login launch stays in the tray; close hides or ends by the settings', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  const first = env.launch(['--startup']);

  await t.test('"--startup" with no settings file logs the tray line and leaves the window unmapped', async () => {
    await waitFor(() => first.err.includes('[startup] launched at login — staying in system tray'), 15000, 'startup line');
    await waitFor(() => mapState(env) !== null, 10000, 'main window created');
    await sleep(1000);
    assert.equal(mapState(env), 'IsUnMapped');
    assert.ok(!spawnSync('wmctrl', ['-l'], { env: env.env, encoding: 'utf8' }).stdout.includes('Vorn Screenshot'));
  });

  await t.test('the missing preference counts as on: the autostart entry runs the program with --startup', async () => {
    const entry = path.join(env.home, '.config', 'autostart', 'Vorn Screenshot.desktop');
    const text = fs.readFileSync(entry, 'utf8');
    const exec = /^Exec=(.*)$/m.exec(text)[1];
    assert.ok(exec.endsWith(' --startup'), exec);
    assert.equal(exec.slice(0, -' --startup'.length), fs.realpathSync(binary));
    assert.match(first.err, /\[startup\] launch at login enabled/);
  });

  await t.test('a second launch without arguments exits 0 and maps the hidden window', async () => {
    const second = env.launch([]);
    assert.equal((await within(second.exited, 10000)).code, 0, second.err);
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window mapped');
  });

  await t.test('closing with minimizeToTray on and no tray host minimises the window instead', async () => {
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => wmState(env) === 'Iconic', 10000, 'window iconified');
    assert.ok(alive(first));
    await waitFor(() => first.err.includes('[dock] no tray host — minimising the main window instead of hiding it'), 5000, 'dock line');
    // Still in the window list, so the desktop can bring it back.
    assert.ok(spawnSync('wmctrl', ['-l'], { env: env.env, encoding: 'utf8' }).stdout.includes('Vorn Screenshot'));
    spawnSync('wmctrl', ['-a', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window restored');
  });

  await t.test('closing with minimizeToTray on (no settings file) and a tray host hides the window; the process stays', async () => {
    await startWatcher(env);
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => mapState(env) === 'IsUnMapped', 10000, 'window hidden');
    await sleep(500);
    assert.ok(alive(first));
    assert.equal(mapState(env), 'IsUnMapped');
  });

  await t.test('closing with minimizeToTray off ends with code 0 and records a clean exit', async () => {
    // The preference is read afresh at every close.
    writeSettings(env, { minimizeToTray: false, launchAtStartup: true });
    const second = env.launch([]);
    assert.equal((await within(second.exited, 10000)).code, 0);
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window mapped');
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    const { code, signal } = await within(first.exited, 15000);
    assert.equal(code, 0, `signal=${signal} ${first.err}`);
    const counters = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'diagnostics', 'counters.json');
    const doc = JSON.parse(fs.readFileSync(counters, 'utf8'));
    assert.equal(doc.runs.length, 1);
    assert.equal(doc.runs[0].cleanExit, true);
    assert.equal(typeof doc.runs[0].nativeReadyMs, 'number');
  });
});

test('"--startup" with minimizeToTray off shows the window and logs nothing about the tray', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  writeSettings(env, { minimizeToTray: false, launchAtStartup: false });
  const child = env.launch(['--startup']);
  await waitFor(() => mapState(env) === 'IsViewable', 15000, 'window shown');
  await sleep(500);
  assert.equal(mapState(env), 'IsViewable');
  assert.ok(!child.err.includes('staying in system tray'), child.err);
  // launchAtStartup false: no entry is written.
  assert.equal(fs.existsSync(path.join(env.home, '.config', 'autostart', 'Vorn Screenshot.desktop')), false);
});
