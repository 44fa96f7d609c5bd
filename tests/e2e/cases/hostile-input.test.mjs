// Hostile input from the page and the system: scope roots a disabled user folder turns into HOME,
// parked capture bodies fetched by the wrong window, heavy bodies and images, a web process that dies.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { bitPng } from '../lib/png.mjs';
import { comm, tree } from '../../../bench/proctree.mjs';

// The program is the driver's child.
function programPid(env) {
  const drv = env.driverProc.pid;
  return tree(drv).find((p) => {
    try {
      return p !== drv && fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('vorn-screenshot');
    } catch {
      return false;
    }
  });
}
const webProcesses = (pid) => tree(pid).filter((p) => /^WebKitWebProces/.test(comm(p)));

const openPage = async (env, args = []) => {
  const driver = await env.session(args);
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  return driver;
};

test('a Downloads folder that xdg-user-dirs set to HOME grants nothing of HOME', { timeout: 120000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const home = env.home;
  // What xdg-user-dirs writes for a folder the user switched off.
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/"\nXDG_PICTURES_DIR="$HOME/Pictures"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n');
  fs.rmSync(path.join(home, 'Downloads'), { recursive: true });
  fs.mkdirSync(path.join(home, '.ssh'));
  fs.writeFileSync(path.join(home, '.ssh', 'id_rsa'), 'PRIVATE KEY');
  fs.writeFileSync(path.join(home, '.bashrc'), 'rc');
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');

  const refused = [
    ['read_file', { path: `${home}/.ssh/id_rsa` }],
    ['read_file', { path: '.ssh/id_rsa', baseDir: 'Download' }],
    ['write_file', { path: `${home}/.bashrc`, data: [1, 2, 3] }],
    ['read_dir', { path: home }],
    ['read_dir', { path: '/' }],
  ];
  for (const [op, args] of refused) {
    const r = await invoke(driver, `plugin:fs|${op}`, args);
    assert.equal(r.ok, false, `${op} ${JSON.stringify(args)} answered ${JSON.stringify(r).slice(0, 200)}`);
    // Relative to the Downloads folder the names lie inside HOME/Downloads, where nothing is.
    assert.match(r.error, args.baseDir ? /Downloads\/\.ssh\/id_rsa: No such file/ : /not allowed/);
  }
  const viaScheme = await driver.executeAsyncScript(
    `const [file, done] = arguments;
     fetch('vorn://localhost/__fs/read_file?path=' + encodeURIComponent(file)).then((r) => done(r.status), (e) => done(String(e)));`,
    `${home}/.ssh/id_rsa`,
  );
  assert.equal(viaScheme, 403);
  assert.equal(fs.readFileSync(path.join(home, '.bashrc'), 'utf8'), 'rc');

  // The folder falls back to HOME/Downloads, made when the page first writes there.
  const dir = await invoke(driver, 'plugin:path|resolve_directory', { directory: 'Download' });
  assert.deepEqual(dir, { ok: true, value: path.join(home, 'Downloads') });
  const w = await invoke(driver, 'plugin:fs|write_file', { path: 'shot.png', baseDir: 'Download', data: [1, 2, 3] });
  assert.equal(w.ok, true, JSON.stringify(w));
  assert.deepEqual([...fs.readFileSync(path.join(home, 'Downloads', 'shot.png'))], [1, 2, 3]);
  assert.equal((await invoke(driver, 'plugin:fs|write_file', { path: '.bashrc', baseDir: 'Download', data: [1] })).ok, true);
  assert.equal(fs.readFileSync(path.join(home, '.bashrc'), 'utf8'), 'rc');
  assert.ok(fs.existsSync(path.join(home, 'Downloads', '.bashrc')));
});

test('a web process that ends is replaced, and no capture made meanwhile is lost', { timeout: 180000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  const autoDir = path.join(env.home, 'Pictures', 'auto');
  fs.mkdirSync(autoDir, { recursive: true });
  env.writeSettings({ autoSave: true, savePath: autoDir, imageFormat: 'png', imageQuality: 100, launchAtStartup: false });
  await openPage(env);
  const pid = programPid(env);
  assert.ok(pid, 'program found');
  const saved = () => fs.readdirSync(autoDir).filter((n) => n.endsWith('.png'));
  const ended = () => (env.output().match(/\[shell\] web process ended window=main/g) || []).length;

  for (const round of [1, 2]) {
    const [web] = await waitFor(() => webProcesses(pid).length && webProcesses(pid), 15000, 'web process');
    process.kill(web, 'SIGKILL');
    // Asked while the page is gone or still loading again: held until the new page listens.
    const second = env.launch(['--capture=fullscreen']);
    assert.equal((await second.exited).code, 0);
    await waitFor(() => ended() >= round, 15000, `log line of the ended web process (round ${round}), output: ${env.output().slice(-600)}`);
    await waitFor(() => saved().length >= round && saved(), 30000, `capture ${round} auto-saved; saved ${JSON.stringify(saved())}`);
    assert.ok(webProcesses(pid).every((p) => p !== web), 'a new web process serves the page');
  }
  assert.equal(spawnSync('kill', ['-0', String(pid)]).status, 0, 'the program is still up');
});

