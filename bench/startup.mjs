// Start-up benchmark: process start to the page's first render, and resident memory of the
// process tree (the program and WebKit's processes). Prints figures; never pass/fail.
import fs from 'node:fs';
import { Env, sleep, waitFor } from '../tests/e2e/lib/harness.mjs';

function children(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(d));
    } catch {}
  }
  return out;
}
function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}
function rssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

const runs = Number(process.argv[2] || 3);
const starts = [];
let memory = null;
for (let i = 0; i < runs; i++) {
  const env = await new Env().start();
  try {
    const t0 = performance.now();
    const driver = await env.session();
    await waitFor(() => driver.executeScript('return document.getElementById("root")?.childElementCount > 0'), 30000, 'first render');
    starts.push(performance.now() - t0);
    await sleep(2000);
    const prog = tree(env.driverProc.pid).find((p) => comm(p).startsWith('vorn-screensho'));
    if (prog) {
      const procs = tree(prog).map((p) => ({ pid: p, name: comm(p), kib: rssKiB(p) }));
      memory = procs;
    }
  } finally {
    await env.stop();
  }
}
starts.sort((a, b) => a - b);
console.log(`start to first render: median ${starts[Math.floor(starts.length / 2)].toFixed(0)} ms (runs: ${starts.map((s) => s.toFixed(0)).join(', ')})`);
if (memory) {
  const total = memory.reduce((s, p) => s + p.kib, 0);
  for (const p of memory) console.log(`  ${p.name.padEnd(18)} ${(p.kib / 1024).toFixed(1)} MiB`);
  console.log(`resident memory of the process tree: ${(total / 1024).toFixed(1)} MiB`);
}
