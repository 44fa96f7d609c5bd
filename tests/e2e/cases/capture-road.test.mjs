// The capture road's mechanisms in the real program: a second launch hands over without opening
// a display, each capture reaches the clipboard once, and no image crosses the command channel
// as a JSON list.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';
import { keyPresser } from '../lib/xkeys.mjs';

const HOTKEY = 'ctrl+alt+f';
const LIMIT = 4096; // characters of one request, answer or event

// An X display nobody serves: a listener on its socket counts the clients that try it.
async function fakeDisplay() {
  let n = 900;
  while (fs.existsSync(`/tmp/.X11-unix/X${n}`) || fs.existsSync(`/tmp/.X${n}-lock`)) n++;
  fs.mkdirSync('/tmp/.X11-unix', { recursive: true });
  const tries = { count: 0 };
  const servers = [];
  for (const where of [`/tmp/.X11-unix/X${n}`, `\0/tmp/.X11-unix/X${n}`]) {
    const s = net.createServer((c) => {
      tries.count++;
      c.destroy();
    });
    await new Promise((resolve, reject) => s.listen(where, resolve).on('error', reject));
    servers.push(s);
  }
  return {
    display: `:${n}`,
    tries,
    close: () => Promise.all(servers.map((s) => new Promise((r) => s.close(r)))),
  };
}

const recentCount = async (driver) => (await recentIds(driver, null))?.length ?? -1;

// Whether the running instance holds its bus name (it takes it long before its page listens).
const nameOwned = (env) =>
  /boolean true/.test(
    spawnSync(
      'dbus-send',
      ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', 'string:com.vorn.screenshot.SingleInstance'],
      { env: env.env, encoding: 'utf8', timeout: 5000 },
    ).stdout || '',
  );

function mapState(env) {
  const r = spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' });
  const m = /Map State: (\w+)/.exec(r.stdout || '');
  return m ? m[1] : null;
}

test('capture road: hand-over before any display, one clipboard write, small channel traffic', { timeout: 180000 }, async (t) => {
  const tools = fs.mkdtempSync('/tmp/vorn-road-tools-');
  const log = path.join(tools, 'xclip.log');
  fs.writeFileSync(path.join(tools, 'xclip'), `#!/bin/sh\necho "$*" >> '${log}'\nexec /usr/bin/xclip "$@"\n`, { mode: 0o755 });
  const env = await new Env().start({ bus: true, extraEnv: { PATH: `${tools}:${process.env.PATH}` } });
  const fake = await fakeDisplay();
  t.after(async () => {
    await fake.close();
    await env.stop();
    fs.rmSync(tools, { recursive: true, force: true });
  });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [HOTKEY] } });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  await waitFor(async () => (await recentCount(driver)) === 0, 20000, 'sidebar');
  await waitFor(() => env.output().includes(`${HOTKEY} (fullscreen)`), 20000, 'hotkey registered');
  const presser = await keyPresser(env, ['Control_L', 'Alt_L', 'f']);

  // Sizes of every request, answer and event, and the page's clipboard writes, from here on.
  await driver.executeScript(`
    const seen = window.__roadSeen = { sizes: [], writes: [] };
    const handler = window.webkit.messageHandlers.vorn;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (text) => {
      const name = JSON.parse(text).name;
      seen.sizes.push(['request ' + name, text.length]);
      if (/clipboard/.test(name)) seen.writes.push(name);
      return post(text).then((a) => { seen.sizes.push(['answer ' + name, typeof a === 'string' ? a.length : 0]); return a; });
    };
    const fetchBefore = window.fetch.bind(window);
    window.fetch = (url, init) => {
      if (/__clipboard|write_image_to_clipboard/.test(String(url))) seen.writes.push(String(url));
      return fetchBefore(url, init);
    };
    const dispatch = window.__vorn_dispatch;
    window.__vorn_dispatch = (name, payload) => {
      seen.sizes.push(['event ' + name, JSON.stringify(payload ?? null).length]);
      return dispatch(name, payload);
    };`);
  const seen = () => driver.executeScript('return window.__roadSeen');
  // Writes only: the test's own reads of the clipboard go through the same wrapper.
  const xclipRuns = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter((l) => / -i$/.test(l)).length : 0);

  await t.test('a second launch hands over and exits 0 without connecting to a display', async () => {
    const second = env.launch(['--capture=fullscreen'], { DISPLAY: fake.display });
    const end = await second.exited;
    assert.equal(end.code, 0, second.err);
    assert.equal(fake.tries.count, 0, 'the second launch tried the display');
    await waitFor(async () => (await recentCount(driver)) === 1, 20000, 'the capture in the recent list');
  });

  await t.test('the capture reached the clipboard once, natively, as a PNG', async () => {
    await waitFor(() => xclipRuns() === 1, 10000, 'xclip run');
    await sleep(2000); // a late second copy by the page would come within this
    assert.equal(xclipRuns(), 1);
    assert.deepEqual((await seen()).writes, []);
    const png = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000 }).stdout;
    assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.equal(png.readUInt32BE(16), 1920);
  });

  await t.test('a hotkey capture with the window hidden is written once too', async () => {
    await driver.executeAsyncScript(`const done = arguments[0];
      window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'close_main_window_to_background', args: {}})).then(done, done);`);
    await waitFor(() => mapState(env) === 'IsUnMapped', 5000, 'window hidden');
    await presser.press();
    await waitFor(async () => (await recentCount(driver)) === 2, 20000, 'the hotkey capture in the recent list');
    await waitFor(() => xclipRuns() === 2, 10000, 'second xclip run');
    await sleep(2000);
    assert.equal(xclipRuns(), 2);
    assert.deepEqual((await seen()).writes, []);
  });

  await t.test('no request, answer or event of the captures carries the image', async () => {
    const { sizes } = await seen();
    assert.ok(sizes.some(([what]) => what === 'event native-screenshot-captured'), JSON.stringify(sizes));
    assert.ok(sizes.some(([what]) => what === 'answer capture_screen'), JSON.stringify(sizes));
    const big = sizes.filter(([, n]) => n > LIMIT);
    assert.deepEqual(big, []);
  });
});

