// The update road end to end: the loopback-update build checks a local HTTPS server (its
// certificate trusted by that build only), announces the update, refuses a package that does not
// match its minisign signature without touching the AppImage, then installs the genuine one with
// progress and offers the restart.
import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { Env, binary, invoke, sleep, snap, waitFor } from '../lib/harness.mjs';

const program = path.join(path.dirname(binary), 'vorn-screenshot-loopback-update');
const keyDir = path.join(path.dirname(binary), 'loopback-update');
const PORT = 29473;

// A minisign signature ("ED": Ed25519 over the BLAKE2b-512 of the file) with its trusted comment.
function minisign(secret, data, comment) {
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), Buffer.from(secret.seed, 'hex')]);
  const key = crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
  const hash = crypto.createHash('blake2b512').update(data).digest();
  const sig = crypto.sign(null, hash, key);
  const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(comment)]), key);
  const text =
    'untrusted comment: signature from minisign secret key\n' +
    Buffer.concat([Buffer.from('ED'), Buffer.from(secret.keyId, 'hex'), sig]).toString('base64') +
    `\ntrusted comment: ${comment}\n${global.toString('base64')}\n`;
  return Buffer.from(text).toString('base64');
}

const bannerText = (driver) =>
  driver.executeScript('return document.querySelector("[data-testid=update-banner-text]")?.textContent ?? null').catch(() => null);
const bannerError = (driver) =>
  driver.executeScript('return document.querySelector("[data-testid=update-banner-error]")?.textContent ?? null').catch(() => null);

