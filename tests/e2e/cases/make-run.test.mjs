// `make run` builds what running needs and nothing more: no test or bench programs, and, with
// nothing changed, no page build, no embedding and no link.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { binary, repo } from '../lib/harness.mjs';

const build = path.relative(repo, path.dirname(binary)) || '.';
const make = (...args) => {
  const r = spawnSync('make', ['--no-print-directory', `BUILD=${build}`, 'JOBS=2', ...args], { cwd: repo, encoding: 'utf8', timeout: 900000 });
  assert.equal(r.status, 0, `make ${args.join(' ')}: ${r.stdout}\n${r.stderr}`);
  return r.stdout + r.stderr;
};

test('make run builds only the program, and nothing when nothing changed', { timeout: 1000000 }, () => {
  // Brings the tree up to date first, whatever the last build was.
  make('app');
  const planned = make('-n', 'run').split('\n');
  const builds = planned.filter((l) => /cmake --build/.test(l));
  assert.deepEqual(builds.map((l) => /--target vorn-screenshot\b/.test(l)), [true], builds.join('\n'));
  assert.deepEqual(planned.filter((l) => /npm run build|embed_assets/.test(l)), []);
  const again = make('app');
  assert.deepEqual(again.split('\n').filter((l) => /Building|Linking|Embedding|vite|tests_|bench_/.test(l)), [], again);
});
