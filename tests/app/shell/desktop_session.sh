# Helpers for the tests that run the application as people do, on a virtual display: sourced by
# run_script_test.sh and journey_test.sh after they set `root` (the source folder) and `build`
# (the build folder). Makes the test's own folder ($work, removed at the end), the screenshot
# folder ($shots) and the list of background processes ended at the end ($pids).
work=$(mktemp -d "${TMPDIR:-/tmp}/quenda-run-test-XXXXXX")
shots=$build/screenshots
mkdir -p "$shots"
pids=()
run_pid=""
log=$work/run.out
# Extra clean-up of the sourcing test, run first.
cleanup_more() { :; }
cleanup() {
  cleanup_more
  [ -n "$run_pid" ] && kill -TERM "$run_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- run output ($log)" >&2
  cat "$log" >&2
  exit 1
}
# wait_for SECONDS COMMAND...: true once the command succeeds, tried every tenth of a second until
# that many seconds of the clock have passed (a slow machine gets the same time, not fewer tries).
wait_for() {
  local until=$((SECONDS + $1)); shift
  while :; do
    "$@" && return 0
    [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
}
# wait_id SECONDS COMMAND...: waits in the same way until the command prints an id, and prints it.
wait_id() {
  local until=$((SECONDS + $1)) id; shift
  while :; do
    id=$("$@") && [ -n "$id" ] && { echo "$id"; return 0; }
    [ $SECONDS -ge $until ] && return 1
    sleep 0.1
  done
}
# above VALUE N, at_most VALUE N: compare a number a tool printed; an empty or garbled answer (a
# window not mapped yet, a screenshot not readable yet) is false, never a shell error.
above() { [[ ${1:-} =~ ^[0-9]+$ ]] && [ "$1" -gt "$2" ]; }
at_most() { [[ ${1:-} =~ ^[0-9]+$ ]] && [ "$1" -le "$2" ]; }
grab=$build/tests/app/shell/quenda-screen-grab
shot() {  # name: the whole screen into build/screenshots/<name>.png
  "$grab" "$shots/$1.png" || fail "no screenshot $1"
  echo "screenshot: $shots/$1.png"
}
# new_user NAME: a fresh home, as a new user has, and a run folder of its own.
new_user() {
  export HOME=$work/$1/home TMPDIR=$work/$1/tmp RUN_DIR=$work/$1/run
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share
  export XDG_CACHE_HOME=$HOME/.cache QUENDA_INSTANCE_NAME=quenda-run-test-$1-$$
  export XDG_RUNTIME_DIR=$work/$1/runtime
  mkdir -p "$HOME" "$TMPDIR"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}
export BUILD_DIR=$build
unset LC_ALL LC_MESSAGES LANGUAGE
export LANG=en_US.UTF-8

# start_display WIDTH HEIGHT: an Xvfb screen of that size, as DISPLAY. (On a machine busy with
# other tests Xvfb may take more than ten seconds to start.) Keys do not repeat: on a busy machine
# a typed key can stay down longer than the repeat delay, and "plan" arrived as "plannnnn".
start_display() {
  Xvfb -displayfd 3 -screen 0 "${1}x${2}x24" -nolisten tcp -r -ardelay 60000 \
    3>"$work/display" 2>/dev/null &
  pids+=($!)
  wait_for 60 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb
}

# start_session_bus: a session bus of the test's own, with no services to start (so no
# keyring), where signals can be watched.
start_session_bus() {
  cat > "$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/bus" &
  pids+=($!)
  wait_for 60 test -s "$work/bus" || fail "no session bus"
  export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
}

# start_run LOG: scripts/run in the background; its pid in run_pid, Quenda's in app_pid.
start_run() {
  log=$1
  "$root/scripts/run" --no-setup --no-build > "$log" 2>&1 &
  run_pid=$!
  wait_for 20 grep -q '^demo account: demo' "$log" || fail "no demo account printed"
  wait_for 20 grep -q '^Quenda started' "$log" || fail "Quenda was not started"
  wait_for 30 test -S "$XDG_RUNTIME_DIR/quenda/$QUENDA_INSTANCE_NAME" || fail "Quenda did not come up"
  app_pid=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$log")
}
# visible PID: the ids of the windows of that process on screen.
visible() { xdotool search --all --onlyvisible --pid "$1" 2>/dev/null; }
# geometry WINDOW: "X Y WIDTH HEIGHT" of that window; false while xdotool has no whole answer.
geometry() {
  local X="" Y="" WIDTH="" HEIGHT="" key value line
  while IFS='=' read -r key value; do
    case $key in X) X=$value ;; Y) Y=$value ;; WIDTH) WIDTH=$value ;; HEIGHT) HEIGHT=$value ;; esac
  done < <(xdotool getwindowgeometry --shell "$1" 2>/dev/null)
  for line in "$X" "$Y" "$WIDTH" "$HEIGHT"; do [[ $line =~ ^-?[0-9]+$ ]] || return 1; done
  echo "$X $Y $WIDTH $HEIGHT"
}
# drawn WINDOW: the window is on screen with more than a blank face (its widgets have painted).
drawn() {
  local at
  at=$(geometry "$1") || return 1
  "$grab" "$work/drawn.png" || return 1
  above "$("$grab" --colours "$work/drawn.png" $at 2>/dev/null)" 4
}
# focus WINDOW: the keyboard goes to that window, once it is drawn, so typed keys land in it.
focus() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  wait_for 60 drawn "$1"
}
# sign_in PID ACCOUNT DATA_HOME UID: types the account, Tab, the password and Return into the
# sign-in window of that Quenda, as a user does with the keyboard alone, and waits until the user
# is signed in: the window goes, the account is saved, the user's database exists and the
# application keeps running. An empty DATA_HOME leaves out the looks at the files.
sign_in() {
  local pid=$1 account=$2 data=$3 uid=$4 window told=""
  window=$(wait_id 60 login_window "$pid") || fail "$account: no sign-in window"
  # An account told before in this home is not told again.
  [ -n "$data" ] && grep -qs unprotected_store_told "$data/Quenda/User/$uid/user_config.plist" &&
    told=yes
  focus "$window" || fail "$account: the sign-in window takes no keys"
  xdotool type --delay 30 "$account"
  xdotool key Tab
  xdotool type --delay 30 demo1234
  xdotool key Return
  wait_for 60 eval '! visible "$pid" | grep -qx "$window"' ||
    fail "$account: the sign-in window stayed"
  if [ -n "$data" ]; then
    wait_for 30 test -s "$data/Quenda/User/$uid/db/KorvaZuDatabaseV5.sqlite" ||
      fail "$account: no session"
    wait_for 30 grep -q "$account" "$data/Quenda/Share/App/AppUser.plist" ||
      fail "$account: not saved"
  fi
  kill -0 "$pid" 2>/dev/null || fail "$account: Quenda ended after the sign-in"
  [ -n "$told" ] || close_notice "$pid"
}
# The tips' title ("global_Tip" in the string table of the session's English), which their
# alerts carry and no other window of Quenda does.
tip_title=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["global_Tip"])' \
  "$root/app/resources/strings/en.json")
