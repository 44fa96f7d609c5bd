// A burst of hotkey captures cut short by kill -9: after a restart every image on disk is listed
// and every listed entry has its image (no orphans, nothing lost), round after round.
// VORN_KILL_ROUNDS sets the number of rounds (3 by default); bench/kill.mjs runs 20.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { Env } from '../lib/harness.mjs';
import { killRounds } from '../lib/kill_rounds.mjs';

const ROUNDS = Number(process.env.VORN_KILL_ROUNDS || 3);

test('kill -9 during a burst of captures leaves no orphan and loses nothing', async (t) => {
  const env = await new Env().start({ bus: true });
  t.after(async () => {
    if (process.env.VORN_E2E_LOG) fs.writeFileSync(process.env.VORN_E2E_LOG, env.output());
    await env.stop();
  });
  const rounds = await killRounds(env, {
    rounds: ROUNDS,
    onRound: (r) => console.log(`round ${r.round}: ${r.kept} captures kept of ${r.pressed} presses, ${r.orphans.length} orphans, ${r.lost.length} lost`),
  });
  for (const r of rounds) {
    assert.deepEqual(r.orphans, [], `round ${r.round}: images on disk the page does not list`);
    assert.deepEqual(r.lost, [], `round ${r.round}: captures gone after the restart`);
    if (r.round !== 'final') assert.ok(r.kept > 0, `round ${r.round}: the burst left captures`);
  }
  const last = rounds[rounds.length - 1];
  assert.deepEqual(last.listed, rounds[rounds.length - 2].listed, 'a clean restart lists the same set');
});
