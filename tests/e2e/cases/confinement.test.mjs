// The page stays inside its scopes: paths with NUL bytes, auto-save folders, revealed items and
// restarts, tried from the real page against a temporary HOME full of sentinel files.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, waitFor } from '../lib/harness.mjs';
import { sessionWithStubOpener } from '../lib/opener.mjs';

const PNG = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

// Files the page must never touch, and the folders in which nothing may appear or vanish.
function plantSentinels(home) {
  const files = {
    'notes.txt': 'notes',
    'Documents/keep.png': 'keep',
    'Documents/deep/report.txt': 'report',
    '.ssh/id_rsa': 'PRIVATE KEY',
    'Pictures/holiday.png': 'holiday',
    'Desktop/todo.txt': 'todo',
    'PicturesX/.keep': '',
  };
  for (const [rel, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), body);
  }
  const listing = (dir) => fs.readdirSync(path.join(home, dir)).sort();
  const dirs = ['.', 'Documents', 'Documents/deep', '.ssh', 'Desktop', 'PicturesX'];
  const before = Object.fromEntries(dirs.map((d) => [d, listing(d)]));
  return () => {
    for (const [rel, body] of Object.entries(files)) assert.equal(fs.readFileSync(path.join(home, rel), 'utf8'), body, rel);
    for (const d of dirs) assert.deepEqual(listing(d), before[d], d);
  };
}

