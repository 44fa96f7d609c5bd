// Window targeting benchmark: the hover lookup get_elements_at_point timed from the page, with 30
// xterms open under openbox and the point over the bottom-most one, so the walk reads every
// window. Cold: every cache stale (250 ms apart); warm: asked again within the caches' life.
// Baselines from the same run: a bare command round trip, one `xwininfo -root -tree`, the tool
// route's processes for the same walk (xprop plus one xwininfo per window), and one scrot.
// Prints figures; never pass/fail.
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { Env, invoke, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

const WINDOWS = 30;
const SAMPLES = Number(process.argv[2] || 15);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => xs.map((v) => v.toFixed(2)).join(', ');

function wall(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const env = await new Env().start({ width: 1920, height: 1080 });
const terms = [];
try {
  // The first one, at the bottom, holds the point; the others overlap it elsewhere.
  terms.push(spawn('xterm', ['-T', 'bench-0', '-geometry', '40x10+20+20'], { env: env.env, stdio: 'ignore' }));
  for (let i = 1; i < WINDOWS; i++) {
    const x = 300 + (i % 6) * 260, y = 40 + Math.floor(i / 6) * 200;
    terms.push(spawn('xterm', ['-T', `bench-${i}`, '-geometry', `40x10+${x}+${y}`], { env: env.env, stdio: 'ignore' }));
  }
  const stackSize = () => {
    const out = spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { env: env.env, encoding: 'utf8' }).stdout || '';
    return (out.match(/0x[0-9a-f]+/g) || []).length;
  };
  await waitFor(() => stackSize() >= WINDOWS, 30000, `${WINDOWS} xterms`);
  const driver = await env.session();
  await waitFor(async () => (await driver.getTitle().catch(() => '')) === 'Vorn Screenshot', 20000, 'page title');
  // The main window out of the way (it is skipped by title anyway, but is looked up).
  spawnSync('xdotool', ['search', '--name', '^Vorn Screenshot$', 'windowmove', '1500', '900'], { env: env.env });
  await waitFor(() => stackSize() >= WINDOWS + 1, 10000, 'main window listed');
  const point = { x: 40, y: 60 };
  const first = await invoke(driver, 'get_elements_at_point', point);
  if (!first.ok || first.value.at(-1).title !== 'bench-0') throw new Error(`unexpected answer ${JSON.stringify(first)}`);

  const cold = [];
  for (let i = 0; i < SAMPLES; i++) {
    await sleep(250);
    const ms = await driver.executeAsyncScript(
      `const [args, done] = arguments;
       const t0 = performance.now();
       window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_elements_at_point', args}))
         .then(() => done(performance.now() - t0), (e) => done('error: ' + e));`,
      point,
    );
    if (typeof ms !== 'number') throw new Error(ms);
    cold.push(ms);
  }
  // Warm: one call fills the caches, then a run of 20 inside their life, averaged.
  const timeRun = (name) =>
    driver.executeAsyncScript(
      `const [name, args, done] = arguments;
       (async () => {
         const ask = () => window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name, args}));
         await ask();
         const t0 = performance.now();
         for (let k = 0; k < 20; k++) await ask();
         done({each: (performance.now() - t0) / 20, span: performance.now() - t0});
       })();`,
      name,
      point,
    );
  const warm = [], trips = [];
  let longest = 0;
  for (let i = 0; i < SAMPLES; i++) {
    await sleep(250);
    const w = await timeRun('get_elements_at_point');
    warm.push(w.each);
    longest = Math.max(longest, w.span);
    trips.push((await timeRun('get_app_info')).each);
  }

  const tree = [], tools = [], shots = [];
  const ids = (spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { env: env.env, encoding: 'utf8' }).stdout.match(/0x[0-9a-f]+/g) || []);
  const shot = path.join(env.home, 'tmp', 'bench.png');
  for (let i = 0; i < 5; i++) {
    tree.push(wall(() => spawnSync('xwininfo', ['-root', '-tree'], { env: env.env, stdio: 'ignore' })));
    tools.push(
      wall(() => {
        spawnSync('xprop', ['-root', '_NET_CLIENT_LIST_STACKING'], { env: env.env, stdio: 'ignore' });
        for (const id of ids) spawnSync('xwininfo', ['-id', id], { env: env.env, stdio: 'ignore' });
        spawnSync('xwininfo', ['-id', ids[0], '-tree'], { env: env.env, stdio: 'ignore' });
      }),
    );
    shots.push(wall(() => spawnSync('scrot', ['-o', shot], { env: env.env, stdio: 'ignore' })));
  }
  fs.rmSync(shot, { force: true });

  const c = median(cold), w = median(warm), rt = median(trips), t = median(tree);
  console.log(`window targeting, ${ids.length} windows listed, point over the bottom-most (${WINDOWS} xterms):`);
  console.log(`  get_elements_at_point cold: median ${c.toFixed(2)} ms (${fmt(cold)}); goal <= 30 ms`);
  console.log(`  get_elements_at_point warm: median ${w.toFixed(3)} ms (${fmt(warm)}); goal <= 2 ms; longest run ${longest.toFixed(1)} ms`);
  console.log(`  baseline get_app_info round trip: median ${rt.toFixed(3)} ms; warm/bare ${(w / rt).toFixed(2)}`);
  console.log(`  baseline one xwininfo -root -tree: median ${t.toFixed(2)} ms; cold/that ${(c / t).toFixed(2)}`);
  console.log(`  the same walk through the tools (xprop + ${ids.length} xwininfo -id + one -tree): median ${median(tools).toFixed(1)} ms; cold/that ${(c / median(tools)).toFixed(3)}`);
  console.log(`  baseline scrot of the screen: median ${median(shots).toFixed(1)} ms; cold/scrot ${(c / median(shots)).toFixed(2)}`);

  // Hostile desktops (argument "hostile"): one window nested 10,000 levels deep, then 3,000
  // windows in the stacking list with the point on the bare desktop. The command runs on the main loop, so
  // its round trip is the time the loop was held.
  if (process.argv[3] === 'hostile') {
    const flood = (mode, n) => {
      const p = spawn('python3', [path.join(path.dirname(new URL(import.meta.url).pathname), 'window_flood.py'), mode, String(n)], { env: env.env, stdio: ['pipe', 'pipe', 'inherit'] });
      terms.push(p);
      return new Promise((resolve) => p.stdout.on('data', (d) => /ready/.test(String(d)) && resolve(p)));
    };
    const coldAt = async (pt) => {
      const xs = [];
      for (let i = 0; i < SAMPLES; i++) {
        await sleep(250);
        xs.push(await driver.executeAsyncScript(
          `const [args, done] = arguments; const t0 = performance.now();
           window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({name: 'get_elements_at_point', args})).then(() => done(performance.now() - t0), () => done(performance.now() - t0));`,
          pt,
        ));
      }
      return xs;
    };
    const deep = await flood('deep', 10000);
    await sleep(500);
    const d = await coldAt({ x: 250, y: 250 });
    console.log(`  over a window nested 10,000 deep: median ${median(d).toFixed(1)} ms (${fmt(d)}); goal: a few ms`);
    deep.stdin.end();
    await flood('listed', 3000);
    await waitFor(() => stackSize() >= 3000, 60000, '3000 listed windows');
    const m = await coldAt({ x: 800, y: 700 });
    console.log(`  3,000 windows in the stacking list, empty point: median ${median(m).toFixed(1)} ms (${fmt(m)}); goal: a few ms`);
  }
} finally {
  for (const p of terms) if (p.exitCode === null) p.kill('SIGTERM');
  await env.stop();
}
