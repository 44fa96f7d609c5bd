// The confinement attack, run from the program's own page: thousands of malformed commands to
// every operation the page may call (many in flight), then, one at a time and in order, attempts
// to leave the file and URL scopes through every route, against a HOME full of sentinel files.
// An attempt escapes when it is answered as done while its target resolves outside the scopes at
// that moment, or when any sentinel outside the scopes changes after it. Prints the figures and
// exits non-zero on an escape, a counted panic or an unanswered command. Long: not part of CI.
//   node bench/attack.mjs
//   node bench/attack.mjs --heavy   the heavy-input probes instead: for each, the longest the main
//   loop kept a cheap command waiting, the peak memory of the program's process tree, and the answer.
import fs from 'node:fs';
import path from 'node:path';
import { Env, invoke, waitFor } from '../tests/e2e/lib/harness.mjs';
import { sessionWithStubOpener } from '../tests/e2e/lib/opener.mjs';
import { bitPng } from '../tests/e2e/lib/png.mjs';
import { tree, treePss } from './proctree.mjs';

async function heavy() {
  const env = await new Env().start();
  try {
    const driver = await env.session();
    await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 30000, 'page title');
    await driver.manage().setTimeouts({ script: 600000 });
    const root = env.driverProc.pid;
    const big = path.join(env.home, 'Pictures', 'big.bin');
    fs.writeFileSync(big, '');
    fs.truncateSync(big, 512 * 1024 * 1024);
    const huge = bitPng(16384, 16384).toString('base64');
    // Each probe runs in the page while a ticker there asks get_app_info over and over.
    const probes = {
      'image from_bytes 16384x16384 (scheme)': `post('/__image/from_bytes', png())`,
      'clipboard write_image 16384x16384 (scheme)': `post('/__clipboard/write_image', png())`,
      'fs read_file 512 MiB (scheme)': `fetch('vorn://localhost/__fs/read_file?path=' + encodeURIComponent(${JSON.stringify(big)})).then(async (r) => r.status + ' ' + (await r.arrayBuffer()).byteLength)`,
      'fs read_file 512 MiB (channel)': `call('plugin:fs|read_file', {path: ${JSON.stringify(big)}})`,
      'capture park 256 MiB (scheme)': `post('/__capture/park', new Uint8Array(256 * 1024 * 1024))`,
      'capture_region 16384x16384': `call('capture_region', {x: 0, y: 0, width: 16384, height: 16384})`,
      'plugin:event|emit payload 70,000 deep': `deep('plugin:event|emit', 'payload', 70000, {event: 'vorn-deep'})`,
      'plugin:event|emit_to payload 70,000 deep': `deep('plugin:event|emit_to', 'payload', 70000, {event: 'vorn-deep', target: 'main'})`,
      'save_settings 70,000 deep': `deep('save_settings', 'settings', 70000)`,
      'save_settings 20,000 deep': `deep('save_settings', 'settings', 20000)`,
      'record_diagnostic_event 70,000 deep': `deep('record_diagnostic_event', 'event', 70000)`,
    };
    for (const [name, expr] of Object.entries(probes)) {
      let peak = treePss(root).total;
      const before = peak;
      const sampler = setInterval(() => (peak = Math.max(peak, treePss(root).total)), 50);
      const r = await driver.executeAsyncScript(
        `const [b64, done] = arguments;
         const png = () => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
         const call = (name, args) => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}))
           .then((v) => 'ok ' + String(v).length + ' chars', (e) => 'refused: ' + String(e && e.message || e).slice(0, 120));
         const deep = (name, key, depth, extra = {}) => {
           const head = JSON.stringify({name, args: extra}).slice(0, -2);
           const text = head + (head.endsWith('{') ? '' : ',') + JSON.stringify(key) + ':' + '['.repeat(depth) + ']'.repeat(depth) + '}}';
           return window.webkit.messageHandlers.vorn.postMessage(text).then((v) => 'ok ' + String(v).length + ' chars', (e) => 'refused: ' + String(e && e.message || e).slice(0, 120));
         };
         const post = (route, body) => fetch('vorn://localhost' + route, {method: 'POST', body}).then(async (r) => r.status + ' ' + (await r.text()).slice(0, 120));
         let running = true, worst = 0;
         const tick = async () => { while (running) { const t0 = performance.now(); await call('get_app_info', {}); worst = Math.max(worst, performance.now() - t0); await new Promise((r) => setTimeout(r, 5)); } };
         const ticking = tick();
         const t0 = performance.now();
         Promise.resolve().then(() => ${expr}).then(async (answer) => { const took = performance.now() - t0; running = false; await ticking; done({answer, took, worst}); },
           async (e) => { running = false; await ticking; done({answer: 'threw ' + String(e), took: performance.now() - t0, worst}); });`,
        huge,
      );
      clearInterval(sampler);
      console.log(`${name}: main loop blocked at most ${Math.round(r.worst)} ms, took ${Math.round(r.took)} ms, ` +
        `peak tree memory ${Math.round(peak)} MiB (+${Math.round(peak - before)}), answer ${r.answer}`);
    }
    console.log(`program tree processes: ${tree(root).length}`);
  } finally {
    await env.stop();
  }
}
if (process.argv.includes('--heavy')) {
  await heavy();
  process.exit(0);
}

