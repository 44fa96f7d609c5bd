// The settings view in the real program: launch at login and a monitor hotkey recorded by
// pressing it, saved and in effect; a combination another X client holds; the save folder from
// the folder dialog and auto-save in the chosen format; the support text on the clipboard.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { Env, sleep, snap, waitFor } from '../lib/harness.mjs';
import { holdCtrlShiftH } from '../lib/xkeys.mjs';


// Within the settings view: the editor's toolbar behind it has buttons of the same names.
const byText = (tag, text) =>
  By.xpath(`//*[@data-testid="settings-view"]//${tag}[normalize-space()=${JSON.stringify(text)}]`);
const click = async (driver, locator) => {
  const el = await driver.findElement(locator);
  await driver.executeScript('arguments[0].scrollIntoView({block: "center"})', el);
  if (process.env.VORN_E2E_TRACE) console.error('click', String(locator));
  await el.click();
};
const inPage = (driver, script, ...args) => driver.executeScript(script, ...args).catch(() => null);
const textOf = (driver, testId) =>
  inPage(driver, 'const e = document.querySelector(`[data-testid="${arguments[0]}"]`); return e ? e.textContent : null', testId);

function key(env, combo) {
  // Real key events through the X server, so our own grabs and other clients' grabs apply.
  spawnSync('xdotool', ['search', '--name', '^Vorn Screenshot$', 'windowactivate', '--sync'], { env: env.env, timeout: 5000 });
  spawnSync('xdotool', ['key', '--clearmodifiers', combo], { env: env.env, timeout: 5000 });
}

async function openSettings(driver, tab) {
  await waitFor(() => inPage(driver, 'return !!document.querySelector(\'button[title="Settings"]\')'), 15000, 'sidebar');
  await click(driver, By.css('button[title="Settings"]'));
  await waitFor(() => inPage(driver, 'return !!document.querySelector("[data-testid=settings-view]")'), 10000, 'settings view');
  // Save opens once the file has been read.
  await waitFor(
    () => inPage(driver, `return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Save' && !b.disabled)`),
    10000,
    'Save enabled',
  );
  if (tab) await click(driver, byText('button', tab));
}

async function record(env, driver, mode, combo) {
  const before = env.output().split('Global shortcuts suspended').length;
  await click(driver, By.css(`[data-mode="${mode}"] button`));
  await waitFor(() => env.output().split('Global shortcuts suspended').length > before, 5000, 'grabs suspended');
  key(env, combo);
}

const chips = (driver, mode) =>
  inPage(driver, `return [...document.querySelectorAll('[data-mode="${mode}"] [data-binding]')].map((c) => c.dataset.binding)`);

async function save(driver) {
  await click(driver, byText('button', 'Save'));
  await waitFor(async () => (await textOf(driver, 'settings-banner')) === 'Settings saved successfully!', 10000, 'saved banner');
}

