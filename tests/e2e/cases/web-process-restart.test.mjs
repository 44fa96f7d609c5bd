// The shared web process ending (killed, out of memory) takes the main window's page with it: the
// page loads again, what is sent to it meanwhile waits until it listens, and once it has drawn
// nothing more is kept back for it. Driven from outside: WebKitWebDriver ends its session with the
// web process, so the program runs on its own and is watched through its log, its library and X.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, waitFor } from '../lib/harness.mjs';
import { comm, tree } from '../../../bench/proctree.mjs';

const webProcesses = (pid) => tree(pid).filter((p) => p !== pid && comm(p).startsWith('WebKitWebProces'));

const windowsNamed = (env, name) =>
  (spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '')
    .split('\n')
    .filter(Boolean);

test('the main page loaded again after its web process was killed gets what is sent to it, and nothing is kept back once it has drawn', { timeout: 220000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const library = path.join(env.home, '.local/share/com.vorn.screenshot/library');
  const listed = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots.length;
    } catch {
      return 0;
    }
  };
  const app = env.launch([]);
  // The window comes into view once its page has drawn.
  await waitFor(() => windowsNamed(env, '^Vorn Screenshot$').length > 0, 60000, 'the main window in view');

  const web = await waitFor(() => {
    const found = webProcesses(app.pid);
    return found.length > 0 ? found : null;
  }, 10000, "the program's web process");
  for (const pid of web) process.kill(pid, 'SIGKILL');
  await waitFor(() => /\[shell\] web process ended window=main /.test(app.err), 20000, 'the shell hearing that the web process ended');
  await waitFor(() => /\[shell\] page drawn again window=main /.test(app.err), 90000, 'the page loaded again and drawn');
  const since = app.err.length;
  const afterDrawn = () => app.err.slice(since);
  // What the shell kept back for the main page since, by event.
  const keptBack = () => [...afterDrawn().matchAll(/\[shell\] event (?:held|kept) for the page loading again event=(\S+) window=main\b/g)].map((m) => m[1]);

  await t.test('a capture asked for from outside reaches the page loaded again, which lists it', async () => {
    const second = env.launch(['--capture=fullscreen']);
    assert.equal((await second.exited).code, 0, second.err);
    await waitFor(() => listed() === 1, 60000, 'the capture in the library manifest');
  });

  await t.test('a region selection opened and cancelled sends the main window events it does not listen to; none is kept back for it', async () => {
    const region = env.launch(['--capture=region']);
    assert.equal((await region.exited).code, 0, region.err);
    await waitFor(() => /phase=overlay_visible/.test(afterDrawn()), 60000, 'the region overlay in view');
    await waitFor(() => windowsNamed(env, '^Region Selection$').length > 0, 20000, 'the overlay window mapped');
    spawnSync('xdotool', ['key', 'Escape'], { env: env.env, timeout: 5000 });
    await waitFor(() => windowsNamed(env, '^Region Selection$').length === 0, 20000, 'the overlay gone after Escape');
    // The shell hands events to the page in the order they were sent: once the next capture is
    // listed, whatever the cancel sent has been delivered or kept back.
    const second = env.launch(['--capture=fullscreen']);
    assert.equal((await second.exited).code, 0, second.err);
    await waitFor(() => listed() === 2, 60000, 'the second capture in the library manifest');
    assert.deepEqual(keptBack(), []);
  });
});
