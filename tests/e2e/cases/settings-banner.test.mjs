// The settings view's banner after a save takes no room from the controls: a switch stays where
// the pointer was aimed while the banner shows, and a click there still reaches it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { Env, waitFor } from '../lib/harness.mjs';

const inPage = (driver, script, ...args) => driver.executeScript(script, ...args).catch(() => null);

// The switch's box and what a pointer at its centre would hit.
const SWITCH = `
  const input = document.querySelector('input[aria-label="' + arguments[0] + '"]');
  const box = input.closest('label').getBoundingClientRect();
  const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  return { x: box.x, y: box.y, reaches: !!hit && input.closest('label').contains(hit) };`;

test('settings banner', { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1280, height: 800 });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const driver = await env.session();
  await waitFor(() => inPage(driver, 'return !!document.querySelector(\'button[title="Settings"]\')'), 15000, 'sidebar');
  await driver.findElement(By.css('button[title="Settings"]')).click();
  await waitFor(
    () => inPage(driver, `return [...document.querySelectorAll('[data-testid=settings-view] button')].some((b) => b.textContent === 'Save' && !b.disabled)`),
    15000,
    'Save enabled',
  );

  await t.test('while "Settings saved successfully!" shows, every switch keeps its place and takes the click', async () => {
    const labels = ['Open at login', 'Minimize to system tray'];
    const before = [];
    for (const l of labels) before.push(await inPage(driver, SWITCH, l));
    await inPage(driver, `[...document.querySelectorAll('[data-testid=settings-view] button')].find((b) => b.textContent === 'Save').click()`);
    await waitFor(
      () => inPage(driver, `return document.querySelector('[data-testid=settings-banner]')?.textContent === 'Settings saved successfully!'`),
      10000,
      'saved banner',
    );
    for (const [i, l] of labels.entries()) {
      assert.deepEqual(await inPage(driver, SWITCH, l), { ...before[i], reaches: true }, l);
    }
  });
});
