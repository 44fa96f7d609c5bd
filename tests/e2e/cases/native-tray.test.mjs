// The tray menu as a desktop reads it: the indicator's dbusmenu on the session bus, its labels,
// and what choosing an entry does.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, waitFor } from '../lib/harness.mjs';

const MENU = '/org/ayatana/NotificationItem/com_vorn_screenshot/Menu';
const OWNER = 'com.vorn.screenshot.SingleInstance'; // the program's own connection

function mapState(env) {
  const r = spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' });
  const m = /Map State: (\w+)/.exec(r.stdout || '');
  return m ? m[1] : null;
}

function busctl(env, ...args) {
  const r = spawnSync('busctl', [`--address=${env.bus}`, '--json=short', ...args], { encoding: 'utf8', timeout: 5000 });
  if (r.status !== 0) return null;
  return r.stdout.trim() ? JSON.parse(r.stdout) : true;
}

// [id, properties] of the top-level entries, properties flattened to plain values.
function menuEntries(env) {
  const layout = busctl(env, 'call', OWNER, MENU, 'com.canonical.dbusmenu', '--', 'GetLayout', 'iias', '0', '-1', '0');
  if (!layout) return null;
  const [, [, , children]] = layout.data;
  return children.map(({ data: [id, props] }) => [id, Object.fromEntries(Object.entries(props).map(([k, v]) => [k, v.data]))]);
}

function choose(env, entries, label) {
  const [id] = entries.find(([, p]) => p.label === label);
  return busctl(env, 'call', OWNER, MENU, 'com.canonical.dbusmenu', 'Event', 'isvu', String(id), 'clicked', 's', '', '0');
}

test('tray menu over D-Bus', async (t) => {
  const env = await new Env().start({ bus: true, width: 1024, height: 768 });
  t.after(() => env.stop());
  const child = env.launch(['--startup']);
  const entries = await waitFor(() => menuEntries(env), 15000, 'tray menu on the bus');
  await waitFor(() => mapState(env) === 'IsUnMapped', 10000, 'hidden main window');

  await t.test('the menu has the five entries and a separator before "Quit"', () => {
    assert.deepEqual(
      entries.map(([, p]) => p.type ?? p.label),
      ['Show', 'Quick Capture', 'New Screenshot (Open)', 'Check for Updates\u2026', 'separator', 'Quit'],
    );
    for (const [, p] of entries) assert.notEqual(p.enabled, false);
  });

  await t.test('"Show" maps the hidden main window', async () => {
    assert.ok(choose(env, entries, 'Show'));
    await waitFor(() => mapState(env) === 'IsViewable', 5000, 'window shown');
  });

  await t.test('"Quick Capture" refreshes the hotkeys and copies the primary monitor to the clipboard', async () => {
    assert.ok(choose(env, entries, 'Quick Capture'));
    const png = await waitFor(() => {
      const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
      return r.status === 0 && r.stdout.length > 24 ? r.stdout : null;
    }, 10000, 'clipboard image');
    assert.equal(png.readUInt32BE(12), 0x49484452); // IHDR
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1024, 768]);
    await waitFor(
      () => /\[shortcuts\/tray\] refreshed bindings before quick capture: Active global shortcuts: /.test(child.out),
      5000,
      'refresh line',
    );
  });

  await t.test('"Quit" ends the program with code 0 and a clean exit recorded', async () => {
    assert.ok(choose(env, entries, 'Quit'));
    let timer;
    const { code, signal } = await Promise.race([
      child.exited,
      new Promise((r) => (timer = setTimeout(() => r({ code: 'timeout' }), 10000))),
    ]).finally(() => clearTimeout(timer));
    assert.equal(code, 0, `signal=${signal} ${child.err}`);
    const counters = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'diagnostics', 'counters.json');
    assert.equal(JSON.parse(fs.readFileSync(counters, 'utf8')).runs.at(-1).cleanExit, true);
  });
});
