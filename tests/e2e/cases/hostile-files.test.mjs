// Hostile input that nests or sits on disk: commands nested tens of thousands deep, settings files
// that are no small regular file, library folders with FIFOs, huge sparse thumbnails and links
// into the user's pictures. The program stays up, its page comes, and no user file is touched.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC', 'base64');
const DEEP_ERROR = 'invalid request: nesting deeper than 128 levels';

const openPage = async (env, limitMs = 20000) => {
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', limitMs, 'page title');
  return driver;
};
const mkfifo = (file) => assert.equal(spawnSync('mkfifo', [file]).status, 0, `mkfifo ${file}`);

// Posts a request text built in the page (a value this deep cannot go through JSON.stringify).
const postDeep = (driver, name, key, depth, extra = {}) =>
  driver.executeAsyncScript(
    `const [name, key, depth, extra, done] = arguments;
     const head = JSON.stringify({name, args: extra}).slice(0, -2);
     const text = head + (head.endsWith('{') ? '' : ',') + JSON.stringify(key) + ':' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
     window.webkit.messageHandlers.vorn.postMessage(text)
       .then((v) => done({ok: true, value: v}), (e) => done({ok: false, error: String(e && e.message !== undefined ? e.message : e)}));`,
    name,
    key,
    depth,
    extra,
  );

test('commands nested 70,000 deep are refused and the program stays up; a deep save writes nothing', { timeout: 180000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await openPage(env);
  const settings = path.join(env.home, '.config', 'Vorn Screenshot', 'settings.json');
  const cases = [
    ['plugin:event|emit', 'payload', { event: 'vorn-deep' }],
    ['plugin:event|emit_to', 'payload', { event: 'vorn-deep', target: 'main' }],
    ['save_settings', 'settings', {}],
    ['record_diagnostic_event', 'event', {}],
  ];
  for (const depth of [70000, 5000]) {
    for (const [name, key, extra] of cases) {
      const r = await postDeep(driver, name, key, depth, extra);
      assert.deepEqual(r, { ok: false, error: DEEP_ERROR }, `${name} at ${depth}`);
    }
  }
  assert.equal((await invoke(driver, 'get_app_info')).ok, true, 'the program answers after them');
  assert.equal(fs.existsSync(settings), false, 'no settings file was written');
  // No panic was counted either: the refusals are answers, not failures.
  assert.doesNotMatch(env.output(), /native_panic|panicked/);
});

test('a settings file that is not a small regular file neither holds nor crashes the start, and a save replaces it', { timeout: 300000 }, async (t) => {
  const cases = [
    ['nested 100,000 deep', (f) => fs.writeFileSync(f, '['.repeat(100000) + ']'.repeat(100000)), /^Failed to parse settings: nesting deeper than 128 levels/],
    ['a FIFO', (f) => mkfifo(f), /^Failed to read settings: not a regular file$/],
    ['a link to /dev/zero', (f) => fs.symlinkSync('/dev/zero', f), /^Failed to read settings: not a regular file$/],
    ['1 GiB of JSON', (f) => {
      fs.writeFileSync(f, '[');
      fs.truncateSync(f, 1024 * 1024 * 1024);
    }, /^Failed to read settings: larger than 1024 KiB$/],
  ];
  for (const [what, make, error] of cases) {
    await t.test(what, async (t) => {
      const env = await new Env().start();
      t.after(() => env.stop());
      const file = env.writeSettings({});
      fs.rmSync(file);
      make(file);
      const driver = await openPage(env);
      const got = await invoke(driver, 'get_settings');
      assert.equal(got.ok, false, JSON.stringify(got).slice(0, 200));
      assert.match(got.error, error);
      // The page took its defaults and works: the save puts a regular file in the odd one's place.
      const saved = await invoke(driver, 'save_settings', { settings: { launchAtStartup: false, minimizeToTray: false } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      assert.ok(fs.lstatSync(file).isFile(), 'a regular file now');
      assert.deepEqual(await invoke(driver, 'get_settings'), { ok: true, value: { launchAtStartup: false, minimizeToTray: false } });
    });
  }
});

function library(env) {
  const lib = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  fs.mkdirSync(path.join(lib, 'images'), { recursive: true });
  return lib;
}
const entry = (id, i, extra = {}) => ({
  id, name: `Shot ${id}`, timestamp: 1_700_000_000_000 - i * 1000, width: 1, height: 1, annotations: [],
  imageRelativePath: `library/images/${id}.png`, ...extra,
});
// How long a file read through the page's scheme takes to be answered, with its status.
const schemeRead = (driver, file) =>
  driver.executeAsyncScript(
    `const [file, done] = arguments; const t0 = performance.now();
     fetch('vorn://localhost/__fs/read_file?path=' + encodeURIComponent(file))
       .then((r) => done({status: r.status, ms: performance.now() - t0}), (e) => done({status: 0, ms: performance.now() - t0, error: String(e)}));`,
    file,
  );

test('FIFOs and huge sparse thumbnails in the library hold up no read, and a capture still reaches the manifest', { timeout: 240000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false });
  const lib = library(env);
  const thumbs = path.join(lib, 'thumbnails');
  fs.mkdirSync(thumbs);
  const ids = ['fifo', 'big0', 'big1', 'big2'];
  for (const id of ids) fs.writeFileSync(path.join(lib, 'images', `${id}.png`), PNG);
  mkfifo(path.join(thumbs, 'fifo.a.png'));
  for (const id of ids.slice(1)) {
    const f = path.join(thumbs, `${id}.a.png`);
    fs.writeFileSync(f, PNG);
    fs.truncateSync(f, 255 * 1024 * 1024);
  }
  fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify({ version: 1, screenshots: ids.map((id, i) => entry(id, i, { thumbnailFile: `${id}.a.png` })) }));
  const driver = await openPage(env);
  await waitFor(async () => (await recentIds(driver)).length === 4, 20000, 'the four cards');
  // Each card's picture was refused: a FIFO is no regular file, the others are past the cap.
  for (const [file, status] of [[path.join(thumbs, 'fifo.a.png'), 400], [path.join(lib, 'images', 'big0.png'), 200]]) {
    const r = await schemeRead(driver, file);
    assert.equal(r.status, status, `${file}: ${JSON.stringify(r)}`);
    assert.ok(r.ms < 5000, `answered after ${Math.round(r.ms)} ms`);
  }
  const capped = await driver.executeAsyncScript(
    `const [file, done] = arguments;
     fetch('vorn://localhost/__fs/read_file?maxBytes=4194304&path=' + encodeURIComponent(file)).then(async (r) => done([r.status, await r.text()]), (e) => done([0, String(e)]));`,
    path.join(thumbs, 'big1.a.png'),
  );
  assert.deepEqual(capped, [413, `Failed to read file ${path.join(thumbs, 'big1.a.png')}: larger than 4 MiB`]);

  // manifest.json as a FIFO: the next start is not held, and a capture is listed in a new manifest.
  await env.stop();
  const env2 = await new Env().start({ bus: true });
  t.after(() => env2.stop());
  env2.writeSettings({ launchAtStartup: false });
  const lib2 = library(env2);
  fs.writeFileSync(path.join(lib2, 'images', 'old.png'), PNG);
  fs.utimesSync(path.join(lib2, 'images', 'old.png'), new Date(1_600_000_000_000), new Date(1_600_000_000_000));
  mkfifo(path.join(lib2, 'manifest.json'));
  const driver2 = await openPage(env2);
  await waitFor(async () => (await recentIds(driver2)).includes('old'), 20000, 'the image taken in as recovered');
  const second = env2.launch(['--capture=fullscreen']);
  assert.equal((await second.exited).code, 0);
  const listed = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(lib2, 'manifest.json'), 'utf8')).screenshots.map((e) => e.id);
    } catch {
      return [];
    }
  };
  const ids2 = await waitFor(() => listed().length >= 2 && listed(), 60000, 'the capture in a new manifest');
  assert.ok(ids2.includes('old'));
  assert.ok(fs.lstatSync(path.join(lib2, 'manifest.json')).isFile());
});

