#!/usr/bin/env bash
# scripts/run as a new user starts it, on a virtual display (Xvfb; Qt's offscreen platform
# where Xvfb is missing): the peer comes up and prints its demo account, Quenda starts against
# it and answers as the running instance (a second start hands a link over and exits), the user
# types the demo account into the sign-in window and presses Return (on Xvfb, through xdotool)
# and is signed in, and stopping the script stops both.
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

export HOME=$work/home TMPDIR=$work/tmp RUN_DIR=$work/run XDG_RUNTIME_DIR=$work/runtime
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export QUENDA_INSTANCE_NAME=quenda-run-test-$$ BUILD_DIR=$build
mkdir -p "$HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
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
wait_for 30 test -S "$XDG_RUNTIME_DIR/quenda/$QUENDA_INSTANCE_NAME" || fail "Quenda did not come up"

timeout 30 "$build/app/Quenda" "zu://message?from=run-test" || fail "the second start did not hand over"
wait_for 10 grep -q 'zu://message?from=run-test' "$XDG_CONFIG_HOME/Quenda/app-defaults.json" ||
  fail "the running instance did not keep the link"

app_pid=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$work/run.out")
grep -q '^second demo account: demo2' "$work/run.out" || fail "no second demo account printed"
[ -s "$RUN_DIR/peer.sqlite" ] || fail "the peer keeps no message state in the run folder"

# sign_in PID ACCOUNT DATA_HOME UID: types the account and its password into the sign-in window
# of that Quenda and waits until it is signed in: the window goes, the account is saved, the
# user's own database exists and the application keeps running.
sign_in() {
  local pid=$1 account=$2 data=$3 uid=$4 window
  wait_for 20 xdotool search --onlyvisible --pid "$pid" >/dev/null || fail "no sign-in window"
  window=$(xdotool search --onlyvisible --pid "$pid" | head -1)
  # The window gives up the fields' focus 100 ms after it opens (the placeholders show); a user
  # starts typing after that.
  sleep 1
  # The account and password fields of the 260 x 330 window (the account field 36..224 across,
  # 182..205 down; the password field 232..255 down); Return presses the sign-in button.
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 130 193 click 1 type --delay 20 "$account"
  xdotool mousemove --window "$window" 116 243 click 1 type --delay 20 demo1234
  xdotool key Return
  wait_for 30 eval '! xdotool search --onlyvisible --pid "$pid" >/dev/null' ||
    fail "$account: the sign-in window stayed"
  wait_for 10 test -s "$data/Quenda/User/$uid/db/KorvaZuDatabaseV5.sqlite" ||
    fail "$account: no session"
  grep -q "$account" "$data/Quenda/Share/App/AppUser.plist" || fail "$account: not saved"
  kill -0 "$pid" 2>/dev/null || fail "$account: Quenda ended after the sign-in"
}

if [ -n "$xvfb_pid" ]; then
  command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup installs it)"
  sign_in "$app_pid" demo "$XDG_DATA_HOME" 10001

  # A second run with the same run folder joins the peer with a Quenda of its own, in which the
  # second account signs in.
  "$root/scripts/run" --no-setup --no-build > "$work/second.out" 2>&1 &
  second_pid=$!
  wait_for 20 grep -q '^Quenda started' "$work/second.out" || fail "the second run did not start"
  grep -q '^joining quenda-peer' "$work/second.out" || fail "the second run did not join"
  second_app=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$work/second.out")
  second_home=$(ls -d "$RUN_DIR"/client-*)
  sign_in "$second_app" demo2 "$second_home/data" 10002
  kill -TERM "$second_pid"
  wait "$second_pid" 2>/dev/null
  ! kill -0 "$second_app" 2>/dev/null || fail "the second Quenda still runs"
  kill -0 "$app_pid" 2>/dev/null || fail "stopping the second run stopped the first"
else
  echo "no Xvfb: the sign-in by typing is left out"
fi
peer_pid=$(pgrep -P "$run_pid" -f quenda-peer || true)
kill -TERM "$run_pid"
wait "$run_pid" 2>/dev/null
run_pid=""
! kill -0 "$app_pid" 2>/dev/null || fail "Quenda still runs after the script stopped"
[ -z "$peer_pid" ] || ! kill -0 "$peer_pid" 2>/dev/null || fail "the peer still runs"
echo "PASS"
