// A capture asked for from outside becomes a screenshot: in the store and sidebar, on the
// clipboard, auto-saved, in the library on disk, and still there after a restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';
import { recentCards, recentIds } from '../lib/recent.mjs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// Page queries go through scripts: the page is the program's own, the driver only carries them.
const count = (driver, css) =>
  driver.executeScript('return document.querySelectorAll(arguments[0]).length', css).catch(() => 0);
const present = async (driver, css) => (await count(driver, css)) > 0;
const click = (driver, css) => driver.executeScript('document.querySelector(arguments[0]).click()', css);
const attr = (driver, css, name) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e && e.getAttribute(arguments[1])', css, name);
const text = (driver, css) => driver.executeScript('return document.querySelector(arguments[0]).innerText', css);

async function openMain(env) {
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(() => present(driver, '[data-testid=sidebar]'), 15000, 'sidebar');
  return driver;
}

function readClipboardPng(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 5000 });
  return r.status === 0 ? r.stdout : null;
}

test('capture to store, clipboard, auto-save and library, kept across a restart', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const autoDir = path.join(env.home, 'Pictures', 'auto');
  fs.mkdirSync(autoDir, { recursive: true });
  env.writeSettings({ autoSave: true, savePath: autoDir, imageFormat: 'png', imageQuality: 100 });
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');

  let driver = await openMain(env);
  let id;

  await t.test('the sidebar only chooses the mode', async () => {
    await click(driver, '[data-mode=fullscreen]');
    await waitFor(async () => (await attr(driver, '[data-mode=fullscreen]', 'data-active')) === 'true', 3000, 'active mode');
    await sleep(300);
    assert.deepEqual(await recentIds(driver), []);
  });

  await t.test('a second launch with --capture=fullscreen takes the capture', async () => {
    const second = env.launch(['--capture=fullscreen']);
    await second.exited;
    const ids = await waitFor(async () => {
      const list = await recentIds(driver);
      return list.length === 1 ? list : null;
    }, 15000, 'screenshot in the recent list');
    id = ids[0];
    assert.match(id, /^[0-9a-f-]{36}$/);
  });

  await t.test('the clipboard holds a PNG of the screen', async () => {
    const png = await waitFor(() => readClipboardPng(env), 10000, 'clipboard image');
    assert.ok(png.subarray(0, 8).equals(PNG_SIGNATURE));
    // IHDR: width and height of the 1920 x 1080 test screen.
    assert.equal(png.readUInt32BE(16), 1920);
    assert.equal(png.readUInt32BE(20), 1080);
  });

  await t.test('auto-save wrote a vornscreenshot_ file into the chosen folder', async () => {
    const files = await waitFor(() => {
      const f = fs.readdirSync(autoDir).filter((n) => /^vornscreenshot_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png$/.test(n));
      return f.length ? f : null;
    }, 10000, 'auto-saved file');
    assert.ok(fs.readFileSync(path.join(autoDir, files[0])).subarray(0, 8).equals(PNG_SIGNATURE));
  });

  await t.test('the library on disk holds the manifest and the image', async () => {
    const manifestPath = path.join(library, 'manifest.json');
    const manifest = await waitFor(() => {
      try {
        const m = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
        return m.screenshots?.length === 1 ? m : null;
      } catch {
        return null;
      }
    }, 10000, 'manifest');
    assert.equal(manifest.version, 1);
    const [entry] = manifest.screenshots;
    assert.equal(entry.id, id);
    assert.equal(entry.captureMode, 'fullscreen');
    assert.equal(entry.imageRelativePath, `library/images/${id}.png`);
    assert.deepEqual([entry.width, entry.height], [1920, 1080]);
    const img = fs.readFileSync(path.join(library, 'images', `${id}.png`));
    assert.ok(img.subarray(0, 8).equals(PNG_SIGNATURE));
    // Its thumbnail is a small file beside the image; the manifest names it and holds no image bytes.
    const named = await waitFor(() => {
      try {
        const text = fs.readFileSync(manifestPath, 'utf8');
        return JSON.parse(text).screenshots[0]?.thumbnailFile ? text : null;
      } catch {
        return null;
      }
    }, 20000, 'the thumbnail named in the manifest');
    assert.doesNotMatch(named, /data:|base64/);
    const thumb = fs.readFileSync(path.join(library, 'thumbnails', JSON.parse(named).screenshots[0].thumbnailFile));
    assert.ok(thumb.length > 0 && thumb.length < 256 * 1024, `thumbnail of ${thumb.length} bytes`);
  });

  // What a click at a card's centre reaches, whether the card takes the focus, and the page's text.
  const reach = (cardId) =>
    driver.executeScript(
      `const card = document.querySelector('[data-testid=library-view] [data-screenshot-id="' + arguments[0] + '"]');
       const r = card.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       card.focus();
       const focused = document.activeElement === card;
       card.blur();
       return { hit: card.contains(hit), focused, text: document.body.innerText.includes('Saved Screenshots') };`,
      cardId,
    );

  await t.test('the library view lists it; made ready out of sight beforehand, it took no click, focus or reading', async () => {
    // Laid out while the page is idle, before the click.
    await waitFor(async () => (await count(driver, `[data-testid=library-view] [data-screenshot-id="${id}"]`)) === 1, 10000, 'library view made ready');
    assert.deepEqual(await reach(id), { hit: false, focused: false, text: false });
    await click(driver, 'button[title=Library]');
    await waitFor(() => present(driver, '[data-testid=library-view]'), 5000, 'library view');
    const shown = await text(driver, '[data-testid=library-view]');
    assert.match(shown, /Saved Screenshots/);
    assert.match(shown, /1 item ready to reopen\./);
    assert.equal(await count(driver, `[data-testid=library-view] [data-screenshot-id="${id}"]`), 1);
    assert.deepEqual(await reach(id), { hit: true, focused: true, text: true });
  });

  await t.test('after quitting and starting again the screenshot is still listed', async () => {
    // Quit asks the page to flush its library first.
    await invoke(driver, 'quit_app').catch(() => undefined);
    await sleep(1500);
    try {
      await driver.quit();
    } catch {}
    env.driver = null;
    driver = await openMain(env);
    await waitFor(async () => (await recentIds(driver)).length === 1, 15000, 'restored screenshot');
    assert.deepEqual(await recentIds(driver), [id]);
    await click(driver, 'button[title=Library]');
    await waitFor(async () => (await count(driver, `[data-testid=library-view] [data-screenshot-id="${id}"]`)) === 1, 5000, 'library card');
    // The card draws its thumbnail again, read from its file.
    const drawn = await waitFor(
      () =>
        driver
          .executeScript(
            `const img = document.querySelector('[data-testid=library-view] [data-screenshot-id="' + arguments[0] + '"] img');
             return img && img.complete && img.naturalWidth > 0 ? img.src : null;`,
            id,
          )
          .catch(() => null),
      10000,
      'the card thumbnail after the restart',
    );
    assert.match(drawn, /^blob:/);
  });
});

