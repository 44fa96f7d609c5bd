// Memory benchmark, measured from outside the program: PSS of its whole process tree (the program,
// WebKit's web and network processes) resident and hidden after start, then after a run of
// captures made the way a user makes them (a second launch with --capture=fullscreen, each one
// waited for until its image and manifest entry are on disk). Each capture brings the main window
// up with the capture open, as it does for a user; after the first capture and after the run the
// window is also closed to the tray (the window manager's close, as a user closes it) and measured
// again, hidden as it was at idle. scrot, run beside every tenth
// capture, gives the baseline of time and peak memory for the same screen. Figures only.
// Private and anonymous pages are printed beside PSS; the anonymous ones (what each process allocated)
// do not depend on other programs mapping the same libraries, so they compare across runs.
//   node bench/memory.mjs [captures=100] [runs=1]
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';
import { otherTool, treeMappings, treePss } from './proctree.mjs';

const CAPTURES = Number(process.argv[2] || 100);
const RUNS = Number(process.argv[3] || 1);
const SAMPLES = 9;
// VORN_MEM_LONGER=1 goes on to twice the captures, for the growth from CAPTURES to 2 × CAPTURES.
const LONGER = Boolean(process.env.VORN_MEM_LONGER);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const manifestCount = (lib) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(lib, 'manifest.json'), 'utf8')).screenshots.length;
  } catch {
    return -1;
  }
};

// Median of SAMPLES readings a second apart, once the tree has been quiet for `settleMs`.
async function settledPss(pid, settleMs) {
  await sleep(settleMs);
  const xs = [];
  const us = [];
  let by = {};
  let anonBy = {};
  for (let i = 0; i < SAMPLES; i++) {
    const r = treePss(pid);
    xs.push(r.total);
    us.push(r.uss);
    by = r.by;
    anonBy = r.anonBy;
    if (i < SAMPLES - 1) await sleep(1000);
  }
  return { total: median(xs), uss: median(us), by, anonBy, maps: DETAIL ? treeMappings(pid) : null };
}

// VORN_MEM_DETAIL=1 adds the mappings that grew most (PSS and anonymous KiB, by process).
const DETAIL = Boolean(process.env.VORN_MEM_DETAIL);
function grown(from, to, n = 14) {
  const rows = Object.entries(to).map(([k, v]) => {
    const f = from[k] || { pss: 0, anon: 0 };
    return [k, (v.pss - f.pss) / 1024, (v.anon - f.anon) / 1024];
  });
  return rows
    .filter((r) => Math.abs(r[1]) >= 0.5 || Math.abs(r[2]) >= 0.5)
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
    .slice(0, n)
    .map(([k, p, a]) => `      ${p >= 0 ? '+' : ''}${p.toFixed(1)} PSS ${a >= 0 ? '+' : ''}${a.toFixed(1)} anon  ${k}`)
    .join('\n');
}

const mainShown = (env) =>
  spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Vorn Screenshot$'], { env: env.env, encoding: 'utf8', timeout: 5000 }).stdout?.trim() !== '';

// The window manager's close, as the title bar's button; with minimise-to-tray the window hides.
async function closeToTray(env) {
  spawnSync('wmctrl', ['-F', '-c', 'Vorn Screenshot'], { env: env.env, timeout: 5000 });
  await waitFor(() => !mainShown(env), 20000, 'the main window closed to the tray');
}

function scrot(env, out) {
  const t0 = performance.now();
  const r = spawnSync('/usr/bin/time', ['-f', '%M', 'scrot', '-o', out], { env: env.env, timeout: 10000, encoding: 'utf8' });
  const ms = performance.now() - t0;
  const kib = Number((r.stderr || '').trim().split('\n').pop());
  return r.status === 0 ? { ms, mib: kib / 1024 } : { ms: NaN, mib: NaN };
}

