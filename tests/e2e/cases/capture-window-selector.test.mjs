// The window selector: a window request while the main window is hidden brings it forward, the
// selector lists the open windows with live previews, and a click captures the chosen one.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';

const count = (driver, css) => driver.executeScript('return document.querySelectorAll(arguments[0]).length', css).catch(() => 0);

function visibleMain(env) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8' });
  return r.status === 0 && r.stdout.trim() !== '';
}

test('window selector with previews', async (t) => {
  const env = await new Env().start({ bus: true });
  const terms = [];
  t.after(async () => {
    for (const p of terms) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  for (const [title, geom] of [['alpha-term', '60x20+50+50'], ['beta-term', '80x24+700+300']]) {
    const p = spawn('xterm', ['-T', title, '-geometry', geom], { env: env.env, stdio: 'ignore' });
    terms.push(p);
  }
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(async () => (await count(driver, '[data-testid=sidebar]')) > 0, 15000, 'sidebar');
  await waitFor(() => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', 'beta-term'], { env: env.env, encoding: 'utf8' });
    return r.status === 0;
  }, 10000, 'xterms');

  await t.test('a window request with the main window hidden shows it and opens the selector', async () => {
    await invoke(driver, 'close_main_window_to_background');
    await waitFor(() => !visibleMain(env), 5000, 'main window hidden');
    const second = env.launch(['--capture=window']);
    await second.exited;
    await waitFor(() => visibleMain(env), 10000, 'main window shown');
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 1, 10000, 'selector open');
  });

  await t.test('the two xterms are listed with previews, the main window is not', async () => {
    await waitFor(async () => (await count(driver, '[data-testid=window-selector] img[alt$="-term"]')) === 2, 15000, 'two previews');
    const titles = await driver.executeScript(
      `return [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].map((e) => e.querySelector('[title]').getAttribute('title'))`,
    );
    assert.ok(titles.includes('alpha-term') && titles.includes('beta-term'), JSON.stringify(titles));
    assert.ok(!titles.some((x) => x.includes('Vorn Screenshot')));
  });

  await t.test('a click captures the chosen window', async () => {
    await driver.executeScript(
      `const card = [...document.querySelectorAll('[data-testid=window-selector] [data-window-id]')].find((e) => e.querySelector('[title="beta-term"]')); card.click();`,
    );
    await waitFor(async () => (await count(driver, '[data-testid=window-selector]')) === 0, 5000, 'selector closed');
    await waitFor(async () => (await count(driver, '[data-testid=recent-list] [data-screenshot-id]')) === 1, 10000, 'screenshot');
    const info = spawnSync('xwininfo', ['-name', 'beta-term'], { env: env.env, encoding: 'utf8' }).stdout;
    const size = [Number(/Width: (\d+)/.exec(info)[1]), Number(/Height: (\d+)/.exec(info)[1])];
    const file = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
    const entry = await waitFor(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8')).screenshots[0];
      } catch {
        return null;
      }
    }, 10000, 'manifest entry');
    assert.equal(entry.captureMode, 'window');
    assert.deepEqual([entry.width, entry.height], size);
  });
});
