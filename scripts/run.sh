#!/usr/bin/env bash
# Starts the program; without a display it starts a private X server and window manager first.
set -euo pipefail
BIN=$1
if [ -z "${DISPLAY:-}" ]; then
  exec 3< <(:)
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" &
  xpid=$!
  read -r n <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$n"
  openbox >/dev/null 2>&1 &
  wmpid=$!
  trap 'kill $wmpid $xpid 2>/dev/null || true' EXIT
  echo "[run] no display: started a private X server on $DISPLAY (Xvfb + openbox)"
fi
"$BIN" "${@:2}"
