// Hotkey benchmark: from the XTest press of the full-screen capture hotkey to the page's receipt
// of "native-screenshot-captured", at 1920 x 1080, with the window shown before each press.
// Baselines from the same run: a bare command round trip, and the same capture asked for by the
// page itself. Prints figures; never pass/fail.
import { spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { keyPresser } from '../tests/e2e/lib/xkeys.mjs';

const PRESSES = Number(process.argv[2] || 5);
const HOTKEY = 'ctrl+alt+f';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => xs.map((v) => v.toFixed(1)).join(', ');

// Times a command from the page, the page's clock on both ends.
async function timed(driver, name, args) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     const t0 = performance.now();
     window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}))
       .then(() => done(performance.now() - t0), (e) => done('error: ' + String(e && e.message || e)));`,
    name,
    args,
  );
}

const env = await new Env().start({ bus: true, width: 1920, height: 1080 });
try {
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, captureHotkeys: { fullscreen: [HOTKEY] } });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  await waitFor(() => env.output().includes(`${HOTKEY} (fullscreen)`), 20000, 'hotkey registered');

  await invoke(driver, 'plugin:event|listen', { event: 'native-screenshot-captured' });
  await driver.executeScript(`
    window.__benchSeen = [];
    const prev = window.__vorn_dispatch;
    window.__vorn_dispatch = (name, payload) => {
      if (name === 'native-screenshot-captured')
        window.__benchSeen.push({at: performance.timeOrigin + performance.now(), width: payload.width, height: payload.height});
      if (prev) prev(name, payload);
    };`);
  const seen = () => driver.executeScript('return window.__benchSeen');
  const shown = () =>
    /Map State: IsViewable/.test(spawnSync('xwininfo', ['-name', 'Vorn Screenshot'], { env: env.env, encoding: 'utf8' }).stdout || '');

  const presser = await keyPresser(env, ['Control_L', 'Alt_L', 'f']);

  // Warm-up: the first capture also pays for first-use set-up on both sides.
  const rounds = [];
  for (let i = 0; i <= PRESSES; i++) {
    await waitFor(shown, 15000, 'main window shown');
    await sleep(1000);
    const before = (await seen()).length;
    const at = await presser.press();
    const got = await waitFor(async () => (await seen())[before], 15000, 'native-screenshot-captured');
    if (got.width !== 1920 || got.height !== 1080) throw new Error(`capture was ${got.width} x ${got.height}`);
    if (i > 0) rounds.push(got.at - at);
  }

  await waitFor(shown, 15000, 'main window shown');
  await sleep(1000);
  // The page's clock is coarse; a bare round trip is timed as a run of 50.
  const trips = [];
  for (let i = 0; i < 5; i++) {
    const ms = await driver.executeAsyncScript(
      `const done = arguments[0];
       const t0 = performance.now();
       (async () => {
         for (let k = 0; k < 50; k++)
           await window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_app_info', args: {}}));
         done((performance.now() - t0) / 50);
       })();`,
    );
    trips.push(ms);
  }
  const direct = [];
  for (let i = 0; i <= PRESSES; i++) {
    await sleep(1000);
    const ms = await timed(driver, 'capture_screen', { mode: 'fullscreen', copyToCb: true, restoreWindow: true });
    if (typeof ms !== 'number') throw new Error(ms);
    if (i > 0) direct.push(ms);
  }

  const hk = median(rounds);
  const cs = median(direct);
  const rt = median(trips);
  console.log(`hotkey press to page receipt (1920x1080, ${HOTKEY}): median ${hk.toFixed(1)} ms (${fmt(rounds)})`);
  console.log(`  baseline capture_screen from the page: median ${cs.toFixed(1)} ms (${fmt(direct)}); ratio hotkey/direct ${(hk / cs).toFixed(2)}`);
  console.log(`  baseline get_app_info round trip: median ${rt.toFixed(2)} ms`);
  console.log(`  of which the fixed hide pause before capturing: 160 ms; reference peer to visible overlay: ~330 ms`);
} finally {
  await env.stop();
}