const manifestEntries = (library) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots;
  } catch {
    return [];
  }
};
const autoSaved = (dir) => {
  try {
    return fs.readdirSync(dir).filter((n) => /^vornscreenshot_.*\.png$/.test(n));
  } catch {
    return [];
  }
};

test('captures while the settings or library view shows are auto-saved and listed like any other; a failed auto-save is told', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const autoDir = path.join(env.home, 'Pictures', 'auto');
  fs.mkdirSync(autoDir, { recursive: true });
  env.writeSettings({ launchAtStartup: false, autoSave: false, savePath: autoDir, imageFormat: 'png' });
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  let driver = await openMain(env);
  const capture = async (mode) => {
    const before = manifestEntries(library).length;
    await env.launch([`--capture=${mode}`]).exited;
    return waitFor(() => (manifestEntries(library).length === before + 1 ? manifestEntries(library) : null), 20000,
      `${mode} capture in the library manifest`);
  };

  await t.test('auto-save switched on and saved acts for the next capture while the settings view stays open', async () => {
    await click(driver, 'button[title=Settings]');
    await waitFor(() => present(driver, '[data-testid=settings-view]'), 10000, 'settings view');
    await waitFor(() => driver.executeScript(
      `return [...document.querySelectorAll('[data-testid=settings-view] button')].some((b) => b.textContent === 'Save' && !b.disabled)`), 10000, 'Save enabled');
    await driver.executeScript(`[...document.querySelectorAll('[data-testid=settings-view] button')].find((b) => b.textContent.trim() === 'Capture').click()`);
    await waitFor(() => present(driver, 'input[aria-label="Auto-save screenshots"]'), 5000, 'capture tab');
    await click(driver, 'input[aria-label="Auto-save screenshots"]');
    await driver.executeScript(`[...document.querySelectorAll('[data-testid=settings-view] button')].find((b) => b.textContent.trim() === 'Save').click()`);
    await waitFor(async () => (await text(driver, '[data-testid=settings-banner]').catch(() => '')) === 'Settings saved successfully!', 10000, 'saved banner');
    assert.equal(await attr(driver, '[data-view]', 'data-view'), 'settings');
    await capture('fullscreen');
    await waitFor(() => autoSaved(autoDir).length === 1, 10000, 'auto-saved file');
  });

  await t.test('from the library view too, each capture is listed with its name, mode, thumbnail and the native image', async () => {
    await click(driver, 'button[title=Library]');
    await waitFor(() => present(driver, '[data-testid=library-view]'), 5000, 'library view');
    await capture('monitor');
    await waitFor(() => autoSaved(autoDir).length === 2, 10000, 'second auto-saved file');
    const entries = await waitFor(() => {
      const list = manifestEntries(library);
      return list.length > 0 && list.every((e) => e.thumbnailFile && fs.existsSync(path.join(library, 'thumbnails', e.thumbnailFile))) ? list : null;
    }, 15000, 'thumbnails in the manifest');
    assert.deepEqual(entries.map((e) => e.captureMode).sort(), ['fullscreen', 'monitor']);
    for (const e of entries) {
      assert.match(e.name, /^Screenshot /);
      assert.ok(fs.existsSync(path.join(library, 'images', `${e.id}.png`)), e.id);
    }
    // One image per capture: the native writer's file is the record's own.
    assert.equal(fs.readdirSync(path.join(library, 'images')).length, 2);
  });

  await t.test('a save folder replaced by a plain file: told once on the page with the folder and the reason; captures kept', async () => {
    fs.rmSync(autoDir, { recursive: true });
    fs.writeFileSync(autoDir, 'not a folder');
    await driver.executeScript(`window.__e2eAutoSaveFailures = 0;
      window.addEventListener('vorn-auto-save-failed', () => { window.__e2eAutoSaveFailures += 1; });`);
    await click(driver, 'button[title=Settings]');
    await capture('fullscreen');
    const notice = await waitFor(() => text(driver, '[data-testid=auto-save-failure]').catch(() => null), 10000, 'auto-save notice');
    assert.ok(notice.includes(autoDir), notice);
    assert.match(notice, /Auto-save could not save to .+: .+\. The capture is kept in the library\./);
    await capture('monitor');
    await sleep(1000);
    assert.equal(await driver.executeScript('return window.__e2eAutoSaveFailures'), 1);
    assert.equal(manifestEntries(library).length, 4);
    assert.equal(fs.readFileSync(autoDir, 'utf8'), 'not a folder');
  });

  await t.test('after a restart the same four captures are listed, none as "Recovered"', async () => {
    const ids = manifestEntries(library).map((e) => e.id).sort();
    await invoke(driver, 'quit_app').catch(() => undefined);
    await sleep(1500);
    try {
      await driver.quit();
    } catch {}
    env.driver = null;
    driver = await openMain(env);
    await waitFor(async () => (await recentIds(driver)).length === 4, 15000, 'restored screenshots');
    assert.deepEqual((await recentIds(driver)).sort(), ids);
    const names = (await recentCards(driver)).map((c) => c.name);
    assert.equal(names.filter((n) => n.startsWith('Recovered')).length, 0, names.join(', '));
  });
});

