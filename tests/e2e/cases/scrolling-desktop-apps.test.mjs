// The scrolling capture on the desktop programs people scroll, each started as a user would and
// left at its top: gedit and mousepad with a 400-line file, a Chromium page of numbered
// paragraphs, a pcmanfm list of 300 files, a yad list, and xterm holding plain lines that differ
// only in a number or a leading timestamp. The capture runs the page's own road, and the stitched
// image is read line by line: every line once (no line's pixels twice), none missing. `man bash`
// is longer than the frame limit: the capture must say that it is partial.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artefacts, invoke, repo, sleep, waitFor } from '../lib/harness.mjs';
import { FRAME_LIMIT_NOTICE, capture, decodePng, doubledLines, geometry, logOf, run, scrollingEnv, textLines } from '../lib/scrolling.mjs';

const PY = '/usr/bin/python3';
const HASH = path.join(repo, 'tests/e2e/fixtures/scrolling/region_hash.py');

function windowsMatching(env, pattern) {
  return (run(env, ['xdotool', 'search', '--onlyvisible', '--name', pattern]).stdout || '').split('\n').filter(Boolean);
}

function regionHash(env, g) {
  return (run(env, [PY, HASH, String(g.x), String(g.y), String(g.width), String(g.height)], { timeout: 30000 }).stdout || '').trim();
}

// Starts the program, waits for its window, puts it at (40, 40) in the given size and waits
// until it has drawn and holds still.
async function startApp(env, procs, argv, pattern, { size, extraEnv = {}, stdin } = {}) {
  const child = spawn(argv[0], argv.slice(1), { env: { ...env.env, ...extraEnv }, stdio: [stdin ? 'pipe' : 'ignore', 'ignore', 'ignore'] });
  if (stdin) child.stdin.end(stdin);
  procs.push(child);
  const id = await waitFor(() => windowsMatching(env, pattern).at(-1), 90000, `the window of ${argv[0]}`);
  if (size) run(env, ['xdotool', 'windowsize', '--sync', id, String(size[0]), String(size[1])]);
  run(env, ['xdotool', 'windowmove', '--sync', id, '40', '40']);
  run(env, ['xdotool', 'windowactivate', '--sync', id]);
  let last = '';
  await waitFor(async () => {
    await sleep(700);
    const g = geometry(env, id);
    const now = `${g.x},${g.y},${g.width},${g.height}:${regionHash(env, g)}`;
    const still = now === last;
    last = now;
    return still;
  }, 60000, `${argv[0]} to draw and hold still`);
  return { child, id };
}

