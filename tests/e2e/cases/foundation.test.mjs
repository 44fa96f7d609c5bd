// The executable, its shell, the embedded page and the command channel.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, repo, sleep, waitFor } from '../lib/harness.mjs';

const dist = path.join(repo, 'web', 'dist');
const distFiles = () =>
  fs
    .readdirSync(dist, { recursive: true })
    .filter((f) => fs.statSync(path.join(dist, f)).isFile())
    .map((f) => '/' + f.split(path.sep).join('/'));

// Fetches a path of the embedded scheme from inside the page; answers hex SHA-256, status, type, CSP.
async function pageFetch(driver, p) {
  return driver.executeAsyncScript(
    `const [p, done] = arguments;
     fetch(p).then(async (r) => {
       const buf = await r.arrayBuffer();
       const h = await crypto.subtle.digest('SHA-256', buf);
       done({status: r.status, type: r.headers.get('content-type'), csp: r.headers.get('content-security-policy'),
             size: buf.byteLength, sha: [...new Uint8Array(h)].map((b) => b.toString(16).padStart(2, '0')).join('')});
     }, (e) => done({error: String(e)}));`,
    p,
  );
}

test('main window, embedded assets and the content security policy', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();

  await t.test('the main window is 1200 x 800 and titled "Vorn Screenshot"', async () => {
    await waitFor(async () => (await driver.getTitle()) === 'Vorn Screenshot', 10000, 'page title');
    const r = spawnSync('xwininfo', ['-root', '-tree'], { env: env.env, encoding: 'utf8' });
    assert.match(r.stdout, /"Vorn Screenshot": \("vorn-screenshot" "Vorn-screenshot"\)\s+1200x800/);
    assert.equal(await driver.getCurrentUrl(), 'vorn://localhost/index.html');
    assert.equal(await driver.executeScript('return window.__VORN_LABEL__'), 'main');
  });

  await t.test('with no capture the page has not loaded the canvas library', async () => {
    await waitFor(() => driver.executeScript("return document.readyState === 'complete'"), 10000, 'page loaded');
    const loaded = await driver.executeScript(
      "return [typeof window.Konva, [...document.querySelectorAll('script[src], link[href]')].map((e) => e.src || e.href)]",
    );
    assert.equal(loaded[0], 'undefined');
    assert.ok(!loaded[1].some((u) => /\/canvas-/.test(u)), loaded[1].join(' '));
  });

  await t.test('every built file is served byte for byte, with its script digest in the policy', async () => {
    const files = distFiles();
    assert.ok(files.includes('/index.html'));
    let policy = null;
    for (const f of files) {
      const bytes = fs.readFileSync(path.join(dist, f));
      const got = await pageFetch(driver, f);
      assert.equal(got.status, 200, f);
      assert.equal(got.size, bytes.length, f);
      assert.equal(got.sha, crypto.createHash('sha256').update(bytes).digest('hex'), f);
      if (f.endsWith('.js')) {
        policy = got.csp;
        const digest = `'sha256-${crypto.createHash('sha256').update(bytes).digest('base64')}'`;
        const scriptSrc = got.csp.split(';').find((d) => d.trim().startsWith('script-src'));
        assert.ok(scriptSrc.includes(digest), `${f} digest in script-src`);
      }
      if (f.endsWith('.png')) assert.equal(got.type, 'image/png');
    }
    assert.ok(policy === null || policy.startsWith("default-src 'self'; script-src 'self'"));
  });

  await t.test('"/" and unknown paths yield the page', async () => {
    const page = fs.readFileSync(path.join(dist, 'index.html'));
    const sha = crypto.createHash('sha256').update(page).digest('hex');
    for (const p of ['/', '/no/such/file.js']) assert.equal((await pageFetch(driver, p)).sha, sha, p);
  });

  await t.test('the logo shows', async () => {
    const logo = await waitFor(
      () =>
        driver.executeScript(
          `const i = [...document.images].find((i) => /logo/.test(i.src)); return i && i.complete ? i.naturalWidth : 0`,
        ),
      10000,
      'logo image',
    );
    // Decoded whole: the width in the embedded file's header.
    const file = fs.readdirSync(path.join(dist, 'assets')).find((f) => /^logo-.*\.png$/.test(f));
    assert.equal(logo, fs.readFileSync(path.join(dist, 'assets', file)).readUInt32BE(16));
  });

  await t.test('inline scripts and other origins are refused by the policy', async () => {
    const server = http.createServer((req, res) => res.end('hello')).listen(0, '127.0.0.1');
    await new Promise((r) => server.once('listening', r));
    t.after(() => server.close());
    const port = server.address().port;
    const result = await driver.executeAsyncScript(
      `const [port, done] = arguments;
       const s = document.createElement('script'); s.textContent = 'window.__inline = 1'; document.body.appendChild(s);
       fetch('http://127.0.0.1:' + port + '/').then(() => done({inline: window.__inline !== undefined, fetched: true}),
                                                   () => done({inline: window.__inline !== undefined, fetched: false}));`,
      port,
    );
    assert.deepEqual(result, { inline: false, fetched: false });
  });
});

