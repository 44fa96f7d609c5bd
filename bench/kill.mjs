// kill -9 in the middle of hotkey capture bursts, round after round, each followed by a restart:
// images on disk the restarted page does not list (orphans), captures on disk or in the manifest
// at the kill that are gone after it (lost), and captures the page showed that had not reached
// the disk when the process died. Figures only.
//   node bench/kill.mjs [rounds=20]
import { Env } from '../tests/e2e/lib/harness.mjs';
import { killRounds } from '../tests/e2e/lib/kill_rounds.mjs';

const ROUNDS = Number(process.argv[2] || 20);
const env = await new Env().start({ bus: true });
try {
  const rounds = await killRounds(env, {
    rounds: ROUNDS,
    onRound: (r) =>
      console.log(`round ${r.round}: ${r.kept} kept of ${r.pressed} presses, ${r.orphans.length} orphans, ${r.lost.length} lost, ${r.unstored} shown but not yet stored`),
  });
  const sum = (k) => rounds.reduce((n, r) => n + (Array.isArray(r[k]) ? r[k].length : r[k]), 0);
  const final = rounds[rounds.length - 1];
  console.log(`kill -9: ${ROUNDS} rounds, ${sum('kept')} captures kept of ${sum('pressed')} presses, orphans ${sum('orphans')}, ` +
    `lost ${sum('lost')}, shown but not yet stored ${sum('unstored')}; clean restart lists ${final.listed.length}`);
} finally {
  await env.stop();
}