test('scrolling capture on desktop programs', { timeout: 1500000 }, async (t) => {
  const { env, procs, driver } = await scrollingEnv(t, { width: 1280, height: 900, bus: true });
  const work = path.join(env.root, 'scrolling');
  fs.mkdirSync(work, { recursive: true });
  const numbered = Array.from({ length: 400 }, (_, i) => `line ${i + 1} of the scrollback`).join('\n') + '\n';
  const file = path.join(work, 'lines.txt');
  fs.writeFileSync(file, numbered);
  const times = [];

  // `toolbar`: the program has rows that stay in place at its top, which the reader skips.
  const target = async (name, argv, pattern, { lines, size, extraEnv, stdin, prepare, partial = false, after, toolbar = true } = {}) => {
    await t.test(name, { timeout: 300000 }, async () => {
      const { child, id } = await startApp(env, procs, argv, pattern, { size, extraEnv, stdin });
      try {
        const g = geometry(env, id);
        if (prepare) await prepare(g, id);
        const from = env.output().length;
        const result = await capture(env, driver, g);
        const log = logOf(env, from);
        const image = decodePng(result.record.originalFilePath);
        // For people to look at when a case fails.
        fs.mkdirSync(artefacts, { recursive: true });
        fs.copyFileSync(result.record.originalFilePath, path.join(artefacts, `scrolling-${name.replace(/\W+/g, '-')}.png`));
        const found = textLines(image, { fromRow: toolbar ? log.staticTop : 0, toRow: image.height - (log.certain.at(-1)?.[1] ?? 0) });
        const doubled = doubledLines(found);
        times.push(`${name}: ${result.ms} ms, ${log.frames} frames, ${log.size}`);
        console.log(
          `[scrolling-desktop] ${name}: lines expected=${lines ?? 'more than fit'} in image=${found.length} doubled=${doubled} ` +
            `frames=${log.frames} size=${log.size} time=${result.ms}ms input=${log.modes.join('/')} alerts=${JSON.stringify(result.alerts)} ` +
            `joins=[${log.certain.map((c) => c.join('/')).join(' ')}]`,
        );
        if (partial) {
          assert.deepEqual(result.alerts, [FRAME_LIMIT_NOTICE], `${name}: the partial capture says so`);
          assert.match(env.output().slice(from), /\[capture\/scrolling\] stopped at the 50-frame limit/, `${name}: the log says why it stopped`);
        } else {
          assert.deepEqual(result.alerts, [], `${name}: no notice`);
          assert.equal(doubled, 0, `${name}: no line twice`);
          assert.equal(found.length, lines, `${name}: every line once`);
        }
        if (after) await after();
      } finally {
        child.kill('SIGTERM');
        await waitFor(() => windowsMatching(env, pattern).length === 0, 30000, `${name} closing`);
      }
    });
  };

  const xterm = (title) => ['xterm', '-fa', 'DejaVu Sans Mono', '-fs', '10', '-geometry', '80x40', '-T', title];
  // Back to the first line by the wheel, as a user would.
  const toTop = async (g) => {
    run(env, ['xdotool', 'mousemove', String(g.x + 100), String(g.y + 100), 'click', '--repeat', '120', '--delay', '5', '4']);
    let last = '';
    await waitFor(async () => {
      await sleep(500);
      const now = regionHash(env, g);
      const still = now === last;
      last = now;
      return still;
    }, 30000, 'the terminal back at its top');
  };
  const cat = (f) => ['sh', '-c', `cat ${f}; exec sleep 600`];

  await target('xterm, plain numbered lines', [...xterm('Plain Lines'), '-e', ...cat(file)], '^Plain Lines$', { lines: 400, prepare: toTop, toolbar: false });
  const logs = path.join(work, 'log.txt');
  fs.writeFileSync(
    logs,
    Array.from({ length: 400 }, (_, i) => `2026-12-17 10:${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')} INFO worker finished the batch`).join('\n') + '\n',
  );
  await target('xterm, log lines that differ only in their timestamp', [...xterm('Log Lines'), '-e', ...cat(logs)], '^Log Lines$', { lines: 400, prepare: toTop, toolbar: false });
  await target('gedit, a 400-line file', ['gedit', '--standalone', file], 'lines\\.txt', { lines: 400, size: [1000, 750] });
  await target('mousepad, a 400-line file', ['mousepad', '--disable-server', file], 'lines\\.txt', { lines: 400, size: [900, 700] });

  const page = path.join(work, 'page.html');
  fs.writeFileSync(
    page,
    '<!doctype html><title>Numbered Paragraphs</title><style>body{font:15px sans-serif;margin:12px}p{margin:0 0 9px}</style>' +
      Array.from({ length: 300 }, (_, i) => `<p>Paragraph ${i + 1} of the page</p>`).join(''),
  );
  await target(
    'Chromium, a page of numbered paragraphs',
    ['chromium', '--disable-gpu', '--no-sandbox', '--no-first-run', '--no-default-browser-check', '--password-store=basic', `--user-data-dir=${path.join(work, 'chromium')}`, '--new-window', `file://${page}`],
    'Numbered Paragraphs',
    { lines: 300, size: [1000, 750] },
  );

  const folder = path.join(work, 'files');
  fs.mkdirSync(folder);
  for (let i = 1; i <= 300; i++) fs.writeFileSync(path.join(folder, `file_${String(i).padStart(3, '0')}.txt`), '');
  // The list view without the side pane, whose entries share rows with the list's and would blur
  // the reading of lines (the pane itself is a fixed column the join leaves out).
  const pcm = path.join(env.home, '.config', 'pcmanfm', 'default');
  fs.mkdirSync(pcm, { recursive: true });
  fs.writeFileSync(path.join(pcm, 'pcmanfm.conf'), '[ui]\nview_mode=list\nside_pane_mode=hidden;places\nshow_statusbar=1\n');
  await target('pcmanfm, a list of 300 files', ['pcmanfm', folder], '^files$', { lines: 300 });

  await target(
    'yad, a list of 300 rows',
    ['yad', '--list', '--title=Row List', '--column=Row', '--width=600', '--height=700'],
    '^Row List$',
    { lines: 300, stdin: Array.from({ length: 300 }, (_, i) => `row ${i + 1} of the list`).join('\n') + '\n' },
  );

  await target('man bash, longer than the frame limit', [...xterm('Manual'), '-e', 'man', 'bash'], '^Manual$', { partial: true, toolbar: false });
  console.log(`[scrolling-desktop] times: ${times.join('; ')}`);
});

// Keys, where the wheel moves nothing, go to the window under the captured rectangle, whatever
// window id the page names, and stop at the first key that changes nothing.
test('the Down-key fall-back types only into the window under the rectangle', { timeout: 300000 }, async (t) => {
  const { env, procs, driver } = await scrollingEnv(t, { width: 1280, height: 900 });
  const work = path.join(env.root, 'keys');
  fs.mkdirSync(work, { recursive: true });
  const shell = (name) => {
    const rc = path.join(work, `${name}.rc`);
    fs.writeFileSync(rc, `PS1='$ '\nfor k in '\\e[A' '\\e[B' '\\eOA' '\\eOB'; do bind -x "\\"$k\\": echo key >> ${path.join(work, name)}.keys"; done\n`);
    return ['xterm', '-fa', 'DejaVu Sans Mono', '-fs', '10', '-geometry', '60x20', '-T', name, '-e', 'bash', '--noprofile', '--rcfile', rc, '-i'];
  };
  const { id: named } = await startApp(env, procs, shell('Named'), '^Named$');
  const { id: under } = await startApp(env, procs, shell('Under'), '^Under$');
  run(env, ['xdotool', 'windowmove', '--sync', under, '700', '40']);
  await sleep(500);
  const g = geometry(env, under);
  // The prompts are idle: the wheel moves nothing in either window.
  const answer = await invoke(driver, 'scrolling_capture', { x: g.x, y: g.y, width: g.width, height: g.height, windowId: Number(named) });
  assert.equal(answer.ok, true, answer.error);
  const keys = (name) => (fs.existsSync(path.join(work, `${name}.keys`)) ? fs.readFileSync(path.join(work, `${name}.keys`), 'utf8') : '');
  await sleep(500);
  assert.equal(keys('Named'), '', 'no key reached the window the page named');
  assert.ok(keys('Under').split('\n').filter(Boolean).length <= 1, `at most one key reached the window under the rectangle: ${keys('Under')}`);
});
