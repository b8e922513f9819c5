#!/usr/bin/env bash
# Runs a test program on a virtual X display of its own with two X screens (800x600 and
# 640x480), on Qt's X11 platform; the display ends with the program.
#   with_xvfb.sh <program> [arguments...]
set -uo pipefail
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/setup installs it)" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-xvfb-XXXXXX")
Xvfb -displayfd 3 -screen 0 800x600x24 -screen 1 640x480x24 -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
trap 'kill -TERM $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb
"$@"
