// Ending the program on purpose right after a capture loses nothing: the window manager's close
// (with minimise-to-tray off), SIGTERM and a session logout wait for the page's pending library
// save, like Quit.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';
import { startSessionManager } from '../lib/session_manager.mjs';

// The program is the driver's child.
function programPid(env) {
  const drv = env.driverProc.pid;
  for (const task of fs.readdirSync(`/proc/${drv}/task`)) {
    const kids = fs.readFileSync(`/proc/${drv}/task/${task}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
    for (const k of kids) {
      const cmd = fs.readFileSync(`/proc/${k}/cmdline`, 'utf8');
      if (cmd.includes('vorn-screenshot')) return Number(k);
    }
  }
  return null;
}

const alive = (pid) => {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^\d+ \(.*\) Z/.test(stat);
  } catch {
    return false;
  }
};

// Starts the program, takes one full-screen capture through the page's hotkey road and answers
// as soon as the page lists it, before its library save is due.
async function startWithCapture(env) {
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(async () => (await driver.executeScript('return !!document.querySelector("[data-testid=sidebar]")').catch(() => false)), 15000, 'sidebar');
  const pid = programPid(env);
  assert.ok(pid, 'program pid');
  const r = await invoke(driver, 'plugin:event|emit', { event: 'shortcut-triggered', payload: 'fullscreen' });
  assert.equal(r.ok, true, r.error);
  const [id] = await waitFor(async () => {
    const ids = await recentIds(driver);
    return ids.length === 1 ? ids : null;
  }, 20000, 'capture in the recent list');
  return { driver, pid, id };
}

const ENDINGS = {
  'window manager close': (env) => {
    const r = spawnSync('wmctrl', ['-c', 'Vorn Screenshot'], { env: env.env, timeout: 5000 });
    assert.equal(r.status, 0, String(r.stderr));
  },
  SIGTERM: (env, pid) => process.kill(pid, 'SIGTERM'),
};

for (const [ending, end] of Object.entries(ENDINGS)) {
  test(`${ending} right after a capture keeps it in the library`, { timeout: 90000 }, async (t) => {
    const env = await new Env().start();
    t.after(() => env.stop());
    env.writeSettings({ minimizeToTray: false });
    const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
    const { pid, id } = await startWithCapture(env);
    end(env, pid);
    await waitFor(() => !alive(pid), 10000, 'program exit');

    const manifest = JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
    assert.deepEqual(manifest.screenshots.map((s) => s.id), [id]);
    assert.deepEqual(fs.readdirSync(path.join(library, 'images')), [`${id}.png`]);
  });
}

test('a session logout right after a capture holds the logout until the library has it', { timeout: 90000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const sm = await startSessionManager(env);
  const { pid, id } = await startWithCapture(env);
  assert.ok(sm.said().some((e) => e.registered), 'registered with the session manager at start');
  sm.send('QueryEndSession');
  const uninhibit = await waitFor(() => sm.said().find((e) => e.uninhibit), 10000, 'logout released');
  // Released only once the page stored its library.
  const listed = JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots.map((s) => s.id);
  assert.deepEqual(listed, [id]);
  const inhibit = sm.said().find((e) => e.inhibit)?.inhibit;
  assert.deepEqual(inhibit, { cookie: uninhibit.uninhibit, reason: 'Saving the screenshot library', flags: 1 });
  assert.deepEqual(sm.said().find((e) => e.response)?.response, { ok: true, reason: '' });
  assert.ok(alive(pid), 'still running: the logout may be cancelled');

  sm.send('EndSession');
  await waitFor(() => !alive(pid), 10000, 'program exit at the end of the session');
  assert.deepEqual(fs.readdirSync(path.join(library, 'images')), [`${id}.png`]);
});

// The loop ends without a query first: the library is stored on the way out.
for (const signal of ['EndSession', 'Stop']) {
  test(`the session manager's ${signal} right after a capture keeps it in the library`, { timeout: 90000 }, async (t) => {
    const env = await new Env().start({ bus: true });
    t.after(() => env.stop());
    const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
    const sm = await startSessionManager(env);
    const { pid, id } = await startWithCapture(env);
    assert.ok(sm.said().some((e) => e.registered), 'registered with the session manager at start');
    sm.send(signal);
    await waitFor(() => !alive(pid), 10000, 'program exit');
    const manifest = JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8'));
    assert.deepEqual(manifest.screenshots.map((s) => s.id), [id]);
    assert.deepEqual(fs.readdirSync(path.join(library, 'images')), [`${id}.png`]);
  });
}