test('update road against a loopback HTTPS server', { timeout: 200000, skip: !fs.existsSync(program) && 'no loopback-update build' }, async (t) => {
  const env = await new Env().start({ width: 1280, height: 800 });
  let server;
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    server?.close();
    await env.stop();
  });
  const secret = JSON.parse(fs.readFileSync(path.join(keyDir, 'secret.json'), 'utf8'));
  const tls = path.join(env.root, 'tls');
  fs.mkdirSync(tls);
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', path.join(tls, 'key.pem'), '-out', path.join(tls, 'cert.pem'), '-days', '1', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { timeout: 20000, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  // The loopback build trusts exactly this file.
  fs.copyFileSync(path.join(tls, 'cert.pem'), path.join(keyDir, 'ca.pem'));

  const genuine = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), crypto.randomBytes(3 * 1024 * 1024)]);
  const tampered = Buffer.from(genuine);
  tampered[tampered.length - 1] ^= 0xff;
  let served = tampered;
  const base = `https://127.0.0.1:${PORT}`;
  const manifest = {
    version: '0.1.38',
    notes: 'loopback release',
    pub_date: '2026-12-15T00:00:00Z',
    platforms: {
      'linux-x86_64': { url: `${base}/pkg/VornScreenshot.AppImage`, signature: minisign(secret, genuine, 'timestamp:1\tfile:VornScreenshot.AppImage\tversion:0.1.38') },
    },
  };
  const asked = [];
  let redirect = null;  // where the endpoint sends the updater instead of answering
  const plainAsked = [];
  const plain = http.createServer((req, res) => {
    plainAsked.push(req.url);
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(manifest));
  });
  t.after(() => plain.close());
  await new Promise((resolve) => plain.listen(0, '127.0.0.1', resolve));
  server = https.createServer({ key: fs.readFileSync(path.join(tls, 'key.pem')), cert: fs.readFileSync(path.join(tls, 'cert.pem')) }, (req, res) => {
    asked.push(req.url);
    if (req.url === '/native/stable/latest/latest.json' && redirect) {
      res.writeHead(302, { location: redirect });
      res.end();
    } else if (req.url === '/native/stable/latest/latest.json' || req.url === '/moved/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(manifest));
    } else if (req.url === '/pkg/VornScreenshot.AppImage') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.length });
      res.end(served);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  // The port is built into the test program; another run of the suite on this machine may hold
  // it for a while, so wait for it (bounded) rather than fail at once.
  const listenBy = Date.now() + 120000;
  for (;;) {
    const err = await new Promise((resolve) => {
      server.once('error', resolve);
      server.listen(PORT, '127.0.0.1', () => resolve(null));
    });
    if (!err) break;
    if (err.code !== 'EADDRINUSE' || Date.now() > listenBy) throw err;
    await sleep(250);
  }

  const appImage = path.join(env.root, 'VornScreenshot.AppImage');
  fs.writeFileSync(appImage, '\x7fELF the installed version', 'latin1');
  fs.chmodSync(appImage, 0o755);
  const driver = await env.session([], { APPIMAGE: appImage }, { program });
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');

  await t.test('the start-up check announces the newer version', async () => {
    await waitFor(async () => (await bannerText(driver)) === 'VornScreenshot 0.1.38 is ready to install', 20000, 'available banner');
    assert.ok(asked.includes('/native/stable/latest/latest.json'));
    await snap(driver, 'update-available.png');
  });

  await t.test('a package that does not match its signature is refused and nothing is replaced', async () => {
    await (await driver.findElement(By.xpath('//button[normalize-space()="Install update"]'))).click();
    await waitFor(async () => (await bannerError(driver)) === 'The update could not be installed. Please try again.', 30000, 'install error');
    assert.equal(await bannerText(driver), 'VornScreenshot 0.1.38 is ready to install');
    assert.equal(fs.readFileSync(appImage, 'latin1'), '\x7fELF the installed version');
    assert.deepEqual(fs.readdirSync(env.root).filter((f) => f.startsWith('VornScreenshot.AppImage')), ['VornScreenshot.AppImage']);
    assert.equal(await driver.executeScript('return localStorage.getItem("vorn-screenshot-updater-pending-restart")'), null);
    await snap(driver, 'update-refused.png');
  });

  // Straight from the page, past the banner: a check, then the download and install of its answer.
  const tryInstall = async (change) => {
    const entry = manifest.platforms['linux-x86_64'];
    const saved = { ...entry };
    change(entry);
    try {
      const found = await invoke(driver, 'plugin:updater|check', { timeout: 20000 });
      assert.equal(found.ok, true, JSON.stringify(found));
      return await invoke(driver, 'plugin:updater|download_and_install', { rid: found.value.rid });
    } finally {
      manifest.platforms['linux-x86_64'] = saved;
      served = genuine;
    }
  };
  const untouched = () => {
    assert.equal(fs.readFileSync(appImage, 'latin1'), '\x7fELF the installed version');
    assert.deepEqual(fs.readdirSync(env.root).filter((f) => f.startsWith('VornScreenshot.AppImage')), ['VornScreenshot.AppImage']);
  };

  await t.test('a genuinely signed older build offered as the newer version is refused', async () => {
    const older = Buffer.concat([Buffer.from('\x7fELF', 'latin1'), crypto.randomBytes(64 * 1024)]);
    const r = await tryInstall((entry) => {
      served = older;
      entry.signature = minisign(secret, older, 'timestamp:1\tfile:VornScreenshot.AppImage\tversion:0.1.36');
    });
    assert.equal(r.ok, false);
    assert.match(r.error, /signed as version 0\.1\.36, offered as 0\.1\.38/);
    untouched();
    const unbound = await tryInstall((entry) => {
      served = older;
      entry.signature = minisign(secret, older, 'timestamp:1\tfile:VornScreenshot.AppImage');
    });
    assert.equal(unbound.ok, false);
    assert.match(unbound.error, /names no version/);
    untouched();
  });

  await t.test('a package longer than the manifest declares is cut off and refused', async () => {
    const r = await tryInstall((entry) => {
      entry.size = 1024;
    });
    assert.equal(r.ok, false);
    assert.match(r.error, /Failed to download update: the answer is larger than 1024 bytes/);
    untouched();
  });

  await t.test('the genuine package installs with progress and the restart is offered', async () => {
    served = genuine;
    await driver.executeScript(`
      window.__e2eBanner = [];
      new MutationObserver(() => {
        const t = document.querySelector('[data-testid=update-banner-text]')?.textContent;
        if (t && window.__e2eBanner.at(-1) !== t) window.__e2eBanner.push(t);
      }).observe(document.body, {subtree: true, childList: true, characterData: true});`);
    await (await driver.findElement(By.xpath('//button[normalize-space()="Install update"]'))).click();
    await waitFor(async () => (await bannerText(driver)) === 'VornScreenshot 0.1.38 is installed. Restart when convenient.', 60000, 'restart banner');
    const seen = await driver.executeScript('return window.__e2eBanner');
    assert.ok(seen.some((s) => /^Installing VornScreenshot 0\.1\.38 · \d+%$/.test(s)), seen.join(' | '));
    assert.ok(fs.readFileSync(appImage).equals(genuine), 'the AppImage holds the new package');
    assert.equal(fs.statSync(appImage).mode & 0o777, 0o755);
    const buttons = await driver.executeScript('return [...document.querySelectorAll("[data-testid=update-banner] button")].map((b) => b.textContent)');
    assert.deepEqual(buttons, ['Restart now', 'Later']);
    assert.deepEqual(JSON.parse(await driver.executeScript('return localStorage.getItem("vorn-screenshot-updater-pending-restart")')), {
      sourceVersion: '0.1.37', targetVersion: '0.1.38', restartReady: true,
    });
    await snap(driver, 'update-restart.png');
  });

  await t.test('the endpoint may redirect to HTTPS only: a plain HTTP manifest is never fetched', async () => {
    redirect = `http://127.0.0.1:${plain.address().port}/native/stable/latest/latest.json`;
    const refused = await invoke(driver, 'plugin:updater|check', { timeout: 20000 });
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.match(refused.error, /refusing a redirect to a non-HTTPS address/);
    assert.deepEqual(plainAsked, []);
    redirect = `${base}/moved/latest.json`;
    const followed = await invoke(driver, 'plugin:updater|check', { timeout: 20000 });
    assert.equal(followed.ok, true, JSON.stringify(followed));
    assert.equal(followed.value.version, '0.1.38');
    assert.ok(asked.includes('/moved/latest.json'));
    redirect = null;
  });
});