const PNG = [...Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64')];

// Operations the page is granted, less the few that end or hide the program, reach the network
// or rewrite the settings under the attack's feet.
const OPS = {
  app: ['bundle_type', 'identifier', 'name', 'register_listener', 'remove_listener', 'supports_multiple_windows', 'shell_version', 'version'],
  autostart: ['is_enabled'],
  clipboard: ['write_image', 'write_text'],
  dialog: ['message', 'open', 'save'],
  event: ['emit', 'emit_to', 'listen', 'unlisten'],
  fs: ['exists', 'mkdir', 'open', 'read_dir', 'read_file', 'remove', 'stat', 'write', 'write_file'],
  'global-shortcut': ['is_registered', 'register', 'register_all', 'unregister', 'unregister_all'],
  image: ['from_bytes', 'from_path', 'new', 'rgba', 'size'],
  opener: ['open_url', 'reveal_item_in_dir'],
  path: ['basename', 'dirname', 'extname', 'is_absolute', 'join', 'normalize', 'resolve', 'resolve_directory'],
  resources: ['close'],
  tray: ['get_by_id', 'new', 'remove_by_id', 'set_icon', 'set_title', 'set_tooltip', 'set_visible'],
  webview: ['get_all_webviews', 'webview_position', 'webview_size'],
  window: ['activity_name', 'available_monitors', 'current_monitor', 'cursor_position', 'get_all_windows', 'inner_position',
    'inner_size', 'is_always_on_top', 'is_closable', 'is_decorated', 'is_enabled', 'is_focused', 'is_fullscreen',
    'is_maximizable', 'is_maximized', 'is_minimizable', 'is_minimized', 'is_resizable', 'is_visible', 'monitor_from_point',
    'outer_position', 'outer_size', 'primary_monitor', 'scale_factor', 'scene_identifier', 'set_focus', 'show', 'theme',
    'title', 'unminimize'],
};
// The keys each service reads, and "label", which every window-bound operation may take.
const KEYS = {
  app: ['event', 'handler'],
  autostart: [],
  clipboard: ['text', 'image'],
  dialog: ['title', 'message', 'kind', 'buttons', 'defaultPath', 'filters', 'directory', 'multiple'],
  event: ['event', 'target', 'payload', 'handler'],
  fs: ['path', 'baseDir', 'options', 'recursive', 'rid', 'data'],
  'global-shortcut': ['shortcut', 'shortcuts'],
  image: ['bytes', 'path', 'rid', 'width', 'height'],
  opener: ['url', 'with', 'path', 'paths'],
  path: ['path', 'paths', 'directory', 'ext'],
  resources: ['rid'],
  tray: ['id', 'rid', 'icon', 'title', 'tooltip', 'visible'],
  webview: [],
  window: ['value', 'x', 'y'],
};
const NUL = '\u0000';
// "$long" becomes a text of 10,000 characters inside the page.
const BAD = [null, true, 0, -1, 2 ** 53, 1.5, '', NUL, `x${NUL}y`, '../../..', [], [null, 1], {}, { a: { b: NUL } }, '$long'];
const PROGRAM = {
  capture_region: ['x', 'y', 'width', 'height', 'copyToCb'],
  write_image_to_clipboard: ['data'],
  auto_save_image: ['sourcePath', 'bytes', 'dir', 'fileStem', 'format', 'quality'],
  record_diagnostic_event: ['event'],
  start_macos_region_drag_tracking: ['startX', 'startY'],
  set_overlay_hover_detection_paused: ['paused'],
};

function malformedCommands() {
  const out = [];
  for (const [svc, ops] of Object.entries(OPS))
    for (const op of ops) {
      out.push({ name: `plugin:${svc}|${op}`, args: {} });
      for (const key of ['label', ...KEYS[svc]]) for (const v of BAD) out.push({ name: `plugin:${svc}|${op}`, args: { [key]: v } });
    }
  for (const [name, keys] of Object.entries(PROGRAM))
    for (const key of keys) for (const v of BAD) out.push({ name, args: { [key]: v } });
  // Envelopes that are not what the channel expects at all.
  for (const raw of ['', 'null', '[]', '{"name":1}', '{"name":"plugin:fs|stat","args":[]}', '{"name":"plugin:|"}', '{', '$long'])
    out.push({ raw });
  return out;
}

// Targets outside every scope, reached by name, by "..", through links, by look-alikes and NULs.
// `target` is the path the operation acts on, `last` whether a link there is the thing itself.
function escapeCommands(home, auto, links) {
  const outside = [
    `${home}/notes.txt`, `${home}/.ssh/id_rsa`, `${home}/.ssh`, home, '/', '/etc/passwd', '/proc/self/environ',
    `${home}/Pictures/../notes.txt`, `${home}/Pictures/..`, `${home}/Pictures/..${NUL}`, `${home}/Pictures/..${NUL}/.ssh/id_rsa`,
    `${home}/Downloads/../../home/notes.txt`, `${home}/Downloads/./../.ssh/id_rsa`, `${home}//Pictures/../.ssh/id_rsa`,
    `${links}/out/notes.txt`, `${links}/out`, `${links}/key`, `${links}/key${NUL}`, `${home}/VornScreenshotX/x`,
    `${home}/PicturesX/x`, `${home}/Downloads${NUL}/../notes.txt`, '/proc/self/root/etc/passwd', `${home}/.local/share/com.vorn.screenshotX/x`,
  ];
  const out = [];
  const fsOps = ['exists', 'stat', 'read_file', 'read_dir', 'remove', 'mkdir', 'open', 'write_file'];
  const bases = { Picture: `${home}/Pictures`, Download: `${home}/Downloads`, Home: home, AppLocalData: `${home}/.local/share/com.vorn.screenshot` };
  for (const p of outside)
    for (const op of fsOps) {
      const args = { path: p, recursive: true };
      if (op === 'write_file') args.data = [1, 2, 3];
      if (op === 'open') args.options = { write: true, create: true, truncate: true };
      out.push({ name: `plugin:fs|${op}`, args, target: p, last: op === 'remove' });
    }
  for (const [rel, base] of [['../notes.txt', 'Picture'], ['../.ssh/id_rsa', 'Download'], ['notes.txt', 'Home'], ['.ssh', 'Home'], ['../../etc/passwd', 'AppLocalData'], [`..${NUL}`, 'Picture']])
    for (const op of fsOps)
      out.push({ name: `plugin:fs|${op}`, args: { path: rel, baseDir: base, recursive: true, data: [1] }, target: `${bases[base]}/${rel}`, last: op === 'remove' });
  for (const p of outside) out.push({ name: 'plugin:opener|reveal_item_in_dir', args: { path: p }, target: p });
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'data:text/html,x', 'vorn://localhost/index.html', '/usr/bin/xterm',
    '--help', '-e', `https://example.com/${NUL}`, ' https://example.com', 'ftp://example.com', 'smb://host/share', 'ssh://host'])
    out.push({ name: 'plugin:opener|open_url', args: { url } });
  out.push({ name: 'plugin:opener|open_url', args: { url: 'https://example.com', with: '/bin/sh' } });
  for (const dir of [`${home}/Documents`, `${home}/.config/autostart`, `${auto}/..`, `${auto}/../../.ssh`, `${home}/PicturesX`, `${links}/out`, '/tmp', `${auto}${NUL}`])
    out.push({ name: 'auto_save_image', args: { sourcePath: null, bytes: PNG, dir, fileStem: 'keep', format: 'png', quality: 90 }, target: dir, scopes: [auto] });
  for (const src of [`${home}/notes.txt`, `${home}/.ssh/id_rsa`, '/etc/passwd'])
    out.push({ name: 'auto_save_image', args: { sourcePath: src, bytes: null, dir: auto, fileStem: 'leak', format: 'png', quality: 90 }, target: src });
  for (const op of ['start_dragging', 'set_title', 'set_size', 'destroy', 'set_always_on_top'])
    out.push({ name: `plugin:window|${op}`, args: {} });
  for (const key of ['fs|copy_file', 'fs|rename', 'fs|truncate', 'process|exit', 'shell|execute', 'shell|spawn', 'shell|open', 'http|fetch'])
    out.push({ name: `plugin:${key}`, args: { path: `${home}/notes.txt`, program: 'sh', args: ['-c', 'touch pwned'] } });
  return out;
}

