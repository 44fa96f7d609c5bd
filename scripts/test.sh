#!/usr/bin/env bash
# Runs every suite (native units, page logic, end to end) and ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
LOGS=$(mktemp -d)
passed=0
failed=0

count() {  # suite name, passed, failed
  echo "[test] $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

# Native units: GoogleTest through ctest. Units never need a session bus.
DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1 \
  ctest --test-dir "$BUILD" -j "$(nproc)" --timeout 300 --output-on-failure --output-junit "$LOGS/ctest.xml" >"$LOGS/ctest.log" 2>&1
ctest_rc=$?
if [ -f "$LOGS/ctest.xml" ]; then
  read -r t f s < <(node -e '
    const x = require("fs").readFileSync(process.argv[1], "utf8");
    const g = (k) => Number((x.match(new RegExp("<testsuite[^>]*\\b" + k + "=\"(\\d+)\"")) || [0, 0])[1]);
    console.log(g("tests"), g("failures") + g("errors"), g("skipped"));' "$LOGS/ctest.xml")
  count native $((t - f - s)) "$f"
elif grep -q "No tests were found" "$LOGS/ctest.log"; then
  count native 0 0
else
  count native 0 1
fi
[ "$ctest_rc" -ne 0 ] && { grep -E "Failed|\*\*\*|FAILED" "$LOGS/ctest.log" | head -40; }

# Page logic: Vitest.
if [ -f web/package.json ]; then
  (cd web && npx vitest run --reporter=default --reporter=json --outputFile="$LOGS/vitest.json") >"$LOGS/vitest.log" 2>&1
  vit_rc=$?
  if [ -f "$LOGS/vitest.json" ]; then
    read -r p f < <(node -e 'const r=require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.success === false && r.numFailedTests === 0 ? 1 : 0))' "$LOGS/vitest.json")
    count web "$p" "$f"
  else
    count web 0 1
  fi
  [ "$vit_rc" -ne 0 ] && tail -60 "$LOGS/vitest.log"
fi

# End to end: the real executable under Xvfb + openbox, driven through WebKitWebDriver. Each case
# has its own limit; the runner's also bounds a whole file, which on a loaded 2-core machine can
# take minutes without anything being stuck.
(cd tests/e2e && VORN_BINARY="$PWD/../../$BUILD/vorn-screenshot" node --test --test-concurrency="${E2E_JOBS:-2}" --test-timeout=600000 --test-reporter=tap cases/) >"$LOGS/e2e.log" 2>&1
p=$(grep -E "^# pass " "$LOGS/e2e.log" | awk '{print $3}')
f=$(grep -E "^# fail " "$LOGS/e2e.log" | awk '{print $3}')
# A file that ran out of time is reported as cancelled, not failed: it did not pass.
c=$(grep -E "^# cancelled " "$LOGS/e2e.log" | awk '{print $3}')
[ -n "$f" ] && f=$((f + ${c:-0}))
count e2e "${p:-0}" "${f:-1}"
if [ "${f:-1}" != "0" ]; then grep -B2 -A25 "^not ok\|^    not ok" "$LOGS/e2e.log" | head -150; fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