test('a second launch that arrives while the page is still loading is kept and captured', { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const images = path.join(env.home, '.local/share/com.vorn.screenshot/library/images');
  const owned = () => nameOwned(env);
  env.launch([]);
  // The bus name is taken while the application is built, long before its page listens.
  await waitFor(owned, 20000, 'the running instance on the bus');
  const second = env.launch(['--capture=fullscreen']);
  assert.equal((await second.exited).code, 0, second.err);
  const pngs = () => (fs.existsSync(images) ? fs.readdirSync(images).filter((n) => n.endsWith('.png')) : []);
  await waitFor(() => pngs().length === 1, 30000, 'the capture in the library');
  assert.match(env.output(), /held event delivered event=shortcut-triggered window=main/);
  const png = fs.readFileSync(path.join(images, pngs()[0]));
  assert.equal(png.readUInt32BE(16), 1920);
});

test('a capture whose library file the program wrote is listed once, never written again, and kept over a restart', { timeout: 180000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const library = path.join(env.home, '.local/share/com.vorn.screenshot/library');
  const images = path.join(library, 'images');
  const manifest = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots;
    } catch {
      return [];
    }
  };
  const first = env.launch([]);
  await waitFor(() => nameOwned(env), 20000, 'the running instance on the bus');
  const listing = () => (fs.existsSync(images) ? fs.readdirSync(images).sort() : []);

  const stampOf = (n) => {
    const s = fs.statSync(path.join(images, n), { bigint: true });
    return `${n} ${s.ino} ${s.mtimeNs} ${s.size}`;
  };
  // Each launch's capture: the native side's file, stamped as soon as it is named (before the
  // page's first save), then the page's manifest entry for it.
  const written = [];
  // The page merges same-mode requests that come within its merge window of the last one
  // accepted, as a double press would; the second launch comes after it, as a user's would.
  const MERGE_WINDOW_MS = 600;
  let acceptedBefore = 0;
  for (let i = 1; i <= 2; i++) {
    await sleep(Math.max(0, acceptedBefore + MERGE_WINDOW_MS + 100 - Date.now()));
    const second = env.launch(['--capture=fullscreen']);
    assert.equal((await second.exited).code, 0, second.err);
    await waitFor(() => [...first.err.matchAll(/\[capture\/library\] fullscreen .* file=(\S+)/g)].length === i, 20000, `capture ${i} written`);
    // The page accepted this request before the file was named.
    acceptedBefore = Date.now();
    const file = [...first.err.matchAll(/\[capture\/library\] fullscreen .* file=(\S+)/g)][i - 1][1];
    assert.equal(path.dirname(file), images);
    written.push(stampOf(path.basename(file)));
    await waitFor(() => manifest().length === i, 30000, `capture ${i} in the manifest`);
  }
  const entries = manifest();
  const files = listing();
  // Only the two images: no temporary left, no second copy under another name.
  assert.deepEqual(files, entries.map((e) => `${e.id}.png`).sort());
  for (const e of entries) assert.equal(e.imageRelativePath, `library/images/${e.id}.png`);
  const stamp = () => files.map(stampOf).sort();
  const before = stamp();
  assert.deepEqual(before, written.sort());
  // Later saves (the shown capture's thumbnail comes after 400 ms) rewrite the manifest and a thumbnail file only.
  await waitFor(() => manifest()[0]?.thumbnailFile, 20000, 'a thumbnail named in the manifest');
  await sleep(1000);
  assert.deepEqual(stamp(), before);
  assert.deepEqual(manifest().map((e) => e.id), entries.map((e) => e.id));

  first.kill('SIGTERM');
  assert.notEqual(await Promise.race([first.exited, sleep(20000).then(() => 'hung')]), 'hung');
  const driver = await env.session();
  const ids = () => recentIds(driver);
  await waitFor(async () => (await ids()).length === 2, 20000, 'both captures after the restart');
  assert.deepEqual((await ids()).sort(), entries.map((e) => e.id).sort());
  assert.deepEqual(stamp(), before);
});
