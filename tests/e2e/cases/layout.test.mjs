// The main window's layout as the user meets it: tokens applied, and a screenshot of it kept.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, frames, repo, waitFor } from '../lib/harness.mjs';

test('the main layout shows with the design tokens applied', async (t) => {
  const env = await new Env().start();
  t.after(() => env.stop());
  const driver = await env.session();
  await waitFor(() => driver.executeScript('return document.getElementById("root")?.childElementCount > 0'), 15000, 'render');
  const tokens = await driver.executeScript(`
    const s = getComputedStyle(document.documentElement);
    return { accent: s.getPropertyValue('--color-accent').trim(), secondary: s.getPropertyValue('--color-secondary').trim() };`);
  assert.deepEqual(tokens, { accent: '#bc2026', secondary: '#1b2232' });
  // Something on the page is really painted with a token, not only declared.
  const painted = await driver.executeScript(`
    const want = new Set(['rgb(27, 34, 50)', 'rgb(188, 32, 38)', 'rgb(169, 178, 188)']);
    return [...document.querySelectorAll('*')].some((e) => {
      const c = getComputedStyle(e);
      return want.has(c.backgroundColor) || want.has(c.color);
    });`);
  assert.ok(painted, 'an element uses a token colour');
  for (const label of ['Library', 'Settings'])
    assert.ok((await driver.findElements({ css: `button[title="${label}"], [aria-label="${label}"]` })).length > 0 ||
      (await driver.executeScript(`return document.body.innerText.includes(${JSON.stringify(label)})`)), label);
  // Two animation frames so the screenshot shows the finished layout. The picture is taken from
  // the X server: WebKitWebDriver's own screenshot can wait forever for a frame.
  await frames(driver, 2);
  const dir = path.join(repo, 'build', 'e2e-artifacts');
  fs.mkdirSync(dir, { recursive: true });
  const shot = spawnSync('maim', [path.join(dir, 'main-window.png')], { env: env.env, timeout: 10000 });
  assert.equal(shot.status, 0, String(shot.stderr));
  assert.ok(fs.statSync(path.join(dir, 'main-window.png')).size > 1000);
});
