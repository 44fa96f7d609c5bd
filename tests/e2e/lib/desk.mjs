// A desktop for window-capture cases: the program's display with applications started on it
// (and xcompmgr when asked), each ended by its id before the display and home go.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, waitFor } from './harness.mjs';

export async function startDesk(t, { compositor = false, width = 1600, height = 1000 } = {}) {
  const env = await new Env().start({ bus: true, width, height });
  const kids = [];
  const run = (cmd, args) => {
    const p = spawn(cmd, args, { env: env.env, stdio: 'ignore' });
    kids.push(p);
    return p;
  };
  t.after(async () => {
    // Ended before the home they write into is removed.
    for (const p of kids) if (p.exitCode === null) p.kill('SIGTERM');
    await waitFor(() => kids.every((p) => p.exitCode !== null || p.signalCode !== null), 10000, 'applications ended').catch(() => {
      for (const p of kids) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    });
    // A browser's helpers outlive it a moment, writing into its profile below the home's root.
    const helpers = () =>
      fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).some((d) => {
        try {
          return fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').includes(path.join(env.root, 'profile'));
        } catch {
          return false;
        }
      });
    await waitFor(() => !helpers(), 10000, 'browser helpers ended').catch(() => {});
    await env.stop();
  });
  if (compositor) {
    run('xcompmgr', []);
    // It names its own window once it has taken the screen.
    await waitFor(
      () => /"xcompmgr"/.test(spawnSync('xwininfo', ['-root', '-children'], { env: env.env, encoding: 'utf8', timeout: 3000 }).stdout || ''),
      10000,
      'xcompmgr running',
    );
  }
  return { env, run, profile: path.join(env.root, 'profile') };
}
