// The on-screen probe (road_probe.py) as a promise per question, shared by the road and start-up benchmarks.
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// Each question carries its own time limit of at most 15 s; past this the probe is stuck.
const ANSWER_MS = 60000;

export function startProbe(env) {
  const child = spawn('/usr/bin/python3', [path.join(here, 'road_probe.py')], { env: env.env, stdio: ['pipe', 'pipe', 'inherit'] });
  env.procs.push(child);
  const answers = [];
  const waiting = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const v = JSON.parse(line);
    if (waiting.length) waiting.shift()(v);
    else answers.push(v);
  });
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((r) => waiting.push(r)));
  return {
    ready: next(),
    async ask(...words) {
      child.stdin.write(words.join(' ') + '\n');
      let timer;
      const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`probe ${words[0]}: no answer in ${ANSWER_MS} ms`)), ANSWER_MS);
      });
      const v = await Promise.race([next(), limit]).finally(() => clearTimeout(timer));
      if (v.error) throw new Error(`probe ${words[0]}: ${v.error}`);
      return v;
    },
  };
}