test('a FIFO or a read-only folder as the save folder: told on the page, nothing written', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const fifo = path.join(env.home, 'Pictures', 'fifo');
  spawnSync('mkfifo', [fifo], { timeout: 5000 });
  // Read-only for everyone, root included: a read-only mount where one can be made, else the mode.
  const ro = path.join(env.home, 'Pictures', 'read-only');
  fs.mkdirSync(ro);
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'ro,size=1m', 'tmpfs', ro], { timeout: 5000 }).status === 0;
  if (!mounted) fs.chmodSync(ro, 0o555);
  const readOnly = mounted || process.getuid() !== 0;
  env.writeSettings({ launchAtStartup: false, autoSave: true, savePath: fifo, imageFormat: 'png' });
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  try {
    const driver = await openMain(env);
    for (const [folder, reason] of [[fifo, /Not a directory/], ...(readOnly ? [[ro, /Read-only file system|Permission denied/]] : [])]) {
      const r = await invoke(driver, 'save_settings', { settings: { launchAtStartup: false, autoSave: true, savePath: folder, imageFormat: 'png' } });
      assert.deepEqual(r, { ok: true, value: null });
      const before = manifestEntries(library).length;
      await env.launch(['--capture=fullscreen']).exited;
      await waitFor(() => manifestEntries(library).length === before + 1, 20000, 'the capture in the library manifest');
      const notice = await waitFor(async () => {
        const n = await text(driver, '[data-testid=auto-save-failure]').catch(() => null);
        return n && n.includes(folder) ? n : null;
      }, 10000, `auto-save notice for ${folder}`);
      assert.match(notice, reason);
    }
    assert.equal(fs.statSync(fifo).isFIFO(), true);
    assert.deepEqual(fs.readdirSync(ro), []);
  } finally {
    if (mounted) spawnSync('umount', ['-l', ro], { timeout: 5000 });
  }
});