test('command channel', async (t) => {
  const env = await new Env().start({ extraEnv: { APPIMAGE: '' } });
  t.after(() => env.stop());
  const dialogs = path.join(env.root, 'dialogs');
  fs.mkdirSync(dialogs);
  const driver = await env.session([`--test-dialogs=${dialogs}`]);

  await t.test('get_app_info answers the app object; APPIMAGE set even empty counts', async () => {
    const r = await invoke(driver, 'get_app_info');
    assert.deepEqual(r, {
      ok: true,
      value: { appImage: true, arch: 'x86_64', name: 'Vorn Screenshot', platform: 'linux', version: '0.1.37' },
    });
  });

  await t.test('names differing in case or by a space are not found', async () => {
    for (const name of ['GET_APP_INFO', 'get_app_info ', 'Get_App_Info']) {
      const r = await invoke(driver, name);
      assert.equal(r.ok, false);
      assert.match(r.error, /not found/);
    }
  });

  await t.test('requests are answered in arrival order, a quick one after a slow one', async () => {
    // The modal dialog runs a nested main loop; get_app_info sent meanwhile must wait for it.
    const order = await driver.executeAsyncScript(
      `const done = arguments[0]; const order = [];
       const call = (name, args) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}));
       const a = call('plugin:dialog|message', {message: 'slow', title: 'Vorn Screenshot', kind: 'info'})
         .then(() => order.push('dialog'), (e) => order.push('dialog-error:' + e));
       const b = call('get_app_info', {}).then(() => order.push('info'));
       Promise.all([a, b]).then(() => done(order));`,
    );
    assert.deepEqual(order[order.length - 1], 'info');
  });
});

test('events reach the windows that listen', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  const got = await driver.executeAsyncScript(
    `const done = arguments[0];
     const call = (name, args) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}));
     const seen = [];
     const prev = window.__vorn_dispatch;
     window.__vorn_dispatch = (name, payload) => { seen.push([name, payload]); if (prev) prev(name, payload); };
     (async () => {
       await call('plugin:event|emit', {event: 'e2e-unheard', payload: 1});
       await call('plugin:event|listen', {event: 'e2e-ping'});
       await call('plugin:event|emit', {event: 'e2e-ping', payload: {n: 1, s: 'x\u2028y'}});
       await call('plugin:event|emit_to', {target: 'main', event: 'e2e-ping', payload: 2});
       await call('plugin:event|emit_to', {target: 'overlay', event: 'e2e-ping', payload: 3});
       await call('plugin:event|unlisten', {event: 'e2e-ping'});
       await call('plugin:event|emit', {event: 'e2e-ping', payload: 4});
       const refused = await call('plugin:nosuch|op', {}).then(() => 'granted', (e) => String(e.message ?? e));
       setTimeout(() => done({seen: seen.filter(([n]) => n.startsWith('e2e-')), refused}), 500);
     })();`,
  );
  assert.deepEqual(got.seen, [
    ['e2e-ping', { n: 1, s: 'x\u2028y' }],
    ['e2e-ping', 2],
  ]);
  assert.match(got.refused, /not allowed/);
});

test('other origins get no answers', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  const server = http.createServer((req, res) => res.end('<html><body>elsewhere</body></html>')).listen(0, '127.0.0.1');
  await new Promise((r) => server.once('listening', r));
  t.after(() => server.close());
  await driver.manage().setTimeouts({ pageLoad: 3000, script: 10000 });
  for (const url of [`http://127.0.0.1:${server.address().port}/`, 'data:text/html,<p>x</p>']) {
    try {
      await driver.get(url);
    } catch {}
    await sleep(300);
    const where = await driver.getCurrentUrl();
    if (where.startsWith('vorn://localhost/')) continue; // refused to go there
    const r = await Promise.race([
      driver.executeAsyncScript(
        `const done = arguments[0];
         try { window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_app_info', args: {}}))
                 .then(() => done('answered'), () => done('rejected')); } catch (e) { done('no-channel'); }`,
      ),
      sleep(2000).then(() => 'silent'),
    ]);
    assert.notEqual(r, 'answered', url);
  }
});

test('closing the main window ends the process with code 0', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const dir = path.join(env.home, '.config', 'Vorn Screenshot');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ minimizeToTray: false, launchAtStartup: false }));
  const child = env.launch();
  await waitFor(
    () => spawnSync('wmctrl', ['-l'], { env: env.env, encoding: 'utf8' }).stdout.includes('Vorn Screenshot'),
    15000,
    'main window',
  );
  await sleep(500);
  spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env });
  let timer;
  const limit = new Promise((r) => (timer = setTimeout(() => r({ code: 'timeout' }), 15000)));
  const { code } = await Promise.race([child.exited, limit]);
  clearTimeout(timer);
  const { signal } = await child.exited;
  assert.equal(code, 0, `signal=${signal} ${child.err}`);
});
