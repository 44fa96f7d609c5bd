// Window targeting through the page: real xterms under openbox, the program's own main window and
// a stand-in overlay window on top of them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { Env, invoke, waitFor } from '../lib/harness.mjs';

// Title and client rectangle of the named window, as xwininfo reports them.
function info(env, args) {
  const out = spawnSync('xwininfo', args, { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '';
  const num = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
  const id = /Window id: (0x[0-9a-f]+)/.exec(out)?.[1];
  return id && {
    id: Number(id),
    title: /Window id: 0x[0-9a-f]+ "(.*)"/.exec(out)?.[1],
    x: num('Absolute upper-left X'),
    y: num('Absolute upper-left Y'),
    width: num('Width'),
    height: num('Height'),
  };
}

test('window targeting over real windows', async (t) => {
  const env = await new Env().start({ width: 1600, height: 1000 });
  const terms = [];
  t.after(async () => {
    for (const p of terms) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  const term = (title, geometry) => terms.push(spawn('xterm', ['-T', title, '-geometry', geometry], { env: env.env, stdio: 'ignore' }));
  term('under "both"', '200x70+0+0');
  term('small-term', '40x10+1300+600');
  await waitFor(() => info(env, ['-name', 'small-term']), 10000, 'xterms mapped');
  term('Region Selection', '40x10+30+30');
  await waitFor(() => info(env, ['-name', 'Region Selection']), 10000, 'overlay stand-in mapped');

  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  const big = info(env, ['-name', 'under "both"']);
  const small = info(env, ['-name', 'small-term']);
  // The main window sits over the big xterm.
  const main = await waitFor(() => {
    spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$', 'windowmove', '400', '150'], { env: env.env, timeout: 5000 });
    const m = info(env, ['-name', 'Vorn Screenshot']);
    return m && m.x >= 400 && m.y >= 150 && m;
  }, 10000, 'main window moved');

  await t.test('each xterm is named with its real title and rectangle, its child region first', async () => {
    for (const [w, x, y] of [[small, small.x + 20, small.y + 20], [big, big.x + 5, big.y + big.height - 5]]) {
      const elements = await invoke(driver, 'get_elements_at_point', { x, y });
      assert.ok(elements.ok, elements.error);
      const list = elements.value;
      assert.ok(list.length >= 2, JSON.stringify(list));
      assert.deepEqual(list.at(-1), { height: w.height, id: w.id, title: w.title, width: w.width, x: w.x, y: w.y });
      assert.notEqual(list[0].id, w.id);
      assert.equal(list[0].title, `Window 0x${list[0].id.toString(16)}`);
      const one = await invoke(driver, 'get_window_at_point', { x, y });
      assert.deepEqual(one.value, list[0]);
      const scroll = await invoke(driver, 'get_scroll_window_at_point', { x, y });
      assert.deepEqual(scroll.value, { ...list.at(-1) });
    }
    assert.equal(big.title, 'under "both"');
  });

  await t.test('the overlay stand-in and the main window are looked through', async () => {
    for (const [x, y] of [[40, 60], [main.x + 30, main.y + 30]]) {
      const r = await invoke(driver, 'get_elements_at_point', { x, y });
      assert.ok(r.ok, r.error);
      assert.equal(r.value.at(-1).id, big.id, JSON.stringify(r.value));
      assert.ok(!r.value.some((w) => /Region Selection|Vorn Screenshot/.test(w.title)));
    }
  });

  await t.test('the empty desktop has no window; every decoded call is logged', async () => {
    const x = 1590, y = 990;
    const one = await invoke(driver, 'get_window_at_point', { x, y });
    assert.deepEqual(one, { ok: false, error: 'No window found at this position' });
    const scroll = await invoke(driver, 'get_scroll_window_at_point', { x, y });
    assert.equal(scroll.error, 'No window found at this position');
    const all = await invoke(driver, 'get_elements_at_point', { x, y });
    assert.deepEqual(all, { ok: true, value: [] });
    const missing = await invoke(driver, 'get_window_at_point', { x: 5 });
    assert.equal(missing.ok, false);
    await waitFor(() => env.output().includes(`get_window_at_point called with x=${x}, y=${y}`), 5000, 'log line');
    assert.ok(!env.output().includes('get_window_at_point called with x=5,'));
  });
});
