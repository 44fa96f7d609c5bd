// The scrolling capture on the programs people scroll: xterm's scrollback, less, a GTK text view,
// a GTK list and a WebKitGTK page, each holding the same 400 lines. The capture runs the page's
// own road (the overlay's click event → target lookup → capture → file → editor intake); every
// pixel row of the stitched image names its line by colour, so the image is checked row by row.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { repo, waitFor } from '../lib/harness.mjs';
import { NOTICE, capture, decodePng, geometry, judge, linesOf, logOf, run, scrollingEnv, windowsNamed } from '../lib/scrolling.mjs';

const TARGETS = path.join(repo, 'tests/e2e/fixtures/scrolling/targets.py');
const PY = '/usr/bin/python3';
const LINES = 400;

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
  const { env, procs, driver } = await scrollingEnv(t, { width: 1280, height: 900 });
  const work = path.join(env.root, 'scrolling');
  fs.mkdirSync(work, { recursive: true });
  const lines = path.join(work, 'lines.txt');
  run(env, [PY, TARGETS, 'lines', lines]);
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
