// A process and its descendants (WebKit's web and network processes run under the program),
// and their proportional set size from /proc/<pid>/smaps_rollup.
import fs from 'node:fs';

function children() {
  const map = new Map();
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(d));
    } catch {}
  }
  return map;
}

export function comm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '?';
  }
}

export function tree(root) {
  const map = children();
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(map.get(all[i]) || []));
  return all;
}

/**
 * Pss, the private pages (Private_Clean + Private_Dirty) and the anonymous pages (heaps, decoded
 * images, canvases: what the process itself allocated) of one process, in KiB.
 */
export function memKiB(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) || [0, 0])[1]);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') };
  } catch {
    return { pss: 0, uss: 0, anon: 0 };
  }
}

/**
 * PSS of the tree in MiB, whole and by process name, its private part, and its anonymous pages by
 * process name. Library pages that other programs also map count only in part towards PSS and are
 * not private, so on a machine running other WebKit programs both read lower than on a quiet one;
 * the anonymous pages do not depend on them.
 */
export function treePss(root) {
  const by = {};
  const anonBy = {};
  let total = 0;
  let uss = 0;
  for (const p of tree(root)) {
    const m = memKiB(p);
    total += m.pss;
    uss += m.uss;
    const name = comm(p);
    by[name] = (by[name] || 0) + m.pss / 1024;
    anonBy[name] = (anonBy[name] || 0) + m.anon / 1024;
  }
  return { total: total / 1024, uss: uss / 1024, by, anonBy };
}

/**
 * PSS and anonymous KiB of one process by mapping (file path, [heap], [anon] ...), from
 * /proc/<pid>/smaps: what grew between two readings, when the totals alone do not say.
 */
export function mappingsKiB(pid) {
  const out = {};
  let text = '';
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return out;
  }
  let name = null;
  for (const line of text.split('\n')) {
    const head = line.match(/^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/);
    if (head) {
      name = head[1] || '[anon]';
      if (!out[name]) out[name] = { pss: 0, anon: 0 };
      continue;
    }
    const m = line.match(/^(Pss|Anonymous):\s+(\d+)/);
    if (m && name) out[name][m[1] === 'Pss' ? 'pss' : 'anon'] += Number(m[2]);
  }
  return out;
}

/** Mappings of every process in the tree, keyed "<comm> <mapping>". */
export function treeMappings(root) {
  const all = {};
  for (const p of tree(root)) {
    const c = comm(p);
    for (const [k, v] of Object.entries(mappingsKiB(p))) {
      const key = `${c} ${k}`;
      if (!all[key]) all[key] = { pss: 0, anon: 0 };
      all[key].pss += v.pss;
      all[key].anon += v.anon;
    }
  }
  return all;
}

/**
 * Another screenshot tool started in the same session, as the baseline of its figures: launch →
 * its first window mapped (when it maps one within `mapMs`) and its tree's PSS once settled.
 * Null when it is not installed.
 */
export async function otherTool(env, bin, args, { windowClass, mapMs = 15000, settleMs = 5000 } = {}) {
  const { spawnSync } = await import('node:child_process');
  if (spawnSync('sh', ['-c', `command -v ${bin}`]).status !== 0) return null;
  const t0 = performance.now();
  const child = env.launch(args, {}, bin);
  let mapped = NaN;
  if (windowClass) {
    const until = Date.now() + mapMs;
    while (Date.now() < until) {
      const r = spawnSync('xdotool', ['search', '--onlyvisible', '--class', windowClass], { env: env.env, encoding: 'utf8', timeout: 5000 });
      if (r.stdout && r.stdout.trim()) {
        mapped = performance.now() - t0;
        break;
      }
      await new Promise((r2) => setTimeout(r2, 20));
    }
  }
  await new Promise((r) => setTimeout(r, settleMs));
  const pss = child.exitCode === null ? treePss(child.pid).total : NaN;
  child.kill('SIGTERM');
  await Promise.race([child.exited, new Promise((r) => setTimeout(r, 3000))]);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  return { mapped, pss };
}