test('settings view', { timeout: 200000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1280, height: 800 });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const configDir = path.join(env.home, '.config', 'Vorn Screenshot');
  const settingsFile = path.join(configDir, 'settings.json');
  fs.mkdirSync(configDir, { recursive: true });
  fs.writeFileSync(settingsFile, JSON.stringify({ launchAtStartup: true, minimizeToTray: true }));
  const autostart = path.join(env.home, '.config', 'autostart', 'Vorn Screenshot.desktop');
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
  const shots = () => {
    try {
      return JSON.parse(fs.readFileSync(library, 'utf8')).screenshots.length;
    } catch {
      return 0;
    }
  };
  const dialogs = path.join(env.root, 'dialogs');
  fs.mkdirSync(dialogs);
  const picked = path.join(env.home, 'Pictures', 'Picked');
  fs.mkdirSync(picked, { recursive: true });

  const driver = await env.session([`--test-dialogs=${dialogs}`]);
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(() => fs.existsSync(autostart), 10000, 'autostart entry from the start-up preference');
  await waitFor(() => env.output().includes('✓ Active global shortcuts:'), 15000, 'start-up registration');

  await t.test('"Open at login" off and a monitor hotkey pressed in the editor are saved and take effect', async () => {
    await openSettings(driver);
    await click(driver, By.xpath(`//label[.//input[@aria-label="Open at login"]]`));
    assert.equal(await inPage(driver, 'return document.querySelector(\'input[aria-label="Open at login"]\').checked'), false);
    await click(driver, byText('button', 'Hotkeys'));
    // Our own grab of the scrolling hotkey is released while recording: the press reaches the page.
    await record(env, driver, 'monitor', 'ctrl+shift+s');
    await waitFor(
      async () => (await inPage(driver, 'return document.querySelector(\'[data-mode="monitor"] [role=alert]\')?.textContent')) ===
        'Already used for Scrolling Capture (Ctrl+Shift+S).',
      5000,
      'conflict message',
    );
    await record(env, driver, 'monitor', 'ctrl+alt+k');
    await waitFor(async () => (await chips(driver, 'monitor'))?.includes('ctrl+alt+k'), 5000, 'recorded chip');
    await click(driver, By.css('[aria-label="Remove Ctrl+Shift+M"]'));
    assert.deepEqual(await chips(driver, 'monitor'), ['ctrl+alt+k']);
    await snap(driver, 'settings-hotkeys.png');
    // Nothing is stored before Save.
    assert.equal(JSON.parse(fs.readFileSync(settingsFile, 'utf8')).launchAtStartup, true);
    await save(driver);
    await waitFor(async () => (await textOf(driver, 'registration-status'))?.includes('ctrl+alt+k (monitor)'), 10000, 'summary');
    const stored = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.equal(stored.launchAtStartup, false);
    assert.deepEqual(stored.captureHotkeys.monitor, ['ctrl+alt+k']);
    assert.deepEqual(stored.captureHotkeys.scrolling, ['ctrl+shift+s']);
    assert.equal(fs.existsSync(autostart), false);

    const before = shots();
    key(env, 'ctrl+shift+m');
    key(env, 'ctrl+alt+k');
    await waitFor(() => shots() === before + 1, 15000, 'monitor capture in the library');
    // The old combination, pressed first, captured nothing.
    await sleep(1500);
    assert.equal(shots(), before + 1);
  });

  await t.test('a combination held by another X client shows the registration error after Save', async () => {
    await openSettings(driver, 'Hotkeys');
    await record(env, driver, 'window', 'ctrl+shift+h');
    await waitFor(async () => (await chips(driver, 'window'))?.includes('ctrl+shift+h'), 5000, 'recorded chip');
    await holdCtrlShiftH(env);
    await save(driver);
    await waitFor(async () => /Failed: .*window \(ctrl\+shift\+h\): /.test((await textOf(driver, 'registration-status')) || ''),
      10000, 'registration error');
    await inPage(driver, 'document.querySelector("[data-testid=registration-status]").scrollIntoView({block: "center"})');
    await snap(driver, 'settings-registration-error.png');
  });

  await t.test('Browse picks a folder and auto-save writes there in the chosen format', async () => {
    await openSettings(driver, 'Capture');
    fs.writeFileSync(path.join(dialogs, 'answers'), `${picked}\n`);
    await click(driver, byText('button', 'Browse'));
    await waitFor(
      async () => (await inPage(driver, 'return document.querySelector(\'input[aria-label="Save location"]\').value')) === picked,
      10000,
      'picked folder shown',
    );
    await click(driver, By.xpath(`//label[.//input[@aria-label="Auto-save screenshots"]]`));
    await click(driver, byText('button', 'JPG'));
    await snap(driver, 'settings-capture.png');
    await save(driver);
    const stored = JSON.parse(fs.readFileSync(settingsFile, 'utf8'));
    assert.deepEqual([stored.savePath, stored.autoSave, stored.imageFormat], [picked, true, 'jpg']);
    await click(driver, byText('button', 'Back'));
    key(env, 'ctrl+alt+k');
    const file = await waitFor(() => fs.readdirSync(picked).find((f) => /^vornscreenshot_.*\.jpg$/.test(f)), 15000, 'auto-saved file');
    const head = fs.readFileSync(path.join(picked, file)).subarray(0, 3);
    assert.deepEqual([...head], [0xff, 0xd8, 0xff]);
  });

  await t.test('"Copy diagnostics" puts the support text on the clipboard', async () => {
    await openSettings(driver);
    await click(driver, byText('button', 'Copy diagnostics'));
    await waitFor(
      async () => (await textOf(driver, 'diagnostics-status')) ===
        'Diagnostics copied. You can review the text before sharing it with support.',
      10000,
      'copied status',
    );
    const r = spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: env.env, timeout: 5000, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const summary = JSON.parse(r.stdout);
    assert.deepEqual(Object.keys(summary), ['persistenceAvailable', 'runs', 'schemaVersion']);
    assert.equal(summary.runs.at(-1).appVersion, '0.1.37');
    assert.match(await textOf(driver, 'installed-version'), /^v0\.1\.37$/);
  });
});