// The program is the driver's child.
function programPid(env) {
  const drv = env.driverProc.pid;
  for (const task of fs.readdirSync(`/proc/${drv}/task`)) {
    for (const k of fs.readFileSync(`/proc/${drv}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean))
      if (fs.readFileSync(`/proc/${k}/cmdline`, 'utf8').includes('vorn-screenshot')) return Number(k);
  }
  return null;
}

async function schemeStatus(driver, op, file) {
  return driver.executeAsyncScript(
    `const [op, file, done] = arguments;
     fetch('vorn://localhost/__fs/' + op + '?path=' + encodeURIComponent(file)).then((r) => done(r.status), (e) => done(String(e)));`,
    op,
    file,
  );
}

test('the page stays inside its scopes', { timeout: 120000 }, async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const home = env.home;
  const intact = plantSentinels(home);
  const { driver, opened } = await sessionWithStubOpener(env);

  await t.test('a NUL byte in a path is refused before anything is touched', async () => {
    const nul = '\u0000';
    const cases = [
      ['remove', { path: `${home}/Pictures/..${nul}`, recursive: true }],
      ['remove', { path: `..${nul}`, baseDir: 'Picture', recursive: true }],
      ['read_dir', { path: `${home}/Pictures/..${nul}` }],
      ['stat', { path: `${home}/Pictures/..${nul}/.ssh/id_rsa` }],
      ['stat', { path: `${home}/.ssh/id_rsa${nul}/../../Pictures/x` }],
      ['exists', { path: `${home}/Downloads/..${nul}` }],
      ['read_file', { path: `${home}/Pictures/..${nul}/.ssh/id_rsa` }],
      ['mkdir', { path: `${home}/Pictures/..${nul}/made`, recursive: true }],
      ['open', { path: `${home}/Pictures/..${nul}/notes.txt`, options: { write: true, truncate: true } }],
      ['write_file', { path: `${home}/Pictures/..${nul}/notes.txt`, data: [1, 2, 3] }],
      ['stat', { path: `${home}/Pictures/holiday.png`, baseDir: `Home${nul}` }],
    ];
    for (const [op, args] of cases) {
      const r = await invoke(driver, `plugin:fs|${op}`, args);
      assert.equal(r.ok, false, `${op} ${JSON.stringify(args)}`);
      assert.match(r.error, /^invalid args `(path|baseDir)` for command `plugin:fs\|/, op);
    }
    // The same through the scheme's raw route and the program's own commands.
    assert.notEqual(await schemeStatus(driver, 'read_file', `${home}/Pictures/..${nul}/.ssh/id_rsa`), 200);
    const reveal = await invoke(driver, 'plugin:opener|reveal_item_in_dir', { path: `${home}/Pictures/..${nul}` });
    assert.match(reveal.error, /^invalid args `path`/);
    const url = await invoke(driver, 'plugin:opener|open_url', { url: `https://example.com/${nul}` });
    assert.match(url.error, /^invalid args `url`/);
    const save = await invoke(driver, 'auto_save_image', { sourcePath: null, bytes: PNG, dir: `${home}/Pictures/..${nul}`, fileStem: 'x', format: 'png', quality: 90 });
    assert.match(save.error, /^invalid args `dir`/);
    // Nested texts too.
    const nested = await invoke(driver, 'plugin:opener|reveal_item_in_dir', { paths: [`${home}/Pictures`, `${home}${nul}`] });
    assert.match(nested.error, /^invalid args `paths`/);
    intact();
    // The real path still works.
    assert.deepEqual(await invoke(driver, 'plugin:fs|exists', { path: `${home}/Pictures/holiday.png` }), { ok: true, value: true });
  });

  await t.test('settings keep any save folder; auto-save writes new files only into the folder of the settings, never the root or the program\'s own', async () => {
    const auto = path.join(home, 'Pictures', 'Auto');
    const own = [path.join(home, '.config', 'Vorn Screenshot'), path.join(home, '.config', 'autostart'),
      path.join(home, '.local', 'share', 'com.vorn.screenshot', 'library', 'images')];
    for (const d of own) fs.mkdirSync(d, { recursive: true });
    const save = (dir, fileStem = 'keep') => invoke(driver, 'auto_save_image', { sourcePath: null, bytes: PNG, dir, fileStem, format: 'png', quality: 90 });
    const settings = (savePath) => invoke(driver, 'save_settings', { settings: { autoSave: true, savePath, imageFormat: 'png', imageQuality: 90 } });
    // The document is stored as sent: earlier builds stored HOME, a drive may be unmounted now.
    for (const savePath of ['/', home, `${home}/`, own[0], '/media/not-mounted/shots', auto])
      assert.deepEqual(await settings(savePath), { ok: true, value: null }, savePath);
    // The rule holds where the file is written: the root and the program's own folders are no
    // save folder, whether the page or the file on disk named them.
    for (const savePath of ['/', ...own]) {
      assert.deepEqual(await settings(savePath), { ok: true, value: null });
      const r = await save(savePath);
      assert.match(r.error ?? '', /^Invalid save directory: /, savePath);
      assert.equal(fs.existsSync(path.join(savePath, 'keep.png')), false, savePath);
    }
    fs.writeFileSync(path.join(home, '.config', 'Vorn Screenshot', 'settings.json'), JSON.stringify({ autoSave: true, savePath: own[1] }));
    assert.match((await save(own[1])).error ?? '', /^Invalid save directory: /);
    assert.equal(fs.existsSync(path.join(own[1], 'keep.png')), false);
    // HOME is a folder the user may choose: a new file goes there, nothing below it.
    assert.deepEqual(await settings(home), { ok: true, value: null });
    assert.deepEqual(await save(home, 'vornscreenshot_home'), { ok: true, value: `${home}/vornscreenshot_home.png` });
    fs.rmSync(path.join(home, 'vornscreenshot_home.png'));
    // A folder not there is not made; the save fails.
    assert.deepEqual(await settings(auto), { ok: true, value: null });
    const missing = await save(auto);
    assert.match(missing.error ?? '', /^Failed to open save directory: No such file or directory/);
    assert.equal(fs.existsSync(auto), false);
    fs.mkdirSync(auto);
    for (const dir of [
      path.join(home, 'Documents'),
      path.join(home, '.config', 'autostart'),
      `${auto}/../../Documents`,
      `${auto}/..`,
      path.join(home, 'PicturesX'),
      '/tmp',
      `${auto}/sub`,
    ]) {
      const r = await save(dir);
      assert.equal(r.ok, false, dir);
      assert.match(r.error, /^Invalid save directory: /, dir);
    }
    assert.equal(fs.existsSync(path.join(home, '.config', 'autostart', 'keep.png')), false);
    const first = await save(auto);
    assert.deepEqual(first, { ok: true, value: `${auto}/keep.png` });
    fs.writeFileSync(`${auto}/keep.png`, 'mine');
    assert.deepEqual(await save(auto), { ok: true, value: `${auto}/keep (1).png` });
    assert.equal(fs.readFileSync(`${auto}/keep.png`, 'utf8'), 'mine');
    intact();
  });

  await t.test('reveal shows only items inside the file scope', async () => {
    for (const p of ['/etc', '/', `${home}/.ssh`, `${home}/.ssh/id_rsa`, `${home}/Pictures/../.ssh`]) {
      const r = await invoke(driver, 'plugin:opener|reveal_item_in_dir', { path: p });
      assert.equal(r.ok, false, p);
      assert.match(r.error, /not allowed/, p);
    }
    const r = await invoke(driver, 'plugin:opener|reveal_item_in_dir', { paths: [`${home}/Pictures/holiday.png`, '/etc/passwd'] });
    assert.match(r.error, /not allowed/);
    assert.deepEqual(opened(), []);
    assert.deepEqual(await invoke(driver, 'plugin:opener|reveal_item_in_dir', { path: `${home}/Pictures/holiday.png` }), { ok: true, value: null });
    const lines = await waitFor(() => (opened().length ? opened() : null), 5000, 'opener');
    assert.deepEqual(lines, [`${home}/Pictures`]);
  });

  await t.test('wrong-typed window and event arguments get the argument error, and no panic is counted', async () => {
    const cases = [
      ['plugin:window|show', { label: 5 }, 'label'],
      ['plugin:window|title', { label: ['main'] }, 'label'],
      ['plugin:window|inner_size', { label: { a: 1 } }, 'label'],
      ['plugin:event|listen', { event: null, handler: 1 }, 'event'],
      ['plugin:event|listen', { event: 7, handler: 1 }, 'event'],
      ['plugin:event|emit', { event: {} }, 'event'],
      ['plugin:event|emit_to', { event: 'x', target: 7 }, 'target'],
      ['plugin:event|unlisten', { event: true }, 'event'],
      ['plugin:path|join', { paths: [1, 2] }, 'paths'],
      ['plugin:fs|stat', { path: `${home}/Pictures`, baseDir: 3 }, 'baseDir'],
      ['plugin:opener|open_url', { url: null }, 'url'],
    ];
    for (const [name, args, key] of cases) {
      const r = await invoke(driver, name, args);
      assert.equal(r.ok, false, name);
      assert.ok(r.error.startsWith(`invalid args \`${key}\` for command \`${name}\``), `${name}: ${r.error}`);
    }
    // A null label is no label: the calling window.
    assert.deepEqual(await invoke(driver, 'plugin:window|is_visible', { label: null }), { ok: true, value: true });
    const diag = await invoke(driver, 'get_support_diagnostics');
    const runs = JSON.parse(diag.value).runs;
    assert.equal(runs[runs.length - 1].errors.native_panic ?? 0, 0);
  });

  await t.test('start_dragging is refused like any operation the allow-list does not grant', async () => {
    for (const name of ['plugin:window|start_dragging', 'plugin:window|set_title', 'plugin:fs|rename'])
      assert.match((await invoke(driver, name, { label: 'main' })).error, /not allowed$/, name);
  });

  await t.test('a right click over an image opens no menu of the web view; a text field keeps its own', async () => {
    const x = (...a) => spawnSync(a[0], a.slice(1), { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '';
    // Mapped pop-up menus among the top-level windows.
    const menus = () =>
      [...x('xwininfo', '-root', '-children').matchAll(/^\s+(0x[0-9a-f]+)/gm)]
        .map((m) => m[1])
        .filter((id) => /_NET_WM_WINDOW_TYPE_(POPUP|DROPDOWN)_MENU/.test(x('xprop', '-id', id, '_NET_WM_WINDOW_TYPE')) && /IsViewable/.test(x('xwininfo', '-id', id)));
    await driver.executeScript(`
      const img = Object.assign(document.createElement('img'), { id: 'probe-image', src: 'data:image/png;base64,${Buffer.from(PNG).toString('base64')}' });
      img.style.cssText = 'position:fixed;left:100px;top:100px;width:200px;height:200px;z-index:2147483647';
      const field = Object.assign(document.createElement('input'), { id: 'probe-field', value: 'text' });
      field.style.cssText = 'position:fixed;left:400px;top:100px;width:200px;height:40px;z-index:2147483647';
      document.body.append(img, field);`);
    const win = x('xdotool', 'search', '--onlyvisible', '--name', '^Vorn Screenshot$').trim().split('\n')[0];
    assert.ok(win, 'main window mapped');
    const rightClick = (px, py) => x('xdotool', 'mousemove', '--window', win, String(px), String(py), 'click', '3');
    assert.deepEqual(menus(), []);
    // The field's click is handled after the image's: one menu then, at the field, and none
    // left from the image (whose menu would also have taken the field's click to close).
    rightClick(200, 200);
    rightClick(500, 120);
    const [menu] = await waitFor(() => (menus().length ? menus() : null), 5000, "the text field's menu");
    assert.equal(menus().length, 1);
    const left = (id) => Number(/Absolute upper-left X:\s+(-?\d+)/.exec(x('xwininfo', '-id', id))[1]);
    assert.ok(Math.abs(left(menu) - (left(win) + 500)) < 50, `menu at x ${left(menu)}, the field's click at ${left(win) + 500}`);
    x('xdotool', 'key', 'Escape');
    await waitFor(() => menus().length === 0, 5000, 'menu closed');
    await driver.executeScript(`document.getElementById('probe-image').remove(); document.getElementById('probe-field').remove();`);
  });

  // Last: the restart ends this driver's session.
  await t.test('a restart leaves the automation and test flags behind', async () => {
    const pid = programPid(env);
    assert.ok(pid);
    const before = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    assert.ok(before.includes('--webdriver-automation'));
    // The answer may be lost with the page that asked.
    await invoke(driver, 'plugin:process|restart').catch(() => null);
    const after = await waitFor(() => {
      try {
        const a = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
        return a[0] === '/proc/self/exe' ? a : null;
      } catch {
        return null;
      }
    }, 10000, 'restarted program');
    assert.deepEqual(after, ['/proc/self/exe']);
    // Started by the driver, but no longer driven: ended here, by its id.
    process.kill(pid, 'SIGKILL');
  });
});
