#!/usr/bin/env bash
# scripts/run as a new user starts it, on a virtual display (Xvfb; Qt's offscreen platform
# where Xvfb is missing): the peer comes up and prints its demo account, Quenda starts against
# it and answers as the running instance (a second start hands a link over and exits), and
# stopping the script stops both.
#   run_script_test.sh <source folder> <build folder>
set -uo pipefail
root=$1 build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-run-test-XXXXXX")
xvfb_pid="" run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill -TERM "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- run output" >&2; cat "$work/run.out" >&2; exit 1; }
wait_for() {  # seconds, then a command
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}

export HOME=$work/home TMPDIR=$work/tmp RUN_DIR=$work/run
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export QUENDA_INSTANCE_NAME=quenda-run-test-$$ BUILD_DIR=$build
mkdir -p "$HOME" "$TMPDIR"
unset DBUS_SESSION_BUS_ADDRESS

if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
  xvfb_pid=$!
  wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb
else
  export QT_QPA_PLATFORM=offscreen
fi

"$root/scripts/run" --no-setup --no-build > "$work/run.out" 2>&1 &
run_pid=$!

wait_for 20 grep -q '^demo account: demo' "$work/run.out" || fail "no demo account printed"
wait_for 20 grep -q '^Quenda started' "$work/run.out" || fail "Quenda was not started"
wait_for 30 test -S "$TMPDIR/$QUENDA_INSTANCE_NAME" || fail "Quenda did not come up"

timeout 30 "$build/app/Quenda" "zu://message?from=run-test" || fail "the second start did not hand over"
wait_for 10 grep -q 'zu://message?from=run-test' "$XDG_CONFIG_HOME/Quenda/app-defaults.json" ||
  fail "the running instance did not keep the link"

app_pid=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$work/run.out")
peer_pid=$(pgrep -P "$run_pid" -f quenda-peer || true)
kill -TERM "$run_pid"
wait "$run_pid" 2>/dev/null
run_pid=""
! kill -0 "$app_pid" 2>/dev/null || fail "Quenda still runs after the script stopped"
[ -z "$peer_pid" ] || ! kill -0 "$peer_pid" 2>/dev/null || fail "the peer still runs"
echo "PASS"
