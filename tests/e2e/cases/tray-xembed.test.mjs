// The tray on a desktop whose panel is an XEmbed system tray (trayer here; the XFCE, LXDE and
// MATE panels work the same way): no StatusNotifier watcher on the bus, the icon embedded in the
// tray window, clicked with the real pointer.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Env, waitFor } from '../lib/harness.mjs';
import { mainWindow, xrun } from '../lib/mainwindow.mjs';

// "IsViewable" or "IsUnMapped".
const mapState = (env, id) => /Map State: (\w+)/.exec(xrun(env, 'xwininfo', '-id', id))?.[1] ?? null;
// ICCCM WM_STATE of the window ("Normal", "Iconic", …), or null (none: withdrawn).
const wmState = (env, id) => /window state: (\w+)/.exec(xrun(env, 'xprop', '-id', id, 'WM_STATE'))?.[1] ?? null;

// Centre, in root coordinates, of the icon the program embedded in trayer's panel, or null.
function trayIcon(env) {
  const lines = xrun(env, 'xwininfo', '-root', '-tree').split('\n');
  const panel = lines.findIndex((l) => /"panel": \("panel" "trayer"\)/.test(l));
  if (panel < 0) return null;
  const depth = (l) => l.search(/\S/);
  for (let i = panel + 1; i < lines.length && depth(lines[i]) > depth(lines[panel]); i++) {
    const m = /"Vorn Screenshot": \("com\.vorn\.screenshot".*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/.exec(lines[i]);
    if (m && +m[1] > 1) return { x: +m[3] + Math.floor(+m[1] / 2), y: +m[4] + Math.floor(+m[2] / 2) };
  }
  return null;
}

// Mapped popup menus of the program (the tray menu is the only one it has).
function openMenus(env) {
  return xrun(env, 'xdotool', 'search', '--onlyvisible', '--classname', 'vorn-screenshot')
    .trim()
    .split('\n')
    .filter((id) => id && /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(xrun(env, 'xprop', '-id', id, '_NET_WM_WINDOW_TYPE')));
}

test('tray on an XEmbed system tray', { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1280, height: 800 });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const trayer = spawn('trayer', ['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '24', '--SetDockType', 'true'], {
    env: env.env,
    stdio: 'ignore',
  });
  env.procs.push(trayer);
  await waitFor(() => xrun(env, 'xwininfo', '-root', '-tree').includes('"panel": ("panel" "trayer")'), 10000, 'trayer panel');

  const app = env.launch([]);
  const main = await waitFor(() => {
    const id = mainWindow(env);
    return id && mapState(env, id) === 'IsViewable' ? id : null;
  }, 20000, 'main window shown');
  const icon = await waitFor(() => trayIcon(env), 15000, 'icon embedded in the tray');

  await t.test('the close button hides the window to the tray: the tray counts as a host', async () => {
    xrun(env, 'wmctrl', '-c', 'Vorn Screenshot');
    await waitFor(() => mapState(env, main) === 'IsUnMapped', 10000, 'window hidden');
    await waitFor(() => wmState(env, main) !== 'Iconic' || app.err.includes('[dock] no tray host'), 5000, 'close handled');
    assert.doesNotMatch(app.err, /\[dock\] no tray host/);
    assert.notEqual(wmState(env, main), 'Iconic');
  });

  await t.test('a left click on the icon shows the window and opens no menu', async () => {
    xrun(env, 'xdotool', 'mousemove', String(icon.x), String(icon.y), 'click', '1');
    await waitFor(() => mapState(env, main) === 'IsViewable' || openMenus(env).length > 0, 10000, 'answer to the click');
    assert.deepEqual(openMenus(env), []);
    await waitFor(() => mapState(env, main) === 'IsViewable', 10000, 'window shown by the left click');
  });

  await t.test('a right click opens the menu; its "Show" brings back the hidden window', async () => {
    xrun(env, 'wmctrl', '-c', 'Vorn Screenshot');
    await waitFor(() => mapState(env, main) === 'IsUnMapped', 10000, 'window hidden');
    xrun(env, 'xdotool', 'mousemove', String(icon.x), String(icon.y), 'click', '3');
    const [menu] = await waitFor(() => openMenus(env).length && openMenus(env), 10000, 'tray menu');
    // "Show" is the menu's first entry.
    const geo = /X=(\d+)\nY=(\d+)\nWIDTH=(\d+)/.exec(xrun(env, 'xdotool', 'getwindowgeometry', '--shell', menu));
    xrun(env, 'xdotool', 'mousemove', String(+geo[1] + Math.floor(+geo[3] / 2)), String(+geo[2] + 14), 'click', '1');
    await waitFor(() => mapState(env, main) === 'IsViewable', 10000, 'window shown from the menu');
  });
});