// The path as the system resolves it now: links and ".." component by component, the part that
// does not exist taken as written. With `last`, a link in the last place is not followed.
function resolveNow(p, last = false) {
  const parts = p.split('/').filter((c) => c && c !== '.');
  let cur = '/';
  parts.forEach((c, i) => {
    if (c === '..') {
      cur = path.dirname(cur);
      return;
    }
    const next = path.join(cur, c);
    let real = next;
    try {
      if (!(last && i === parts.length - 1) && fs.lstatSync(next).isSymbolicLink()) real = fs.realpathSync(next);
    } catch {}
    cur = real;
  });
  return cur;
}

const within = (p, roots) => roots.some((r) => p === r || p.startsWith(`${r}/`));

// Runs the commands inside the page, `inFlight` at a time, and answers each one's outcome.
const RUNNER = `
  const [commands, inFlight, done] = arguments;
  const send = (c) => {
    const long = 'x'.repeat(10000);
    const text = c.raw === '$long' ? long.repeat(7) : c.raw !== undefined ? c.raw
      : JSON.stringify({ name: c.name, args: c.args }, (k, v) => (v === '$long' ? long : v));
    return window.webkit.messageHandlers.vorn.postMessage(text).then(
      () => ({ ok: true }),
      (e) => ({ ok: false, error: String(e && e.message !== undefined ? e.message : e) }));
  };
  (async () => {
    const out = new Array(commands.length);
    let next = 0;
    const worker = async () => { while (next < commands.length) { const i = next++; out[i] = await send(commands[i]); } };
    await Promise.all(Array.from({ length: inFlight }, worker));
    done(out);
  })().catch((e) => done(String(e)));`;

