// The scrolling capture on the programs people scroll: xterm's scrollback, less, a GTK text view,
// a GTK list and a WebKitGTK page, each holding the same 400 lines. The capture runs the page's
// own road (the overlay's click event → target lookup → capture → file → editor intake); every
// pixel row of the stitched image names its line by colour, so the image is checked row by row.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { Env, repo, sleep, waitFor } from '../lib/harness.mjs';

const TARGETS = path.join(repo, 'tests/e2e/fixtures/scrolling/targets.py');
const PY = '/usr/bin/python3';
const LINES = 400;
const RGB = [[205, 0, 0], [0, 205, 0], [205, 205, 0], [0, 0, 238], [205, 0, 205], [0, 205, 205], [255, 0, 0], [0, 255, 0]];
const NOTICE = "Scrolling stopped early: the window's content could not be followed";

// Our own encoder writes 8-bit RGBA with filter 0 on every row.
function decodePng(file) {
  const buf = fs.readFileSync(file);
  let off = 8;
  let width = 0;
  let height = 0;
  const idat = [];
  while (off < buf.length) {
    const len = buf.readUInt32BE(off);
    const type = buf.toString('latin1', off + 4, off + 8);
    const body = buf.subarray(off + 8, off + 8 + len);
    if (type === 'IHDR') [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
    if (type === 'IDAT') idat.push(body);
    off += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * 4 + 1;
  const rows = [];
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * stride], 0, `row ${y} filter`);
    rows.push(raw.subarray(y * stride + 1, (y + 1) * stride));
  }
  return { width, height, rows };
}

// Three runs of one palette colour, 6 pixels or longer, spell the row's line number.
function codeOf(row) {
  const runs = [];
  let prev = -1;
  let length = 0;
  const close = () => prev >= 0 && length >= 6 && runs.push(prev);
  for (let i = 0; i < row.length; i += 4) {
    const d = RGB.findIndex(([r, g, b]) => Math.abs(r - row[i]) <= 12 && Math.abs(g - row[i + 1]) <= 12 && Math.abs(b - row[i + 2]) <= 12);
    if (d >= 0 && d === prev) {
      length++;
      continue;
    }
    close();
    prev = d;
    length = 1;
  }
  close();
  return runs.length === 3 ? runs[0] * 64 + runs[1] * 8 + runs[2] : null;
}

// Lines in the order the image shows them, and how many pixel rows each holds.
function linesOf(image) {
  const runs = [];
  for (const row of image.rows) {
    const k = codeOf(row);
    if (k === null) continue;
    if (runs.length && runs.at(-1).line === k) runs.at(-1).rows++;
    else runs.push({ line: k, rows: 1 });
  }
  return runs;
}

// Missing and doubled lines against 1..n in order, and lines whose pixel rows were cut or doubled.
function judge(runs) {
  const seen = new Map();
  let outOfOrder = 0;
  for (let i = 0; i < runs.length; i++) {
    seen.set(runs[i].line, (seen.get(runs[i].line) || 0) + 1);
    if (i > 0 && runs[i].line !== runs[i - 1].line + 1) outOfOrder++;
  }
  const last = runs.length ? runs.at(-1).line : 0;
  let missing = 0;
  for (let k = 1; k <= last; k++) if (!seen.has(k)) missing++;
  const doubled = [...seen.values()].filter((n) => n > 1).length;
  const heights = runs.slice(1, -1).map((r) => r.rows).sort((a, b) => a - b);
  const pitch = heights[Math.floor(heights.length / 2)] || 0;
  // The last line may be cut by the window's bottom edge; every other must be whole.
  const uneven = runs.slice(0, -1).filter((r) => r.rows !== pitch).map((r) => `${r.line}:${r.rows}`);
  return { first: runs[0]?.line, last, lines: seen.size, missing, doubled, outOfOrder, pitch, uneven };
}

function run(env, args, opts = {}) {
  return spawnSync(args[0], args.slice(1), { env: env.env, encoding: 'utf8', timeout: 15000, ...opts });
}

function windowsNamed(env, title) {
  return (run(env, ['xdotool', 'search', '--onlyvisible', '--name', `^${title}$`]).stdout || '').split('\n').filter(Boolean);
}

