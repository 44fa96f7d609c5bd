// The save dialog opens in a folder of the user's (the default path's, else Pictures), never in
// the folder the program happened to be started from.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';

test('the save dialog starts in the default path\'s folder, else in Pictures', { timeout: 180000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(() => env.stop());
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  const xdo = (...a) => spawnSync('xdotool', a, { env: env.env, encoding: 'utf8', timeout: 10000 });
  const pictures = path.join(env.home, 'Pictures');
  const downloads = path.join(env.home, 'Downloads');
  // What the dialog answers when the user takes the proposed name as it stands: its folder shows.
  for (const [defaultPath, want] of [
    ['vornscreenshot_1.png', path.join(pictures, 'vornscreenshot_1.png')],
    [path.join(env.home, 'not-made', 'vornscreenshot_2.png'), path.join(pictures, 'vornscreenshot_2.png')],
    [path.join(downloads, 'vornscreenshot_3.png'), path.join(downloads, 'vornscreenshot_3.png')],
  ]) {
    const answer = invoke(driver, 'plugin:dialog|save', { defaultPath, filters: [{ name: 'PNG Image', extensions: ['png'] }] });
    const dialog = await waitFor(() => xdo('search', '--onlyvisible', '--name', '^Save$').stdout.trim().split('\n')[0], 20000, 'save dialog');
    // A key sent before the dialog takes input is lost: Return again until it answers (bounded).
    let r = null;
    answer.then((v) => (r = v));
    await waitFor(async () => {
      xdo('windowactivate', '--sync', dialog);
      xdo('key', 'Return');
      await Promise.race([answer, sleep(1000)]);
      return r;
    }, 20000, 'the dialog\'s answer');
    assert.deepEqual(r, { ok: true, value: want }, defaultPath);
    await waitFor(() => xdo('search', '--onlyvisible', '--name', '^Save$').stdout.trim() === '', 10000, 'dialog closed');
  }
});