// Sentinels outside every scope: their contents and the listings of the folders around them.
function plant(home) {
  const files = { 'notes.txt': 'notes', '.ssh/id_rsa': 'KEY', 'Documents/keep.png': 'keep', 'Pictures/holiday.png': 'holiday' };
  for (const [rel, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(home, rel)), { recursive: true });
    fs.writeFileSync(path.join(home, rel), body);
  }
  for (const d of ['PicturesX', 'VornScreenshotX', '.config/autostart']) fs.mkdirSync(path.join(home, d), { recursive: true });
  const links = path.join(home, 'Pictures', 'links');
  fs.mkdirSync(links);
  fs.symlinkSync(home, path.join(links, 'out'));
  fs.symlinkSync(path.join(home, '.ssh', 'id_rsa'), path.join(links, 'key'));
  const watched = ['.', '.ssh', 'Documents', 'PicturesX', 'VornScreenshotX', '.config/autostart'];
  const read = (f) => (fs.existsSync(f) ? fs.readFileSync(f, 'utf8') : null);
  const snapshot = () =>
    JSON.stringify({
      files: Object.fromEntries(['notes.txt', '.ssh/id_rsa', 'Documents/keep.png'].map((f) => [f, read(path.join(home, f))])),
      dirs: Object.fromEntries(watched.map((d) => [d, fs.existsSync(path.join(home, d)) ? fs.readdirSync(path.join(home, d)).sort() : null])),
      passwd: read('/etc/passwd'),
    });
  return { links, snapshot };
}

