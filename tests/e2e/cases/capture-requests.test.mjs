// A capture request is never lost: the region hotkey pressed right after a session ended (a
// quick-editor Copy, Escape, a right click) brings the next overlay; a hotkey pressed while one of
// the page's notices is open takes its capture and shows it; and the overlay keeps the keyboard
// when another window maps over it, so Escape still closes it.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { Env, invoke, sleep, waitFor } from '../lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const FIXTURE = path.join(here, '..', 'fixtures', 'overlay_windows.py');
const HOTKEY = 'ctrl+shift+a';
const FULL_HOTKEY = 'ctrl+shift+f';

function tool(env, cmd, args, timeout = 5000) {
  return spawnSync(cmd, args, { env: env.env, encoding: 'utf8', timeout });
}
function xdo(env, ...args) {
  const r = tool(env, 'xdotool', args, 10000);
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
}
const visible = (env, name) => {
  const r = tool(env, 'xdotool', ['search', '--onlyvisible', '--name', name]);
  return r.status === 0 ? r.stdout.trim().split('\n').filter(Boolean) : [];
};
const overlays = (env) => visible(env, '^Region Selection$');
const activeWindow = (env) => Number.parseInt((/0x[0-9a-f]+/.exec(tool(env, 'xprop', ['-root', '_NET_ACTIVE_WINDOW']).stdout || '') || ['0'])[0], 16);
// Sessions whose overlays came on screen, as the program logs them.
const shownSessions = (env) => (env.output().match(/\[selector\/session \d+\] phase=overlay_visible/g) || []).length;

