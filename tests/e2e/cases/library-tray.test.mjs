// Closed to the tray, the main window's editor gives up what it draws for the open capture (its
// stage and decoded picture); shown again, it draws the same capture with its annotations and
// undo history as they were.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import { By, Key, Origin } from 'selenium-webdriver';
import { Env, sleep, waitFor } from '../lib/harness.mjs';

const STAGE = `const st = window.Konva && Konva.stages.find((s) => s.container().isConnected && s.findOne('.capture-surface'));`;

const stageState = (driver) =>
  driver
    .executeScript(
      `${STAGE}
       const img = st && st.findOne('.capture-surface').image();
       return { stages: window.Konva ? Konva.stages.length : 0, drawn: !!img && img.complete && img.naturalWidth > 0,
         annotations: st ? st.find('.annotation').length : 0,
         cardThumb: !!document.querySelector('[data-testid=recent-list] [data-screenshot-id] img') };`,
    )
    .catch((err) => ({ error: String(err) }));

const mainShown = (env) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout?.trim() !== '';

async function dragOnImage(driver, from, to) {
  const [a, b] = await driver.executeScript(
    `${STAGE}
     const r = st.findOne('.capture-surface').getClientRect(); const c = st.container().getBoundingClientRect();
     const at = (p) => ({ x: Math.round(c.left + r.x + p[0] * st.scaleX()), y: Math.round(c.top + r.y + p[1] * st.scaleX()) });
     return [at(arguments[0]), at(arguments[1])];`,
    from,
    to,
  );
  await driver
    .actions({ async: true })
    .move({ x: a.x, y: a.y, origin: Origin.VIEWPORT })
    .press()
    .move({ x: Math.round((a.x + b.x) / 2), y: Math.round((a.y + b.y) / 2), origin: Origin.VIEWPORT, duration: 30 })
    .move({ x: b.x, y: b.y, origin: Origin.VIEWPORT, duration: 30 })
    .release()
    .perform();
  await sleep(100);
}

test('closed to the tray the editor lets go of its drawing, and shows the same capture when it comes back', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  env.writeSettings({ minimizeToTray: true, launchAtStartup: false });
  const driver = await env.session();
  const stage = { look: () => stageState(driver) };

  await t.test('a capture is drawn with two rectangles on it', async () => {
    env.launch(['--capture=fullscreen']);
    await waitFor((s) => s.drawn && s.cardThumb, 30000, 'the capture on the stage and its card thumbnail', stage);
    await waitFor(() => mainShown(env), 10000, 'the main window shown');
    await driver.findElement(By.css('[data-testid="editor-toolbar"] button[data-tool="rectangle"]')).click();
    await dragOnImage(driver, [100, 100], [300, 250]);
    await dragOnImage(driver, [400, 100], [600, 250]);
    await waitFor((s) => s.annotations === 2, 5000, 'two annotations', stage);
  });

  await t.test('closed to the tray: no stage is left', async () => {
    spawnSync('wmctrl', ['-F', '-c', 'Vorn Screenshot'], { env: env.env, timeout: 5000 });
    await waitFor(() => !mainShown(env), 10000, 'the main window hidden');
    await waitFor((s) => s.stages === 0, 15000, 'the stage released', stage);
  });

  await t.test('shown again: the capture, its annotations and its undo history are back', async () => {
    env.launch([]);
    await waitFor(() => mainShown(env), 10000, 'the main window shown again');
    await waitFor((s) => s.drawn && s.annotations === 2 && s.stages === 1, 15000, 'the capture drawn again', stage);
    await driver.executeScript(`document.querySelector('[data-testid=editor-scroll-area]').focus()`).catch(() => {});
    await driver.actions({ async: true }).keyDown(Key.CONTROL).keyDown('z').keyUp('z').keyUp(Key.CONTROL).perform();
    await waitFor((s) => s.annotations === 1, 5000, 'one rectangle undone', stage);
  });
});