async function run() {
  const env = await new Env().start({ bus: true, width: 1920, height: 1080 });
  try {
    env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
    const lib = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
    // Resident and hidden, as after a login start.
    const program = env.launch(['--startup']);
    await waitFor(() => manifestCount(lib) === 0, 60000, 'first library save');
    const idle = await settledPss(program.pid, 3000);

    const scrots = [];
    const captureMs = [];
    let first = null;
    let firstClosed = null;
    for (let i = 0; i < CAPTURES; i++) {
      if (i % 10 === 0) scrots.push(scrot(env, path.join(env.root, 'scrot.png')));
      const t0 = performance.now();
      const launcher = env.launch(['--capture=fullscreen']);
      await waitFor(() => manifestCount(lib) > i, 120000, `capture ${i + 1} in the manifest`);
      captureMs.push(performance.now() - t0);
      await Promise.race([launcher.exited, sleep(10000)]);
      if (i === 0) {
        first = await settledPss(program.pid, 3000);
        await closeToTray(env);
        firstClosed = await settledPss(program.pid, 5000);
      }
      // The thumbnail and its save come after the manifest entry; a user does not capture faster.
      await sleep(700);
    }
    const after = await settledPss(program.pid, 5000);
    if (program.exitCode !== null) throw new Error('the program ended during the run');
    await closeToTray(env);
    const afterClosed = await settledPss(program.pid, 5000);
    // Twice as many captures again: what is left behind must not keep growing.
    for (let i = CAPTURES; i < 2 * CAPTURES && LONGER; i++) {
      const launcher = env.launch(['--capture=fullscreen']);
      await waitFor(() => manifestCount(lib) > i, 120000, `capture ${i + 1} in the manifest`);
      await Promise.race([launcher.exited, sleep(10000)]);
      await sleep(700);
    }
    const longer = LONGER ? await settledPss(program.pid, 5000) : null;
    if (LONGER) await closeToTray(env);
    const longerClosed = LONGER ? await settledPss(program.pid, 5000) : null;
    // The other tools resident beside it, in the same session: flameshot's daemon and ksnip's window.
    const flameshot = await otherTool(env, 'flameshot', [], { settleMs: 5000 });
    const ksnip = await otherTool(env, 'ksnip', [], { windowClass: 'ksnip', settleMs: 5000 });
    return { idle, first, firstClosed, after, afterClosed, longer, longerClosed, captureMs, scrots, flameshot, ksnip };
  } finally {
    await env.stop();
  }
}

const runs = [];
for (let r = 0; r < RUNS; r++) runs.push(await run());

const f = (v) => v.toFixed(1);
const uptime = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`[bench/memory] ${path.basename(process.env.VORN_BINARY || 'build/vorn-screenshot')}, ${RUNS} run(s) of ${CAPTURES} captures, 1920x1080, load ${uptime}`);
for (const [i, r] of runs.entries()) {
  const s = median(r.scrots.map((x) => x.ms));
  const sm = median(r.scrots.map((x) => x.mib));
  const c = median(r.captureMs);
  console.log(`  run ${i + 1}: scrot median ${s.toFixed(0)} ms, peak RSS ${f(sm)} MiB; second launch → manifest median ${c.toFixed(0)} ms (${(c / s).toFixed(2)}× scrot)`);
  const parts = (by) => Object.entries(by).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${f(v)}`).join(', ');
  const anon = (m) => Object.values(m.anonBy).reduce((x, y) => x + y, 0);
  const line = (label, m) =>
    console.log(
      `    ${label}: PSS ${f(m.total)} MiB (+${f(m.total - r.idle.total)}), private ${f(m.uss)} MiB (+${f(m.uss - r.idle.uss)}), anonymous ${f(anon(m))} MiB (+${f(anon(m) - anon(r.idle))}); ${parts(m.by)}; anonymous ${parts(m.anonBy)}`,
    );
  line('idle (hidden)', r.idle);
  line('after 1 capture, shown', r.first);
  line('after 1 capture, closed to the tray', r.firstClosed);
  line(`after ${CAPTURES} captures, shown`, r.after);
  line(`after ${CAPTURES} captures, closed to the tray`, r.afterClosed);
  if (r.longer) line(`after ${2 * CAPTURES} captures, shown (${f(r.longer.total - r.after.total)} MiB since ${CAPTURES})`, r.longer);
  if (r.longerClosed) line(`after ${2 * CAPTURES} captures, closed to the tray (${f(r.longerClosed.total - r.afterClosed.total)} MiB since ${CAPTURES})`, r.longerClosed);
  const other = (name, o) => (o ? `${name} ${f(o.pss)} MiB` : `${name} not installed`);
  const met = (m, base) => (m - base <= 30 ? 'met' : 'not met');
  // PSS moves by tens of MiB as other WebKit programs on the machine start and stop; the anonymous
  // pages do not, so the goal is judged on both.
  console.log(
    `    idle beside it, same session: ${other('flameshot', r.flameshot)}, ${other('ksnip', r.ksnip)}; goal after ${CAPTURES} captures ≤ idle + 30 MiB: ` +
      `PSS shown ${met(r.after.total, r.idle.total)}, closed to the tray ${met(r.afterClosed.total, r.idle.total)}; ` +
      `anonymous shown ${met(anon(r.after), anon(r.idle))}, closed to the tray ${met(anon(r.afterClosed), anon(r.idle))}`,
  );
  if (DETAIL) {
    console.log(`    grown idle → 1 capture:\n${grown(r.idle.maps, r.first.maps)}`);
    console.log(`    grown 1 → ${CAPTURES} captures:\n${grown(r.first.maps, r.after.maps)}`);
  }
}
if (runs.length > 1) {
  console.log(
    `  medians: idle PSS ${f(median(runs.map((r) => r.idle.total)))} MiB, after ${f(median(runs.map((r) => r.after.total)))} MiB shown, ${f(median(runs.map((r) => r.afterClosed.total)))} MiB closed to the tray`,
  );
}
