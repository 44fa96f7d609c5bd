// The tray as a desktop panel sees it: a stand-in StatusNotifierWatcher on the private session bus
// takes the indicator's registration, and its menu is read and clicked through dbusmenu.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../lib/harness.mjs';
import { PYTHON, startWatcher } from '../lib/watcher.mjs';

// One call as a panel makes it; answers JSON.
const CLIENT = `
import json, sys, time
import dbus
op, name, path = sys.argv[1:4]
obj = dbus.SessionBus().get_object(name, path, introspect=False)
def node(n):
    ident, props, children = n
    return {'id': int(ident), 'type': str(props.get('type', 'standard')), 'label': str(props.get('label', '')),
            'enabled': bool(props.get('enabled', True)), 'visible': bool(props.get('visible', True)),
            'shortcut': 'shortcut' in props, 'children': [node(c) for c in children]}
if op == 'props':
    props = obj.GetAll('org.kde.StatusNotifierItem', dbus_interface=dbus.PROPERTIES_IFACE)
    print(json.dumps({str(k): str(v) for k, v in props.items()}))
elif op == 'layout':
    rev, layout = obj.GetLayout(0, -1, dbus.Array([], signature='s'), dbus_interface='com.canonical.dbusmenu')
    print(json.dumps(node(layout)))
elif op == 'activate':
    obj.Activate(dbus.Int32(0), dbus.Int32(0), dbus_interface='org.kde.StatusNotifierItem')
    print(json.dumps(True))
elif op == 'click':
    obj.Event(int(sys.argv[4]), 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time())),
              dbus_interface='com.canonical.dbusmenu')
    print(json.dumps(True))
`;