test('library folders that are links into the pictures neither adopt nor delete the user’s files', { timeout: 180000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const pictures = path.join(env.home, 'Pictures');
  fs.mkdirSync(pictures, { recursive: true });
  fs.writeFileSync(path.join(pictures, 'family.png'), PNG);
  fs.writeFileSync(path.join(pictures, 'holiday.abc.png'), PNG);
  fs.utimesSync(path.join(pictures, 'family.png'), new Date(1_600_000_000_000), new Date(1_600_000_000_000));
  const lib = library(env);
  fs.rmSync(path.join(lib, 'images'), { recursive: true });
  fs.symlinkSync(pictures, path.join(lib, 'images'));
  fs.symlinkSync(pictures, path.join(lib, 'thumbnails'));
  const manifest = { version: 1, screenshots: [entry('holiday', 0, { thumbnailFile: 'holiday.abc.png' })] };
  fs.writeFileSync(path.join(lib, 'manifest.json'), JSON.stringify(manifest));
  const driver = await openPage(env);
  // The links are gone, the manifest that named files behind them is kept aside, nothing adopted.
  const corrupt = () => fs.readdirSync(lib).filter((n) => /^manifest\.corrupt-\d+\.json$/.test(n));
  const aside = await waitFor(() => corrupt().length > 0 && corrupt(), 20000, `the manifest set aside; the folder holds ${fs.readdirSync(lib)}`);
  assert.equal(aside.length, 1);
  assert.ok(!fs.lstatSync(path.join(lib, 'images')).isSymbolicLink() && fs.lstatSync(path.join(lib, 'images')).isDirectory(), 'a folder of its own');
  assert.equal(fs.existsSync(path.join(lib, 'thumbnails')) && fs.lstatSync(path.join(lib, 'thumbnails')).isSymbolicLink(), false);
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(lib, aside[0]), 'utf8')), manifest);
  assert.deepEqual(await recentIds(driver), []);

  // A link made while the program runs: the shell refuses every path through it.
  fs.symlinkSync(pictures, path.join(lib, 'thumbnails'));
  for (const [op, args] of [
    ['remove', { path: 'library/thumbnails/holiday.abc.png', baseDir: 'AppLocalData' }],
    ['read_dir', { path: 'library/thumbnails', baseDir: 'AppLocalData' }],
    ['write_file', { path: 'library/thumbnails/new.png', baseDir: 'AppLocalData', data: [1, 2, 3] }],
  ]) {
    const r = await invoke(driver, `plugin:fs|${op}`, args);
    assert.equal(r.ok, false, `${op} answered ${JSON.stringify(r).slice(0, 200)}`);
    assert.match(r.error, /leads through a symbolic link in the application's data folder/);
  }
  assert.deepEqual(fs.readdirSync(pictures).sort(), ['family.png', 'holiday.abc.png']);
});
