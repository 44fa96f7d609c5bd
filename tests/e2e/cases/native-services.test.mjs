// The shell's services as the page reaches them: scoped file access through the custom scheme
// and the command channel, the URL opener, dialogs, and the settings file.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Env, invoke, waitFor } from '../lib/harness.mjs';

// Raw-byte file access through the page's scheme; answers {status, body} with the body as text.
async function schemeFs(driver, op, file, body) {
  return driver.executeAsyncScript(
    `const [op, file, body, done] = arguments;
     const url = 'vorn://localhost/__fs/' + op + '?path=' + encodeURIComponent(file);
     const init = body === null ? {} : {method: 'POST', body: new TextEncoder().encode(body),
                                        headers: {'Content-Type': 'application/octet-stream'}};
     fetch(url, init).then(async (r) => done({status: r.status, body: await r.text()}), (e) => done({error: String(e)}));`,
    op,
    file,
    body ?? null,
  );
}

test('shell services from the main page', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const dialogs = path.join(env.root, 'dialogs');
  const bin = path.join(env.root, 'bin');
  fs.mkdirSync(dialogs);
  fs.mkdirSync(bin);
  const opened = path.join(env.root, 'opened.txt');
  const openerEnv = path.join(env.root, 'opener-env');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nenv > '${openerEnv}'\nprintf '%s\\n' "$#:$1" >> '${opened}'\n`, { mode: 0o755 });
  const driver = await env.session([`--test-dialogs=${dialogs}`], { PATH: `${bin}:${process.env.PATH}` });
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');

  const localData = path.join(env.home, '.local', 'share', 'com.vorn.screenshot');

  await t.test('files under the local-data folder are written, read and listed', async () => {
    const resolved = await invoke(driver, 'plugin:path|resolve_directory', { directory: 'AppLocalData' });
    assert.deepEqual(resolved, { ok: true, value: localData });
    assert.equal((await invoke(driver, 'plugin:fs|mkdir', { path: `${localData}/e2e`, recursive: true })).ok, true);
    const content = 'bytes \u00e9\u2028 and more\n';
    assert.equal((await schemeFs(driver, 'write_file', `${localData}/e2e/a.txt`, content)).status, 200);
    assert.equal(fs.readFileSync(path.join(localData, 'e2e', 'a.txt'), 'utf8'), content);
    assert.deepEqual(await schemeFs(driver, 'read_file', `${localData}/e2e/a.txt`), { status: 200, body: content });
    // Raw bytes both ways: every byte value, NULs and invalid UTF-8 included.
    const all = [...Array(256).keys(), 0, 0xff, 0xc3];
    const binary = await driver.executeAsyncScript(
      `const [file, bytes, done] = arguments;
       const url = 'vorn://localhost/__fs/' + '%s' + '?path=' + encodeURIComponent(file);
       (async () => {
         const w = await fetch(url.replace('%s', 'write_file'), {method: 'POST', body: new Uint8Array(bytes)});
         const r = await fetch(url.replace('%s', 'read_file'));
         done({write: w.status, read: r.status, back: [...new Uint8Array(await r.arrayBuffer())]});
       })().catch((e) => done({error: String(e)}));`,
      `${localData}/e2e/all.bin`,
      all,
    );
    assert.deepEqual(binary, { write: 200, read: 200, back: all });
    assert.deepEqual([...fs.readFileSync(path.join(localData, 'e2e', 'all.bin'))], all);
    fs.rmSync(path.join(localData, 'e2e', 'all.bin'));
    // The atomic write leaves no temporary sibling behind.
    assert.deepEqual(fs.readdirSync(path.join(localData, 'e2e')), ['a.txt']);
    const listed = await invoke(driver, 'plugin:fs|read_dir', { path: `${localData}/e2e` });
    assert.equal(listed.ok, true);
    assert.deepEqual(
      listed.value.map((e) => [e.name, e.isFile, e.isDirectory]),
      [['a.txt', true, false]],
    );
    assert.deepEqual(await invoke(driver, 'plugin:fs|exists', { path: 'e2e/a.txt', baseDir: 'AppLocalData' }), {
      ok: true,
      value: true,
    });
    assert.equal((await invoke(driver, 'plugin:fs|remove', { path: `${localData}/e2e/a.txt` })).ok, true);
    assert.equal(fs.existsSync(path.join(localData, 'e2e', 'a.txt')), false);
  });

  await t.test('paths outside the scope are refused, look-alikes, ".." and symlinks included', async () => {
    fs.writeFileSync(path.join(env.home, 'secret.txt'), 'secret');
    fs.mkdirSync(path.join(env.home, 'VornScreenshotX'));
    fs.writeFileSync(path.join(env.home, 'VornScreenshotX', 'a'), 'x');
    fs.symlinkSync(path.join(env.home, 'secret.txt'), path.join(env.home, 'Downloads', 'link.txt'));
    const outside = [
      path.join(env.home, 'secret.txt'),
      path.join(env.home, 'VornScreenshotX', 'a'),
      `${env.home}/Downloads/../secret.txt`,
      path.join(env.home, 'Downloads', 'link.txt'),
    ];
    for (const p of outside) {
      const read = await schemeFs(driver, 'read_file', p);
      assert.equal(read.status, 403, p);
      assert.match(read.body, /not allowed/, p);
      const stat = await invoke(driver, 'plugin:fs|stat', { path: p });
      assert.equal(stat.ok, false, p);
      assert.match(stat.error, /not allowed/, p);
    }
    const write = await schemeFs(driver, 'write_file', path.join(env.home, 'VornScreenshotX', 'b'), 'no');
    assert.equal(write.status, 403);
    assert.equal(fs.existsSync(path.join(env.home, 'VornScreenshotX', 'b')), false);
    // The real folder of that name is inside.
    assert.equal((await invoke(driver, 'plugin:fs|mkdir', { path: path.join(env.home, 'VornScreenshot') })).ok, true);
    assert.equal((await schemeFs(driver, 'write_file', path.join(env.home, 'VornScreenshot', 'ok.txt'), 'yes')).status, 200);
    assert.equal(fs.readFileSync(path.join(env.home, 'VornScreenshot', 'ok.txt'), 'utf8'), 'yes');
  });

  await t.test('the URL opener passes mailto: and https: addresses on and refuses file:', async () => {
    const refused = await invoke(driver, 'plugin:opener|open_url', { url: 'file:///etc/passwd' });
    assert.equal(refused.ok, false);
    assert.match(refused.error, /not allowed/);
    const withProgram = await invoke(driver, 'plugin:opener|open_url', { url: 'https://example.com/', with: 'sh' });
    assert.equal(withProgram.ok, false);
    for (const url of ['mailto:a@b.c', 'https://example.com/a b;$(touch x)'])
      assert.deepEqual(await invoke(driver, 'plugin:opener|open_url', { url }), { ok: true, value: null }, url);
    // One argument each, no shell in between.
    const lines = await waitFor(() => {
      const l = fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').trim().split('\n') : [];
      return l.length === 2 ? l : null;
    }, 5000, 'opener calls');
    assert.deepEqual(lines.sort(), ['1:https://example.com/a b;$(touch x)', '1:mailto:a@b.c'].sort());
  });

  await t.test('programs the program starts get the environment it was started with; the web process alone gets its tuning', async () => {
    const ours = (pid) => {
      try {
        const vars = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean);
        return vars.includes(`HOME=${env.home}`) ? vars : null;
      } catch {
        return null;
      }
    };
    const processes = (comm) =>
      fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
        try {
          return fs.readFileSync(`/proc/${d}/comm`, 'utf8').trim() === comm && ours(d);
        } catch {
          return false;
        }
      });
    // The clipboard writer leaves xclip serving the selection.
    const png = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    const copied = await driver.executeAsyncScript(
      `const [b64, done] = arguments;
       const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
       fetch('vorn://localhost/__capture/write_image_to_clipboard', { method: 'POST', body: bytes })
         .then((r) => done(r.status), (e) => done(String(e)));`,
      png,
    );
    assert.equal(copied, 200);
    const xclip = await waitFor(() => processes('xclip')[0], 10000, 'xclip serving the capture');
    const tuning = /^(JSC_|GLIBC_TUNABLES=|WEBKIT_DISABLE_DMABUF_RENDERER=|WEBKIT_SKIA_ENABLE_CPU_RENDERING=|GDK_GL=|__EGL_VENDOR)/;
    const opener = fs.readFileSync(openerEnv, 'utf8').split('\n').filter(Boolean);
    for (const [who, vars] of [['xclip', ours(xclip)], ['xdg-open', opener]]) {
      assert.deepEqual(vars.filter((v) => tuning.test(v)), [], who);
      assert.ok(vars.includes(`DISPLAY=${env.display}`), who);
    }
    const web = processes('WebKitWebProces')[0];
    assert.ok(web, 'web process');
    assert.ok(ours(web).some((v) => v.startsWith('JSC_largeHeapSize=')), 'the web process keeps its tuning');
  });

  await t.test('a message dialog answers the chosen button; "cancel" answers the declining one', async () => {
    const ask = { title: 'Vorn Screenshot', message: 'Discard?', kind: 'warning', buttons: 'YesNo' };
    fs.writeFileSync(path.join(dialogs, 'answers'), 'cancel\n');
    assert.deepEqual(await invoke(driver, 'plugin:dialog|message', ask), { ok: true, value: 'No' });
    assert.deepEqual(await invoke(driver, 'plugin:dialog|message', ask), { ok: true, value: 'Yes' });
    const asked = fs.readFileSync(path.join(dialogs, 'dialogs.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l));
    assert.deepEqual(asked.slice(-2).map((a) => [a.dialog, a.args.message]), [
      ['message', 'Discard?'],
      ['message', 'Discard?'],
    ]);
  });

  await t.test('a file picked in the save dialog joins the scope for the run; its neighbour does not', async () => {
    const elsewhere = path.join(env.home, 'Elsewhere');
    fs.mkdirSync(elsewhere);
    const picked = path.join(elsewhere, 'picked.png');
    fs.writeFileSync(path.join(dialogs, 'answers'), `${picked}\ncancel\n`);
    const saved = await invoke(driver, 'plugin:dialog|save', { defaultPath: 'shot.png', filters: [] });
    assert.deepEqual(saved, { ok: true, value: picked });
    assert.equal((await schemeFs(driver, 'write_file', picked, 'png')).status, 200);
    assert.equal(fs.readFileSync(picked, 'utf8'), 'png');
    assert.equal((await schemeFs(driver, 'write_file', path.join(elsewhere, 'other.png'), 'no')).status, 403);
    assert.deepEqual(await invoke(driver, 'plugin:dialog|save', { defaultPath: 'shot.png' }), { ok: true, value: null });
  });

  await t.test('save_settings writes sorted keys, two-space indent, no final newline; get_settings reads it back', async () => {
    const file = path.join(env.home, '.config', 'Vorn Screenshot', 'settings.json');
    const entry = path.join(env.home, '.config', 'autostart', 'Vorn Screenshot.desktop');
    // No settings file at start: launch at login counted as on.
    assert.equal(fs.existsSync(entry), true);
    const doc = {
      savePath: '/tmp/shots "q"',
      autoSave: true,
      minimizeToTray: false,
      launchAtStartup: false,
      imageQuality: 92.5,
      captureHotkeys: { window: ['alt+printscreen'], region: ['ctrl+shift+a', 'ctrl+alt+a'], fullscreen: [] },
      extra: {},
    };
    assert.deepEqual(await invoke(driver, 'save_settings', { settings: doc }), { ok: true, value: null });
    assert.equal(
      fs.readFileSync(file, 'utf8'),
      [
        '{',
        '  "autoSave": true,',
        '  "captureHotkeys": {',
        '    "fullscreen": [],',
        '    "region": [',
        '      "ctrl+shift+a",',
        '      "ctrl+alt+a"',
        '    ],',
        '    "window": [',
        '      "alt+printscreen"',
        '    ]',
        '  },',
        '  "extra": {},',
        '  "imageQuality": 92.5,',
        '  "launchAtStartup": false,',
        '  "minimizeToTray": false,',
        '  "savePath": "/tmp/shots \\"q\\""',
        '}',
      ].join('\n'),
    );
    assert.deepEqual(await invoke(driver, 'get_settings'), { ok: true, value: doc });
    // launchAtStartup false removed the login entry.
    assert.equal(fs.existsSync(entry), false);
  });
});