function panel(env, ...args) {
  const r = spawnSync(PYTHON, ['-c', CLIENT, ...args], { env: env.env, encoding: 'utf8', timeout: 10000 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// "IsViewable", "IsUnMapped", or null while no window of that name exists.
function mapState(env) {
  const r = spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' });
  const m = /Map State: (\w+)/.exec(r.stdout || '');
  return m ? m[1] : null;
}

function within(p, ms) {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r({ code: 'timeout' }), ms)));
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

const library = (env) => {
  try {
    const manifest = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    return JSON.parse(fs.readFileSync(manifest, 'utf8')).screenshots ?? [];
  } catch {
    return [];
  }
};
const screenshots = (env) => library(env).length;

test('tray menu over D-Bus', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });

  const watcher = await startWatcher(env);

  const app = env.launch([]);
  const line = await waitFor(() => watcher.said.split('\n').find((l) => l.includes('"registered"')), 15000, 'item registration');
  const item = JSON.parse(line).registered;
  await waitFor(() => mapState(env) === 'IsViewable', 15000, 'main window shown');

  let menuPath;
  let entries;
  await t.test('the item registers with its title and an icon file in a private folder', () => {
    const props = panel(env, 'props', item.name, item.path);
    assert.equal(props.Status, 'Active');
    assert.equal(props.Title, 'Vorn Screenshot');
    const icon = path.join(props.IconThemePath, `${props.IconName}.png`);
    assert.equal(fs.statSync(props.IconThemePath).mode & 0o777, 0o700);
    const png = fs.readFileSync(icon);
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [32, 32]);
    menuPath = props.Menu;
    assert.match(menuPath, /^\//);
  });

  await t.test('GetLayout lists the entries in order, all enabled, with no accelerators', () => {
    const root = panel(env, 'layout', item.name, menuPath);
    entries = root.children;
    assert.deepEqual(
      entries.map((e) => (e.type === 'separator' ? '---' : e.label)),
      ['Show', 'Quick Capture', 'New Screenshot (Open)', 'Check for Updates\u2026', '---', 'Quit'],
    );
    for (const e of entries) {
      assert.deepEqual([e.enabled, e.visible, e.shortcut, e.children.length], [true, true, false, 0], e.label);
    }
  });
  const id = (label) => entries.find((e) => e.label === label).id;

  await t.test('"Show" maps the main window hidden by its close button', async () => {
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => mapState(env) === 'IsUnMapped', 10000, 'window hidden');
    await sleep(300);
    assert.equal(mapState(env), 'IsUnMapped');
    panel(env, 'click', item.name, menuPath, String(id('Show')));
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown from the tray');
  });

  await t.test('"Show" brings a minimised and hidden window back restored and focused', async () => {
    const win = spawnSync('xdotool', ['search', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8' }).stdout.trim().split('\n')[0];
    spawnSync('xdotool', ['windowminimize', '--sync', win], { env: env.env });
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    // A minimised window is unmapped already; only the withdrawal (WM_STATE gone or Withdrawn)
    // says the close reached the program, else its hide could land after the Show below.
    const withdrawn = () =>
      !/window state: (Iconic|Normal)/.test(spawnSync('xprop', ['-id', win, 'WM_STATE'], { env: env.env, encoding: 'utf8' }).stdout || '');
    await waitFor(() => mapState(env) === 'IsUnMapped' && withdrawn(), 10000, 'window hidden');
    panel(env, 'click', item.name, menuPath, String(id('Show')));
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown from the tray');
    const state = spawnSync('xprop', ['-id', win, '_NET_WM_STATE'], { env: env.env, encoding: 'utf8' }).stdout;
    assert.doesNotMatch(state, /_NET_WM_STATE_HIDDEN/);
    await waitFor(
      () => spawnSync('xdotool', ['getactivewindow'], { env: env.env, encoding: 'utf8' }).stdout.trim() === win,
      5000,
      'main window focused',
    );
  });

  await t.test('a left click on the icon (the panel calls Activate) shows the hidden window', async () => {
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => mapState(env) === 'IsUnMapped', 10000, 'window hidden');
    panel(env, 'activate', item.name, item.path);
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown by the left click');
  });

  await t.test('"New Screenshot (Open)" only brings the window back; nothing is captured', async () => {
    spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
    await waitFor(() => mapState(env) === 'IsUnMapped', 10000, 'window hidden');
    const before = screenshots(env);
    panel(env, 'click', item.name, menuPath, String(id('New Screenshot (Open)')));
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown from the tray');
    await sleep(1000);
    assert.equal(screenshots(env), before);
    assert.equal(mapState(env), 'IsViewable');
  });

  await t.test('"Quick Capture" refreshes the hotkeys, copies the primary monitor and hands it to the page', async () => {
    const before = screenshots(env);
    panel(env, 'click', item.name, menuPath, String(id('Quick Capture')));
    await waitFor(() => screenshots(env) === before + 1, 15000, 'library entry from the quick capture');
    const entry = library(env)[0];
    assert.deepEqual([entry.width, entry.height], [1920, 1080]);
    assert.match(app.out, /\[shortcuts\/tray\] refreshed bindings before quick capture: Active global shortcuts: /);
    assert.match(app.out, /capture_screen: mode=monitor, copy_to_cb=\S*true\S*, restore=\S*false\S*\n/);
    const targets = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'TARGETS', '-o'], {
      env: env.env,
      encoding: 'utf8',
      timeout: 5000,
    }).stdout;
    assert.match(targets, /image\/png/);
    await waitFor(() => mapState(env) === 'IsViewable', 10000, 'window shown by the page');
  });

  await t.test('"Quit" ends the process with code 0 and the run is recorded as a clean exit', async () => {
    panel(env, 'click', item.name, menuPath, String(id('Quit')));
    const { code, signal } = await within(app.exited, 15000);
    assert.equal(code, 0, `signal=${signal} ${app.err}`);
    const counters = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'diagnostics', 'counters.json');
    const doc = JSON.parse(fs.readFileSync(counters, 'utf8'));
    assert.equal(doc.runs.length, 1);
    assert.equal(doc.runs[0].cleanExit, true);
  });
});