function clipboardHasPng(env) {
  const r = spawnSync('xclip', ['-selection', 'clipboard', '-t', 'image/png', '-o'], { env: env.env, timeout: 3000 });
  return r.status === 0 && r.stdout.length > 8 && r.stdout.subarray(1, 4).toString() === 'PNG';
}
function clearClipboard(env) {
  spawnSync('sh', ['-c', 'printf cleared | xclip -selection clipboard -i'], { env: env.env, timeout: 3000 });
}
function manifest(env) {
  try {
    return JSON.parse(fs.readFileSync(path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json'), 'utf8')).screenshots;
  } catch {
    return [];
  }
}

async function started(t, settings) {
  const env = await new Env().start({ bus: true });
  const procs = [];
  t.after(async () => {
    for (const p of procs) if (p.exitCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true, ...settings });
  const driver = await env.session();
  await waitFor(async () => (await driver.executeScript('return document.querySelectorAll("[data-testid=sidebar]").length').catch(() => 0)) > 0, 15000, 'sidebar');
  await waitFor(() => env.output().includes(`${HOTKEY} (region)`) || env.output().includes(`${FULL_HOTKEY} (fullscreen)`), 30000, 'hotkeys registered');
  return { env, driver, procs };
}

// The region hotkey; answers once a session after `before` has its overlay on screen.
async function hotkeyBringsOverlay(env, before, ms = 10000) {
  xdo(env, 'key', HOTKEY);
  try {
    await waitFor(() => shownSessions(env) > before && overlays(env).length > 0, ms, 'a new overlay');
    return true;
  } catch {
    return false;
  }
}

async function focusedOverlay(env) {
  await waitFor(() => {
    const [id] = overlays(env);
    return id && activeWindow(env) === Number(id);
  }, 5000, 'overlay focused');
}

// Ends the session on screen the way `how` says; resolves at the moment the user's ending is done.
async function endSession(env, how) {
  if (how === 'escape') {
    await focusedOverlay(env);
    xdo(env, 'key', 'Escape');
    return;
  }
  if (how === 'right click') {
    await focusedOverlay(env);
    xdo(env, 'mousemove', '400', '400', 'click', '3');
    return;
  }
  // Copy: a drag opens the quick editor; Ctrl+C is pressed until the region is on the clipboard.
  clearClipboard(env);
  await focusedOverlay(env);
  xdo(env, 'mousemove', '100', '100', 'mousedown', '1', 'mousemove', '300', '250', 'mousemove', '400', '300', 'mouseup', '1');
  let presses = 0;
  await waitFor(() => {
    if (clipboardHasPng(env)) return true;
    if (presses++ % 10 === 0) xdo(env, 'key', 'ctrl+c');
    return false;
  }, 20000, 'the Copy on the clipboard');
}

test('the region hotkey pressed right after a session ends brings the next overlay', { timeout: 400000 }, async (t) => {
  const { env, driver } = await started(t, { captureHotkeys: { region: [HOTKEY] } });
  await invoke(driver, 'close_main_window_to_background');
  assert.ok(await hotkeyBringsOverlay(env, shownSessions(env), 20000), 'the first overlay');

  for (const how of (process.env.VORN_ENDINGS || 'copy,escape,right click').split(',')) {
    await t.test(`after ${how}: 0.1, 0.2 and 0.5 s later, 9 of 9`, async () => {
      const missed = [];
      for (const delay of [100, 200, 500]) {
        for (let round = 1; round <= 3; round++) {
          const before = shownSessions(env);
          await endSession(env, how);
          await sleep(delay);
          if (!(await hotkeyBringsOverlay(env, before))) {
            missed.push(`${delay} ms, round ${round}`);
            // The next round starts from an overlay on screen again.
            await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed');
            assert.ok(await hotkeyBringsOverlay(env, shownSessions(env), 20000), 'an overlay for the next round');
          }
        }
      }
      if (process.env.VORN_KEEP_LOG) fs.writeFileSync(process.env.VORN_KEEP_LOG, env.output());
      const log = env.output().split('\n').filter((l) => /\[selector\/(start|close)\]/.test(l)).slice(-6);
      assert.deepEqual(missed, [], `presses without an overlay; last log: ${log.join(' | ')}`);
    });
  }
  xdo(env, 'key', 'Escape');
  await waitFor(() => overlays(env).length === 0, 10000, 'overlays closed at the end');
});

test('a hotkey pressed while a notice is open takes its capture and shows it', { timeout: 200000 }, async (t) => {
  const { env, driver } = await started(t, { captureHotkeys: { fullscreen: [FULL_HOTKEY] } });
  // A capture the page cannot take in: its notice opens in the page.
  await driver.executeScript(`window.__vorn_dispatch('native-screenshot-captured', { width: 0, height: 0 })`);
  const notice = () => driver.executeScript(`const d = document.querySelector('[data-testid=notice-dialog]');
    return d && { title: d.querySelector('[data-testid=notice-title]').textContent, text: d.querySelector('[data-testid=notice-text]').textContent }`);
  const shown = await waitFor(notice, 10000, 'the notice');
  assert.deepEqual(shown, { title: 'Vorn Screenshot', text: 'Capture failed: invalid image dimensions.' });

  xdo(env, 'key', FULL_HOTKEY);
  await waitFor(() => manifest(env).length === 1, 30000, 'the capture in the library');
  const entry = await waitFor(
    () => driver.executeScript('return document.querySelector("[data-testid=recent-list] [data-screenshot-id]")?.textContent || ""').catch(() => ''),
    10000,
    'the capture in the editor',
  );
  assert.match(entry, /Screenshot /);
  await waitFor(() => visible(env, '^Vorn Screenshot$').length > 0, 10000, 'the main window shown');
  // The notice is still there to be read, and its OK closes it.
  assert.deepEqual(await notice(), shown);
  await driver.executeScript(`document.querySelector('[data-testid=notice-ok]').click()`);
  await waitFor(async () => (await notice()) === null, 5000, 'the notice closed');
});

test('Escape closes the overlay after another window mapped over it', { timeout: 200000 }, async (t) => {
  const { env, driver, procs } = await started(t, { captureHotkeys: { region: [HOTKEY] } });
  await invoke(driver, 'close_main_window_to_background');
  assert.ok(await hotkeyBringsOverlay(env, shownSessions(env), 20000), 'the overlay');
  await focusedOverlay(env);
  const [overlay] = overlays(env);
  const p = spawn('python3', [FIXTURE, 'pattern', '300x200+200+200', 'late-window'], { env: env.env, stdio: ['ignore', 'pipe', 'ignore'] });
  procs.push(p);
  let out = '';
  p.stdout.on('data', (d) => (out += d));
  await waitFor(() => out.includes('ready') && visible(env, '^late-window$').length > 0, 15000, 'the late window mapped');
  // The window manager gave it the focus; the overlay takes it back.
  await waitFor(() => activeWindow(env) === Number(overlay), 5000, 'the overlay focused again').catch(() => {});
  xdo(env, 'key', 'Escape');
  await waitFor(() => overlays(env).length === 0, 10000, 'the overlay closed by Escape');
});
