// The scrolling capture as the page runs it, and readers of its stitched image.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import zlib from 'node:zlib';
import { Env, sleep, waitFor } from './harness.mjs';
import { collectNotices } from './notices.mjs';

export const RGB = [[205, 0, 0], [0, 205, 0], [205, 205, 0], [0, 0, 238], [205, 0, 205], [0, 205, 205], [255, 0, 0], [0, 255, 0]];
export const NOTICE = "Scrolling stopped early: the window's content could not be followed";
export const FRAME_LIMIT_NOTICE = 'Scrolling stopped at its 50-frame limit; the rest of the window is not in the image';

// Our own encoder writes 8-bit RGBA with filter 0 on every row.
// A display with the program under WebKitWebDriver; the programs the case starts go in `procs`
// and are ended with it.
export async function scrollingEnv(t, opts) {
  const env = await new Env().start(opts);
  const procs = [];
  t.after(async () => {
    for (const p of procs) if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
    await env.stop();
  });
  const driver = await env.session();
  await driver.manage().setTimeouts({ script: 200000 });
  return { env, procs, driver };
}

export function decodePng(file) {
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
export function codeOf(row) {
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
export function linesOf(image) {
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
export function judge(runs) {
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

export function run(env, args, opts = {}) {
  return spawnSync(args[0], args.slice(1), { env: env.env, encoding: 'utf8', timeout: 15000, ...opts });
}

export function windowsNamed(env, title) {
  return (run(env, ['xdotool', 'search', '--onlyvisible', '--name', `^${title}$`]).stdout || '').split('\n').filter(Boolean);
}

// The window's inside in root coordinates, as xwininfo reports it.
export function geometry(env, id) {
  const out = run(env, ['xwininfo', '-id', id]).stdout || '';
  const num = (k) => Number(new RegExp(`${k}:\\s+(-?\\d+)`).exec(out)?.[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// Runs the page's capture road for a click at the middle of the window; answers the editor
// record and the alerts the page showed.
export async function capture(env, driver, g) {
  await driver.executeScript(`
    window.__scrollSeen = [];
    ${collectNotices('__scrollAlerts')}
    if (!window.__scrollHooked) {
      window.__scrollHooked = true;
      window.addEventListener('screenshot-captured', (e) => window.__scrollSeen.push(e.detail));
    }`);
  const x = g.x + Math.floor(g.width / 2);
  const y = g.y + Math.floor(g.height / 2);
  const started = Date.now();
  const from = env.output().length;
  await driver.executeScript(`window.__vorn_dispatch('scroll-window-clicked', { x: ${x}, y: ${y} })`);
  const state = await waitFor(async () => {
    const s = await driver.executeScript('return { seen: window.__scrollSeen, alerts: window.__scrollAlerts }').catch(() => null);
    return s && (s.seen.length > 0 || s.alerts.some((a) => a.startsWith('Scrolling capture failed'))) ? s : null;
  }, 180000, 'the scrolling capture to reach the editor');
  // A partial capture's notice follows once the editor has drawn the image.
  if (env.output().slice(from).includes('[capture/scrolling] stopped '))
    await waitFor(async () => (await driver.executeScript('return window.__scrollAlerts.length')) > 0, 15000, 'the notice of a partial capture');
  else await sleep(300);
  const alerts = await driver.executeScript('return window.__scrollAlerts');
  assert.equal(state.seen.length, 1, `capture failed: ${alerts.join(' | ')}`);
  return { record: state.seen[0], alerts, ms: Date.now() - started };
}

// What the log says of the last capture: frames, input and the overlap decisions.
export function logOf(env, from) {
  const text = env.output().slice(from);
  const frames = /\[capture\/scrolling\] frames=(\d+) size=(\d+)x(\d+)/.exec(text);
  // [overlap, fixed bottom, agreeing overlaps, scored overlap, what was compared]
  const certain = [...text.matchAll(/matching_overlap=(\d+)px fixed_bottom=(\d+)px agreeing_overlaps=(\d+) compared=(\w+) scored_overlap=(\d+)px/g)].map((m) => [
    Number(m[1]),
    Number(m[2]),
    Number(m[3]),
    Number(m[5]),
    m[4],
  ]);
  const scores = [...text.matchAll(/(?:Found reliable overlap: (\d+)px \([\d.]+%\) with ([\d.]+)% confidence|No reliable overlap found \(best: (\d+)px with ([\d.]+)% confidence)/g)].map((m) =>
    m[1] !== undefined ? `${m[1]}@${m[2]}` : `none(${m[3]}@${m[4]})`,
  );
  // The rows most passes found in place at the top (one pass can take like lines for fixed ones).
  const tops = [...text.matchAll(/static_top_rows=(\d+) overlap=/g)].map((m) => Number(m[1]));
  const topCounts = new Map();
  for (const v of tops) topCounts.set(v, (topCounts.get(v) || 0) + 1);
  const modes = [...new Set([...text.matchAll(/input_mode=(\w+)/g)].map((m) => m[1]))];
  return { frames: frames && Number(frames[1]), size: frames && `${frames[2]}x${frames[3]}`, certain, scores, modes, staticTop: [...topCounts.entries()].sort((a, b) => b[1] - a[1] || a[0] - b[0])[0]?.[0] ?? 0 };
}


// The text lines of a plain-text image, top to bottom: bands of rows holding ink, between blank
// rows, as tall as most lines are (so a header bar, a status bar or a scroll bar's fragments are
// not taken for lines). `key` is a hash
// of the line's pixels: the same line grabbed twice has the same key.
// Rows above `fromRow` and from `toRow` on (a toolbar and a status bar that stayed in place) are
// not read.
export function textLines(image, { skipRight = 32, fromRow = 0, toRow = image.height } = {}) {
  const w = Math.max(1, image.width - skipRight);
  const counts = new Map();
  for (let y = 0; y < image.height; y += 7)
    for (let x = 0; x < w; x += 5) {
      const r = image.rows[y];
      const k = (r[x * 4] << 16) | (r[x * 4 + 1] << 8) | r[x * 4 + 2];
      counts.set(k, (counts.get(k) || 0) + 1);
    }
  const bg = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0];
  const [br, bgG, bb] = [(bg >> 16) & 255, (bg >> 8) & 255, bg & 255];
  const inked = (row, x) => Math.abs(row[x * 4] - br) + Math.abs(row[x * 4 + 1] - bgG) + Math.abs(row[x * 4 + 2] - bb) > 96;
  // Columns inked down most of the image are rules and borders (a frame, a margin line), not text.
  const rule = new Uint8Array(w);
  for (let x = 0; x < w; x++) {
    let n = 0;
    for (let y = 0; y < image.height; y += 3) n += inked(image.rows[y], x);
    rule[x] = n * 3 > image.height * 0.6 ? 1 : 0;
  }
  // A row with ink in fewer than three columns holds no text (a text cursor's bar alone).
  const leftOf = (row) => {
    let left = -1;
    let n = 0;
    for (let x = 0; x < w && n < 3; x++)
      if (!rule[x] && inked(row, x)) {
        if (left < 0) left = x;
        n++;
      }
    return n >= 3 ? left : -1;
  };
  const bands = [];
  for (let y = fromRow; y < toRow; y++) {
    const left = leftOf(image.rows[y]);
    if (left < 0) continue;
    const last = bands.at(-1);
    if (last && last.top + last.height === y) {
      last.height++;
      last.left = Math.min(last.left, left);
    } else bands.push({ top: y, height: 1, left });
  }
  const mode = (values) => {
    const c = new Map();
    for (const v of values) c.set(v, (c.get(v) || 0) + 1);
    return [...c.entries()].sort((a, b) => b[1] - a[1])[0]?.[0];
  };
  const height = mode(bands.map((b) => b.height));
  // A text cursor makes its line a few rows taller.
  return bands
    .filter((b) => b.height >= height - 1 && b.height <= height + 4)
    .map((b) => {
      const hash = crypto.createHash('sha1');
      for (let y = b.top; y < b.top + b.height; y++) {
        const row = Buffer.from(image.rows[y].subarray(0, w * 4));
        for (let x = 0; x < w; x++) if (rule[x]) row.fill(0, x * 4, x * 4 + 4);
        hash.update(row);
      }
      return { ...b, key: hash.digest('hex') };
    });
}

// Lines seen more than once, by their pixels.
export function doubledLines(lines) {
  const seen = new Map();
  for (const l of lines) seen.set(l.key, (seen.get(l.key) || 0) + 1);
  return [...seen.values()].filter((n) => n > 1).length;
}