const windowExists = (env) =>
  (spawnSync('xdotool', ['search', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout || '').trim() !== '';
const chipStates = (driver, mode) =>
  inPage(driver, `return [...document.querySelectorAll('[data-mode="${mode}"] [data-binding]')].map((c) => c.dataset.binding + '=' + c.dataset.status)`);
const countOf = (text, line) => text.split(line).length - 1;

test('saved settings act at once, and the hotkeys tell which are bound', { timeout: 200000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1280, height: 800 });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  // The default bindings: openbox holds Print and Alt+Print.
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const library = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library', 'manifest.json');
  const shots = () => {
    try {
      return JSON.parse(fs.readFileSync(library, 'utf8')).screenshots.length;
    } catch {
      return 0;
    }
  };
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await waitFor(() => env.output().includes('✓ Active global shortcuts:'), 15000, 'start-up registration');

  await t.test('from the start, a binding another program holds says so and the sidebar does not offer it', async () => {
    const title = (mode) => inPage(driver, `return document.querySelector('[data-testid=sidebar] [data-mode="${mode}"]')?.title`);
    await waitFor(async () => (await title('fullscreen')) === 'All Screens', 10000, 'sidebar without PrtSc');
    assert.equal(await title('window'), 'Window');
    assert.equal(await title('region'), 'Region (Ctrl+Shift+A, Ctrl+Alt+A)');
    await openSettings(driver, 'Hotkeys');
    await waitFor(async () => (await chipStates(driver, 'fullscreen'))?.[0] === 'printscreen=held-elsewhere', 10000, 'fullscreen chip state');
    assert.deepEqual(await chipStates(driver, 'window'), ['alt+printscreen=held-elsewhere']);
    assert.deepEqual(await chipStates(driver, 'monitor'), ['ctrl+shift+m=active']);
    const problems = await inPage(driver,
      `return [...document.querySelectorAll('[data-testid=binding-problem]')].map((e) => e.closest('[data-mode]').dataset.mode + ': ' + e.textContent)`);
    assert.deepEqual(problems, [
      'fullscreen: PrtSc: another program uses this key combination, so this capture is not bound to it.',
      'window: Alt+PrtSc: another program uses this key combination, so this capture is not bound to it.',
    ]);
    await inPage(driver, 'document.querySelector(\'[data-mode="fullscreen"]\').scrollIntoView({block: "center"})');
    await snap(driver, 'settings-hotkeys-held-elsewhere.png');
  });

  await t.test('the grabs come back exactly when recording ends: hidden to the tray, reloaded, or saved', async () => {
    const resumed = () => countOf(env.output(), 'Global shortcuts resumed after recording');
    const ends = [
      // Reloaded after the script has answered, so the driver never waits on a page that goes.
      ['a reload', () => inPage(driver, 'setTimeout(() => location.reload(), 0); return null')],
      ['a Save', () => click(driver, byText('button', 'Save'))],
      // Last: the page of a hidden window is not driven any more. Clicked after the script has
      // answered: a driver's click waits for a page update that a window just hidden never makes.
      ['the window hidden to the tray', () =>
        inPage(driver, 'setTimeout(() => document.querySelector(\'button[aria-label="Close window to tray"]\').click(), 0); return null')],
    ];
    for (const [what, end] of ends) {
      await openSettings(driver, 'Hotkeys');
      const before = resumed();
      const lines = env.output().length;
      const suspended = countOf(env.output(), 'Global shortcuts suspended');
      await click(driver, By.css('[data-mode="monitor"] button'));
      await waitFor(() => countOf(env.output(), 'Global shortcuts suspended') === suspended + 1, 5000, 'grabs suspended');
      await waitFor(() => inPage(driver, `return [...document.querySelectorAll('[data-mode="monitor"] div')].some((d) => d.textContent === 'Press a key combination now. Esc cancels.')`), 5000, 'armed');
      await end();
      await waitFor(() => resumed() === before + 1, 10000, `grabs back after ${what}`);
      // Nothing grabbed while the suspension held.
      const during = env.output().slice(lines).split('Global shortcuts resumed after recording')[0];
      assert.equal(countOf(during, 'Active global shortcuts'), 0, `${what}: ${during}`);
      // The program's own grab holds again: the monitor hotkey captures.
      const n = shots();
      spawnSync('xdotool', ['key', '--clearmodifiers', 'ctrl+shift+m'], { env: env.env, timeout: 5000 });
      await waitFor(() => shots() === n + 1, 15000, `monitor capture after ${what}`);
    }
  });
});

test('"Minimize to system tray" switched off and saved: the next close quits', { timeout: 120000 }, async (t) => {
  const env = await new Env().start({ bus: true, width: 1280, height: 800 });
  t.after(() => env.stop());
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 15000, 'page title');
  await openSettings(driver);
  await click(driver, By.xpath(`//label[.//input[@aria-label="Minimize to system tray"]]`));
  await save(driver);
  await waitFor(() => inPage(driver, 'return !!document.querySelector(\'button[aria-label="Quit VornScreenshot"]\')'), 5000, 'close button worded as quit');
  // The program may end before the driver answers the click, which then fails or waits: what the
  // click reports counts only if the program is still there.
  const clicked = click(driver, By.css('button[aria-label="Quit VornScreenshot"]')).then(() => null, (err) => err);
  await waitFor(() => !windowExists(env), 15000, 'program ended').catch(async (err) => {
    throw (await clicked) || err;
  });
});