// The window's inside in root coordinates, as xwininfo reports it.
function geometry(env, id) {
  const out = run(env, ['xwininfo', '-id', id]).stdout || '';
  const num = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

function look(env, g) {
  const out = run(env, [PY, TARGETS, 'look', String(g.x), String(g.y), String(g.width), String(g.height)], { timeout: 30000 });
  return (out.stdout || '').trim().split(/\s+/).filter(Boolean).map(Number);
}

async function startTarget(env, procs, argv, extraEnv = {}) {
  const child = spawn(argv[0], argv.slice(1), { env: { ...env.env, ...extraEnv }, stdio: 'ignore' });
  procs.push(child);
  const id = await waitFor(() => windowsNamed(env, 'Scroll Target')[0], 60000, `the target window of ${argv.join(' ')}`);
  run(env, ['xdotool', 'windowmove', '--sync', id, '60', '60']);
  run(env, ['xdotool', 'windowactivate', '--sync', id]);
  return { child, id };
}

// Runs the page's capture road for a click at the middle of the window; answers the editor
// record and the alerts the page showed.
async function capture(env, driver, g) {
  await driver.executeScript(`
    window.__scrollSeen = []; window.__scrollAlerts = [];
    if (!window.__scrollHooked) {
      window.__scrollHooked = true;
      window.addEventListener('screenshot-captured', (e) => window.__scrollSeen.push(e.detail));
      window.alert = (t) => window.__scrollAlerts.push(String(t));
    }`);
  const x = g.x + Math.floor(g.width / 2);
  const y = g.y + Math.floor(g.height / 2);
  const started = Date.now();
  await driver.executeScript(`window.__vorn_dispatch('scroll-window-clicked', { x: ${x}, y: ${y} })`);
  const state = await waitFor(async () => {
    const s = await driver.executeScript('return { seen: window.__scrollSeen, alerts: window.__scrollAlerts }').catch(() => null);
    return s && (s.seen.length > 0 || s.alerts.some((a) => a.startsWith('Scrolling capture failed'))) ? s : null;
  }, 180000, 'the scrolling capture to reach the editor');
  await sleep(300);
  const alerts = await driver.executeScript('return window.__scrollAlerts');
  assert.equal(state.seen.length, 1, `capture failed: ${alerts.join(' | ')}`);
  return { record: state.seen[0], alerts, ms: Date.now() - started };
}

// What the log says of the last capture: frames, input and the overlap decisions.
function logOf(env, from) {
  const text = env.output().slice(from);
  const frames = /\[capture\/scrolling\] frames=(\d+) size=(\d+)x(\d+)/.exec(text);
  const certain = [...text.matchAll(/certain_overlap=(\d+)px fixed_bottom=(\d+)px agreeing_overlaps=(\d+) scored_overlap=(\d+)px/g)].map((m) => m.slice(1).map(Number));
  const scores = [...text.matchAll(/(?:Found reliable overlap: (\d+)px \([\d.]+%\) with ([\d.]+)% confidence|No reliable overlap found \(best: (\d+)px with ([\d.]+)% confidence)/g)].map((m) =>
    m[1] !== undefined ? `${m[1]}@${m[2]}` : `none(${m[3]}@${m[4]})`,
  );
  const modes = [...new Set([...text.matchAll(/input_mode=(\w+)/g)].map((m) => m[1]))];
  return { frames: frames && Number(frames[1]), size: frames && `${frames[2]}x${frames[3]}`, certain, scores, modes };
}

// Every line once, in order, each whole; or an early stop that says so and holds lines in order.
function check(name, result, log, { stops = false } = {}) {
  const image = decodePng(result.record.originalFilePath);
  const runs = linesOf(image);
  const v = judge(runs);
  const stoppedEarly = result.alerts.includes(NOTICE);
  const wrong = log.certain.filter(([o, , agreeing, scored]) => agreeing === 1 && scored !== 0 && scored !== o).length;
  console.log(
    `[scrolling-apps] ${name}: rows expected=${LINES} rows in image=${v.lines} (lines ${v.first}..${v.last}, ${v.pitch}px each) ` +
      `missing=${v.missing} doubled=${v.doubled} out_of_order=${v.outOfOrder} uneven=${v.uneven.length} ` +
      `frames=${log.frames} size=${log.size} time=${result.ms}ms input=${log.modes.join('/')} stopped_early=${stoppedEarly} ` +
      `scored_overlap_differs_from_certain=${wrong} scores=[${log.scores.join(' ')}] certain=[${log.certain.map((c) => c.join('/')).join(' ')}]`,
  );
  assert.equal(v.first, 1, `${name}: the image starts at line 1`);
  assert.equal(v.missing, 0, `${name}: missing lines`);
  assert.equal(v.doubled, 0, `${name}: doubled lines`);
  assert.equal(v.outOfOrder, 0, `${name}: lines out of order`);
  assert.deepEqual(v.uneven, [], `${name}: lines with cut or doubled pixel rows`);
  assert.equal(result.alerts.filter((a) => a === NOTICE).length, stoppedEarly ? 1 : 0, `${name}: the notice comes once`);
  if (!stoppedEarly) assert.equal(v.last, LINES, `${name}: a capture that did not stop early holds every line`);
  if (stops) assert.ok(stoppedEarly && v.last < LINES, `${name}: stops early with the notice`);
  assert.equal(result.alerts.filter((a) => a !== NOTICE).length, 0, `${name}: no other alert`);
}

test('scrolling capture on real programs', { timeout: 900000 }, async (t) => {
  const env = await new Env().start({ width: 1280, height: 900 });
  const procs = [];
  t.after(async () => {
    for (const p of procs) if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  const work = path.join(env.root, 'scrolling');
  fs.mkdirSync(work, { recursive: true });
  const lines = path.join(work, 'lines.txt');
  run(env, [PY, TARGETS, 'lines', lines]);
  const driver = await env.session();
  await driver.manage().setTimeouts({ script: 200000 });
  const xterm = ['xterm', '-fa', 'DejaVu Sans Mono', '-fs', '9', '-geometry', '80x44', '-T', 'Scroll Target'];

  const target = async (name, argv, { prepare, during, after, extraEnv, stops } = {}) => {
    await t.test(name, async () => {
      const { child, id } = await startTarget(env, procs, argv, extraEnv);
      try {
        const g = geometry(env, id);
        if (prepare) await prepare(g);
        await waitFor(() => look(env, g)[0] === 1, 60000, `${name} showing line 1 at its top`);
        const from = env.output().length;
        const [result] = await Promise.all([capture(env, driver, g), during?.(from)]);
        check(name, result, logOf(env, from), { stops });
        if (after) await after();
      } finally {
        child.kill('SIGTERM');
        await waitFor(() => windowsNamed(env, 'Scroll Target').length === 0, 20000, `${name} closing`);
      }
    });
  };

  // Bash prints the lines and waits; a Down or Up key that reached it would be logged.
  const keys = path.join(work, 'keys.log');
  const hist = path.join(work, 'history');
  const rc = path.join(work, 'rc');
  fs.writeFileSync(
    rc,
    `HISTFILE=${hist}; PROMPT_COMMAND='history -a'; PS1='$ '\n` +
      `for k in '\\e[A' '\\e[B' '\\eOA' '\\eOB'; do bind -x "\\"$k\\": echo key >> ${keys}"; done\n` +
      `cat ${lines}\n`,
  );
  // Back to line 1 by the wheel, as a user would.
  const toTop = async (g) => {
    await waitFor(() => look(env, g).includes(LINES), 60000, 'the terminal to print the lines');
    run(env, ['xdotool', 'mousemove', String(g.x + 100), String(g.y + 100), 'click', '--repeat', '100', '--delay', '5', '4']);
  };
  await target('xterm scrollback', [...xterm, '-e', 'bash', '--noprofile', '--rcfile', rc, '-i'], {
    prepare: toTop,
    after: () => {
      assert.equal(fs.existsSync(keys), false, 'no key reached bash');
      assert.equal(fs.existsSync(hist) ? fs.readFileSync(hist, 'utf8') : '', '', "bash's history is unchanged");
    },
  });
  await target('less', [...xterm, '-e', 'less', '-R', lines]);
  // New output while scrolled back sends xterm to its end in the middle of the capture.
  const go = path.join(work, 'go');
  await target('xterm that jumps to its end', [...xterm, '-e', 'sh', '-c', `cat ${lines}; while [ ! -e ${go} ]; do sleep 0.05; done; echo jump; exec sleep 600`], {
    prepare: toTop,
    during: async (from) => {
      await waitFor(() => env.output().slice(from).includes('[capture/scrolling/frame 3] target_scroll'), 120000, 'the third pass');
      fs.writeFileSync(go, '');
    },
    stops: true,
  });
  await target('GTK text view', [PY, TARGETS, 'textview']);
  await target('GTK list', [PY, TARGETS, 'list']);
  await target('WebKitGTK page', [PY, TARGETS, 'web']);
});