test("a parked capture body is handed only to the window it was answered to", { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const driver = await openPage(env);
  const main = await driver.getWindowHandle();
  const fetchStatus = (url) =>
    driver.executeAsyncScript(
      `const [url, done] = arguments; fetch(url).then(async (r) => done([r.status, (await r.arrayBuffer()).byteLength]), (e) => done(String(e)));`,
      url,
    );
  const shot = await invoke(driver, 'capture_monitor', { monitorId: 0 });
  assert.equal(shot.ok, true, JSON.stringify(shot));
  const parked = await driver.executeAsyncScript(
    `const done = arguments[0];
     fetch('vorn://localhost/__capture/park', {method: 'POST', body: new Uint8Array([137, 80, 78, 71])}).then((r) => r.text()).then(done, (e) => done(String(e)));`,
  );
  assert.match(parked, /^vorn:\/\/localhost\/__capture\/\d+$/);

  // Another page of the program: the selector's overlay.
  assert.equal((await invoke(driver, 'start_region_selection', {})).ok, true);
  const overlay = await waitFor(async () => (await driver.getAllWindowHandles()).find((h) => h !== main), 15000, 'overlay browsing context');
  await driver.switchTo().window(overlay);
  try {
    assert.equal(await driver.executeScript('return window.__VORN_LABEL__'), 'overlay');
    const stolen = await fetchStatus(shot.value.bytesUrl);
    assert.notEqual(stolen[0], 200, `the overlay got the main window's capture: ${JSON.stringify(stolen)}`);
    const saved = await invoke(driver, 'auto_save_image', { bytesUrl: parked, dir: path.join(env.home, 'Pictures') });
    assert.equal(saved.ok, false, JSON.stringify(saved));
  } finally {
    await invoke(driver, 'close_overlay_windows', {}).catch(() => null);
    await driver.switchTo().window(main);
  }
  const mine = await fetchStatus(shot.value.bytesUrl);
  assert.equal(mine[0], 200);
  assert.ok(mine[1] > 100, `a PNG of ${mine[1]} bytes`);
  assert.deepEqual(await fetchStatus(shot.value.bytesUrl).then((r) => r[0]), 410, 'fetched once');
});

test('heavy input from the page is refused past its caps and never holds up the main loop', { timeout: 180000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await openPage(env);
  const huge = bitPng(16384, 16384);
  const post = (route, bytes) =>
    driver.executeAsyncScript(
      `const [route, b64, done] = arguments;
       const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
       fetch('vorn://localhost' + route, {method: 'POST', body: bytes}).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`,
      route,
      bytes.toString('base64'),
    );

  await t.test('an image that decodes to 16384 x 16384 is refused by every route that decodes', async () => {
    for (const route of ['/__image/from_bytes', '/__clipboard/write_image', '/__capture/write_image_to_clipboard']) {
      const [status, text] = await post(route, huge);
      assert.notEqual(status, 200, `${route} took it: ${text}`);
      assert.match(text, /exceed the limit of 200000000 pixels/, route);
    }
    const listed = await invoke(driver, 'plugin:image|from_bytes', { bytes: [...huge] });
    assert.equal(listed.ok, false);
    assert.match(listed.error, /exceed the limit of 200000000 pixels/);
    const region = await invoke(driver, 'capture_region', { x: 0, y: 0, width: 16384, height: 16384 });
    assert.equal(region.ok, false, 'capture_region of 16384 x 16384 answered');
    assert.match(region.error, /^Invalid region size: 16384x16384 is more than 200000000 pixels$/);
  });

  await t.test('the page may hold a bounded number of image handles', async () => {
    const small = bitPng(8, 8);
    const rids = [];
    let refused = null;
    for (let i = 0; i < 300 && !refused; i++) {
      const [status, text] = await post('/__image/from_bytes', small);
      if (status === 200) rids.push(Number(text));
      else refused = text;
    }
    assert.ok(refused, 'no bound on open handles');
    assert.match(refused, /too many open handles \(256\): close some first/);
    assert.ok(rids.length <= 256);
    assert.equal((await invoke(driver, 'plugin:resources|close', { rid: rids[0] })).ok, true);
    const [status, last] = await post('/__image/from_bytes', small);
    assert.equal(status, 200, 'a closed handle makes room');
    for (const rid of [...rids.slice(1), Number(last)]) await invoke(driver, 'plugin:resources|close', { rid });
  });

  await t.test('a file too large to read is refused before it is read, through the channel and the scheme', async () => {
    const big = path.join(env.home, 'Pictures', 'big.bin');
    fs.writeFileSync(big, '');
    fs.truncateSync(big, 300 * 1024 * 1024);
    const listed = await invoke(driver, 'plugin:fs|read_file', { path: big });
    assert.equal(listed.ok, false);
    assert.match(listed.error, /larger than 16 MiB \(read large files through the scheme route\)/);
    const raw = await driver.executeAsyncScript(
      `const [file, done] = arguments;
       fetch('vorn://localhost/__fs/read_file?path=' + encodeURIComponent(file)).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`,
      big,
    );
    assert.equal(raw[0], 413);
    assert.match(raw[1], /larger than 256 MiB$/);
  });

  await t.test('a command asked while a large image decodes is answered before the decode ends', async () => {
    const order = await driver.executeAsyncScript(
      `const [b64, done] = arguments; const seen = [];
       const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
       const decoded = fetch('vorn://localhost/__image/from_bytes', {method: 'POST', body: bytes})
         .then((r) => r.text()).then((rid) => { seen.push('image'); return Number(rid); });
       const asked = new Promise((r) => setTimeout(r, 50)).then(() =>
         window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_app_info', args: {}}))).then(() => seen.push('command'));
       Promise.all([decoded, asked]).then(([rid]) => done({seen, rid}), (e) => done(String(e)));`,
      bitPng(8192, 8192).toString('base64'),
    );
    assert.deepEqual(order.seen, ['command', 'image']);
    assert.equal((await invoke(driver, 'plugin:resources|close', { rid: order.rid })).ok, true);
  });
});
