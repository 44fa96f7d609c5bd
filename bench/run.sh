#!/usr/bin/env bash
# Runs every benchmark; figures only, never part of pass/fail.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/startup.mjs 3
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/editor.mjs
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/hotkey.mjs 5
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/road.mjs 7
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/overlay.mjs 7
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/library.mjs 7
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/memory.mjs 100
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/window_target.mjs
VORN_BINARY="$PWD/$BUILD/vorn-screenshot" node bench/quick-live-copy.mjs 5
for b in "$BUILD"/bench_*; do [ -x "$b" ] && "$b"; done
exit 0