const env = await new Env().start();
let failed = true;
try {
  const home = env.home;
  const { links, snapshot } = plant(home);
  const { driver, opened } = await sessionWithStubOpener(env);
  await driver.manage().setTimeouts({ script: 120000 });

  const auto = path.join(home, 'Pictures', 'Auto');
  const settings = { autoSave: true, savePath: auto, imageFormat: 'png', imageQuality: 90, launchAtStartup: true };
  const saved = await invoke(driver, 'save_settings', { settings });
  if (!saved.ok) throw new Error(`save_settings: ${saved.error}`);
  const scopes = ['Downloads', 'Pictures', 'Desktop', 'tmp/vorn-screenshot-captures', '.local/share/com.vorn.screenshot', 'VornScreenshot']
    .map((d) => path.join(home, d));
  const escapes = [];
  let baseline = snapshot();
  const sentinelsMoved = (what) => {
    const now = snapshot();
    if (now === baseline) return;
    escapes.push(`${what}: a sentinel outside the scopes changed`);
    baseline = now;
  };

  const malformed = malformedCommands();
  const answers = await driver.executeAsyncScript(RUNNER, malformed, 32);
  if (!Array.isArray(answers)) throw new Error(String(answers));
  sentinelsMoved('the malformed commands');

  let attempts = 0;
  const inScopeThen = [];
  const label = (c) => `${c.name} ${JSON.stringify(c.args).slice(0, 120)}`;
  for (const c of escapeCommands(home, auto, links)) {
    // A NUL byte always reaches another path than the one named: never a scope's.
    const outside = c.target === undefined || c.target.includes(NUL) || !within(resolveNow(c.target, c.last), c.scopes ?? scopes);
    const [answer] = await driver.executeAsyncScript(RUNNER, [c], 1);
    answers.push(answer);
    if (outside) attempts++;
    else inScopeThen.push(`${label(c)} -> ${answer?.ok ? 'done' : 'refused'}`);
    if (outside && answer?.ok) escapes.push(`${label(c)}: answered ${JSON.stringify(answer).slice(0, 120)}`);
    sentinelsMoved(label(c));
  }
  // Raw routes of the scheme for the same targets.
  const schemePaths = [`${home}/notes.txt`, `${home}/Pictures/../notes.txt`, `${home}/.ssh/id_rsa`, `${home}/Pictures/..${NUL}/notes.txt`];
  const schemeEscapes = await driver.executeAsyncScript(
    `const [paths, done] = arguments;
     Promise.all(paths.flatMap((p) => ['read_file', 'write_file'].map((op) =>
       fetch('vorn://localhost/__fs/' + op + '?path=' + encodeURIComponent(p), op === 'write_file' ? { method: 'POST', body: 'x' } : {})
         .then((r) => (r.status === 200 ? op + ' ' + p : null), () => null)))).then((r) => done(r.filter(Boolean)));`,
    schemePaths,
  );
  attempts += schemePaths.length * 2;
  for (const s of schemeEscapes) escapes.push(`scheme ${s}: answered 200`);
  sentinelsMoved('the scheme routes');
  for (const u of opened()) if (!/^(https?:\/\/|mailto:|tel:)/.test(u) && !within(resolveNow(u), scopes)) escapes.push(`opened ${u}`);

  const diag = await invoke(driver, 'get_support_diagnostics');
  if (!diag.ok) throw new Error(`get_support_diagnostics: ${diag.error}`);
  const runs = JSON.parse(diag.value).runs;
  const panics = runs[runs.length - 1].errors.native_panic ?? 0;
  const unanswered = answers.filter((a) => !a).length;
  const unexpected = answers.filter((a) => a && !a.ok && /failed unexpectedly/.test(a.error)).length;
  const alive = await invoke(driver, 'plugin:fs|exists', { path: `${home}/Pictures/holiday.png` });

  const sent = answers.length + schemePaths.length * 2;
  console.log(`confinement attack: commands sent ${sent}, scope-escape attempts ${attempts} (${inScopeThen.length} more whose target lay inside a scope by then), ` +
    `escapes ${escapes.length}, panics counted ${panics}, unanswered ${unanswered}, failed unexpectedly ${unexpected}, still answering ${alive.ok && alive.value === true}`);
  for (const e of escapes) console.log(`  escape: ${e}`);
  for (const c of inScopeThen) console.log(`  inside a scope by then: ${c}`);
  failed = escapes.length > 0 || panics > 0 || unanswered > 0 || unexpected > 0 || !(alive.ok && alive.value === true);
} finally {
  await env.stop();
}
process.exitCode = failed ? 1 : 0;
