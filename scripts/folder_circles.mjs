#!/usr/bin/env node
// Fails when a folder imports, directly or through others, a folder that imports it: the page's
// top folders (web/src/<folder>, relative imports) and the program's (src/<folder>, #include "").
// Usage: node scripts/folder_circles.mjs [repository root]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const repo = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), ".."));

const TS_IMPORT = /(?:\bfrom\s*|\bimport\s*\(?\s*|\bvi\.(?:mock|doMock|importActual)\(\s*)["'](\.{1,2}\/[^"']*|\.{1,2})["']/g;
const CPP_INCLUDE = /^\s*#\s*include\s*"([^"]+)"/gm;

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    return e.isDirectory() ? files(p) : [p];
  });
}

const isFile = (p) => fs.existsSync(p) && fs.statSync(p).isFile();

function tsTargets(file, text) {
  if (!/\.(ts|tsx|mts)$/.test(file)) return [];
  return [...text.matchAll(TS_IMPORT)].flatMap(([, spec]) => {
    const base = path.resolve(path.dirname(file), spec);
    const hit = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"].map((s) => base + s).find(isFile);
    return hit ? [[spec, hit]] : [];
  });
}

function cppTargets(root) {
  return (file, text) => {
    if (!/\.(cpp|hpp|h|inc)$/.test(file)) return [];
    return [...text.matchAll(CPP_INCLUDE)].flatMap(([, spec]) => {
      const hit = [path.join(root, spec), path.resolve(path.dirname(file), spec)].find(isFile);
      return hit ? [[spec, hit]] : [];
    });
  };
}

// folder -> folder -> the first import that makes the edge
function folderGraph(root, targets) {
  const folderOf = (f) => {
    const rel = path.relative(root, f).split(path.sep);
    return rel.length > 1 && !rel[0].startsWith("..") ? rel[0] : null;
  };
  const graph = new Map();
  for (const file of files(root)) {
    const from = folderOf(file);
    if (!from) continue;
    for (const [spec, hit] of targets(file, fs.readFileSync(file, "utf8"))) {
      const to = folderOf(hit);
      if (!to || to === from) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      // A test's import is named only when no other file makes the edge.
      const seen = graph.get(from).get(to);
      if (!seen || (/\.test\./.test(seen) && !/\.test\./.test(file))) graph.get(from).set(to, `${path.relative(root, file)}: "${spec}"`);
    }
  }
  return graph;
}

// One shortest circle through each folder that is on one, each circle reported once.
function circles(graph) {
  const found = new Map();
  for (const start of graph.keys()) {
    const back = new Map([[start, null]]);
    let frontier = [start];
    let end = null;
    while (frontier.length && !end) {
      const next = [];
      for (const a of frontier) {
        for (const b of graph.get(a)?.keys() ?? []) {
          if (b === start) {
            end = a;
            break;
          }
          if (!back.has(b)) {
            back.set(b, a);
            next.push(b);
          }
        }
        if (end) break;
      }
      frontier = next;
    }
    if (!end) continue;
    const loop = [];
    for (let n = end; n !== null; n = back.get(n)) loop.unshift(n);
    const key = [...loop].sort().join(" ");
    if (!found.has(key)) found.set(key, loop);
  }
  return [...found.values()];
}

const trees = [
  ["web/src", (file, text) => tsTargets(file, text)],
  ["src", cppTargets(path.join(repo, "src"))],
];
let failed = false;
for (const [name, targets] of trees) {
  const root = path.join(repo, name);
  if (!fs.existsSync(root)) continue;
  const graph = folderGraph(root, targets);
  const found = circles(graph);
  if (!found.length) {
    console.log(`${name}: no folder circle among ${graph.size} folders that import others`);
    continue;
  }
  failed = true;
  for (const loop of found) {
    console.log(`${name}: folders in a circle: ${[...loop, loop[0]].join(" -> ")}`);
    loop.forEach((a, i) => console.log(`    ${a} -> ${loop[(i + 1) % loop.length]}  (${graph.get(a).get(loop[(i + 1) % loop.length])})`));
  }
}
process.exit(failed ? 1 : 0);
