// Captures launched back to back, each as soon as the one before is in the library, all land:
// in the manifest, as image files that stay, and in the page's list, in order.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { Env, sleep, waitFor } from '../lib/harness.mjs';
import { recentIds } from '../lib/recent.mjs';

const CAPTURES = 4;

test('back-to-back launch captures are all kept', { timeout: 220000 }, async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const listed = () => {
    try {
      return JSON.parse(fs.readFileSync(path.join(library, 'manifest.json'), 'utf8')).screenshots.map((s) => s.id);
    } catch {
      return [];
    }
  };
  const imageThere = (id) => fs.existsSync(path.join(library, 'images', `${id}.png`));

  const driver = await env.session();
  await waitFor(() => driver.executeScript('return !!document.querySelector("[data-testid=sidebar]")').catch(() => false), 15000, 'sidebar');
  const view = () => driver.executeScript('const e = document.querySelector("[data-view]"); return e && e.dataset.view').catch(() => null);

  // Each launch goes out the moment the capture before it has its manifest entry.
  async function burst() {
    const before = listed();
    for (let i = 1; i <= CAPTURES; i++) {
      await env.launch(['--capture=fullscreen']).exited;
      await waitFor(() => listed().length >= before.length + i, 20000, `capture ${i} of ${CAPTURES} in the manifest`);
    }
    const ids = listed().slice(0, CAPTURES);
    assert.deepEqual(listed().slice(CAPTURES), before, 'the earlier screenshots stay listed after the new ones');
    return ids;
  }

  // Every image stays there, and the page lists them newest first.
  async function allKept(ids) {
    // A deletion would follow a save that lists them: watched for the time of a few saves.
    const until = Date.now() + 3000;
    do {
      assert.deepEqual(listed().slice(0, ids.length), ids);
      assert.deepEqual(ids.filter((id) => !imageThere(id)), [], 'image files missing');
      await sleep(100);
    } while (Date.now() < until);
    const shown = await waitFor(async () => {
      const r = await recentIds(driver, null);
      return r && r.length >= ids.length ? r : null;
    }, 10000, 'the page listing every capture');
    assert.deepEqual(shown.slice(0, ids.length), ids);
  }

  await t.test('starting from the library view', async () => {
    await driver.executeScript('document.querySelector("button[title=Library]").click()');
    await waitFor(async () => (await view()) === 'library', 5000, 'library view');
    const ids = await burst();
    await allKept(ids);
    assert.equal(await view(), 'workspace');
  });

  await t.test('while the editor shows', async () => {
    assert.equal(await view(), 'workspace');
    const ids = await burst();
    await allKept(ids);
  });
});