# notice_window PID: the tip of that Quenda on screen.
notice_window() {
  xdotool search --all --onlyvisible --pid "$1" --name "^$tip_title\$" 2>/dev/null | head -1
}
# close_notice PID: this session has no keyring, so the first sign-in of an account in a home
# tells once that its local history is not protected by one; the user reads it and presses OK.
close_notice() {
  local pid=$1 notice
  notice=$(wait_id 40 notice_window "$pid") || fail "no tip that the local history is not protected"
  focus "$notice" || fail "the notice takes no keys"
  xdotool key Return
  wait_for 20 eval '! visible "$pid" | grep -qx "$notice"' || fail "the notice stayed after OK"
}
# main_window PID: the id of the main chat window of that Quenda, once it shows.
first_visible() { visible "$1" | head -1; }
# login_window PID: that Quenda's sign-in window on screen: the first of its windows wider than
# the tray item, which a tray host shows as a window of its own, maybe before the sign-in window.
login_window() {
  local id at width
  for id in $(visible "$1"); do
    at=$(geometry "$id") || continue
    read -r _ _ width _ <<< "$at"
    [ "$width" -gt 64 ] && { echo "$id"; return 0; }
  done
  return 1
}
main_window() { wait_id 60 first_main_window "$1"; }
first_main_window() { xdotool search --all --onlyvisible --pid "$1" --name 'Quenda' 2>/dev/null | head -1; }
# chat ACCOUNT: a headless client of the run's peer, fed through a fifo (say "send UID TEXT").
chat() {
  local port key
  port=$(sed -n 's/^port //p' "$RUN_DIR/peer.out")
  key=$(sed -n 's/^root_key //p' "$RUN_DIR/peer.out")
  rm -f "$work/chat.in"
  mkfifo "$work/chat.in"
  : > "$work/chat.out"
  sleep infinity > "$work/chat.in" &
  chat_hold=$!
  # The home is given relative to the working folder.
  chat_home=chat-$RANDOM
  (cd "$work" && exec "$build/peer/quenda-chat" --port "$port" --key "$key" --account "$1" \
    --home "$chat_home" < "$work/chat.in" > "$work/chat.out" 2>&1) &
  chat_pid=$!
  pids+=("$chat_hold" "$chat_pid")
  wait_for 30 grep -q '^ready' "$work/chat.out" || fail "quenda-chat $1 did not sign in"
  ls "$work/$chat_home"/data/Quenda/User/*/db/KorvaZuDatabaseV5.sqlite >/dev/null 2>&1 ||
    fail "quenda-chat did not keep its data in the home relative to its working folder"
}
say() { echo "$*" > "$work/chat.in"; }
end_chat() { kill -TERM "$chat_pid" "$chat_hold" 2>/dev/null; wait "$chat_pid" 2>/dev/null; }
