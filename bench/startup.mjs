// Cold-start benchmark, measured from outside the program the way a user meets it: launch → main
// window mapped, launch → its pixels settle (the page drawn), and the gap between the two, next to
// scrot in the same run. The program starts with an empty library, as after installation.
// Resident memory of the process tree after the last start is printed too. Figures only.
//   node bench/startup.mjs [runs=7]
import fs from 'node:fs';
import path from 'node:path';
import { startProbe } from './road_probe.mjs';
import { binary, Env, sleep } from '../tests/e2e/lib/harness.mjs';
import { treePss } from './proctree.mjs';

const RUNS = Number(process.argv[2] || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const list = (xs) => xs.map((x) => x.toFixed(0)).join(', ');

const env = await new Env().start({ bus: true, width: 1920, height: 1080 });
const cold = [];
const scrots = [];
let memory = null;
try {
  env.writeSettings({ launchAtStartup: false, minimizeToTray: true });
  const lib = path.join(env.home, '.local', 'share', 'com.vorn.screenshot', 'library');
  const probe = startProbe(env);
  await probe.ready;
  await probe.ask('paint', 'ff00ff');
  // The first start pays for the page cache of the executable and libraries: not counted.
  for (let i = 0; i <= RUNS; i++) {
    fs.rmSync(lib, { recursive: true, force: true });
    scrots.push((await probe.ask('scrot', path.join(env.root, 'scrot.png'))).ms);
    const r = await probe.ask('cold', 15000, binary);
    if (i > 0) cold.push(r);
    await sleep(300);
  }
  // Memory of one more start, once its page has settled.
  const program = env.launch([]);
  await sleep(6000);
  memory = treePss(program.pid);
} finally {
  await env.stop();
}

const mapped = cold.map((c) => c.mapped_ms);
const drawn = cold.map((c) => c.drawn_ms);
const gap = cold.map((c) => c.drawn_ms - c.mapped_ms);
const load = fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`[bench/startup] ${path.basename(binary)}, ${RUNS} cold starts, empty library, 1920x1080, load ${load}`);
console.log(`  launch → window mapped: median ${median(mapped).toFixed(0)} ms (${list(mapped)})`);
console.log(`  launch → page drawn: median ${median(drawn).toFixed(0)} ms (${list(drawn)})`);
console.log(`  mapped → drawn: median ${median(gap).toFixed(0)} ms (${list(gap)})`);
console.log(`  scrot in the same run: median ${median(scrots.slice(1)).toFixed(0)} ms; launch → drawn ${(median(drawn) / median(scrots.slice(1))).toFixed(1)}× scrot`);
if (memory) {
  const parts = Object.entries(memory.by).sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(', ');
  console.log(`  memory after start: PSS ${memory.total.toFixed(1)} MiB, private ${memory.uss.toFixed(1)} MiB; ${parts}`);
}
