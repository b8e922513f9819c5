#!/usr/bin/env bash
# scripts/run as a new user starts it, on a virtual display (Xvfb; Qt's offscreen platform where
# Xvfb is missing, which checks only the start and the stop).
# Without a system tray host: the peer comes up and prints its demo account, Quenda starts
# against it and answers as the running instance (a second start hands a link over and exits);
# the user types the account, Tab, the password and Return into the sign-in window and is signed
# in; the main chat window is on screen (screenshot); a second run with the same run folder joins
# the peer for the second account; two messages from the second account (quenda-chat) show as
# the launcher-entry count 2 on the session bus; the peer stopped until the application shows
# that it went, then started again with `scripts/run --peer-only`, has the application online
# again within 20 s (a third message
# arrives: count 3); the second account's chat opened from the chat list is read (count 0); a
# line typed into the compose area and sent with Return reaches demo2, and demo2's answer reaches
# the application and is read in the open chat (screenshot). Each Quenda keeps its home in the
# run folder (client-1, client-2), never in the user's own, and finds it again when started again
# with that run folder. Ctrl+Q in the first main window ends the first Quenda in order (its log
# shows the whole shutdown) and its script with status 0, while the peer keeps running for the
# second; the first started again joins the peer with its home of before; the last Quenda
# ending (SIGTERM, as a session does) ends the peers and the script with status 0. quenda-chat
# takes a relative --home from its working folder.
# The main window closed as the window manager closes it: the status window stands in with
# Open beside Quit (screenshot); Return there (Open) brings the main window back, drawn
# (screenshot), and the stand-in goes; closed again, the stand-in is back, and Ctrl+Q there quits.
# With a tray host (trayer), under LANG=en_US.UTF-8 and LANG=zh_CN.UTF-8: the tray item's menu
# is opened with a right click (screenshot), no status window shows, and Quit in the menu ends
# the application, the peer and the script with status 0. Under English the user signs in first,
# the main window closed as the window manager closes it leaves nothing on screen, and a click on
# the tray item brings it back.
#   run_script_test.sh <source folder> <build folder>
set -uo pipefail
root=$1 build=$2
. "$root/tests/app/shell/desktop_session.sh"

if ! command -v Xvfb >/dev/null; then
  new_user offscreen
  export QT_QPA_PLATFORM=offscreen
  unset DBUS_SESSION_BUS_ADDRESS
  "$root/scripts/run" --no-setup --no-build > "$log" 2>&1 &
  run_pid=$!
  wait_for 30 grep -q '^Quenda started' "$log" || fail "Quenda was not started"
  kill -TERM "$run_pid"
  wait "$run_pid" 2>/dev/null
  run_pid=""
  echo "no Xvfb: the sign-in by typing and the tray are left out"
  echo "PASS"
  exit 0
fi
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup installs it)"
command -v trayer >/dev/null || fail "trayer is missing (scripts/setup installs it)"

start_display 1280 800
start_session_bus
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" \
  > "$work/launcher.out" 2>&1 &
pids+=($!)

# running PID: the process runs (a peer whose script ended is nobody's child: ended, it may stay
# a zombie).
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
# log_text FOLDER: the records of the application's log files below that folder as text, in
# the order of their times (each record is its length, then UTF-8 of UTF-16 units scrambled
# with the log key; a signed-in user's records go to a folder of their own).
log_text() {
  python3 - "$1" <<'PY'
import pathlib, re, struct, sys
key = "wolfgrindtapeset"
records = []
for path in sorted(pathlib.Path(sys.argv[1]).rglob("logtrace*.log")):
    data = path.read_bytes()
    pos = 0
    while len(data) - pos >= 4:
        (n,) = struct.unpack_from("<I", data, pos)
        if len(data) - pos - 4 < n:
            break
        text = data[pos + 4:pos + 4 + n].decode("utf-8", "surrogatepass")
        units = text.encode("utf-16-le", "surrogatepass")
        plain = bytearray()
        for i in range(0, len(units), 2):
            unit = int.from_bytes(units[i:i + 2], "little") ^ ord(key[(i // 2) % len(key)])
            plain += unit.to_bytes(2, "little")
        line = plain.decode("utf-16-le", "replace")
        time = re.search(r"\]\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d+)\]", line)
        records.append((time.group(1) if time else "", len(records), line))
        pos += 4 + n
for _, _, line in sorted(records):
    print(line.replace("\n", " "))
PY
}

# ---- without a tray host -------------------------------------------------------------------
new_user plain
start_run "$work/run.out"
timeout 30 "$build/app/Quenda" "zu://message?from=run-test" || fail "the second start did not hand over"
first_home=$RUN_DIR/client-1
grep -qx "home: $first_home" "$log" || fail "the first Quenda's home is not $first_home"
wait_for 10 grep -q 'zu://message?from=run-test' "$first_home/config/Quenda/app-defaults.json" ||
  fail "the running instance did not keep the link"
grep -q '^second demo account: demo2' "$log" || fail "no second demo account printed"
[ -s "$RUN_DIR/peer.sqlite" ] || fail "the peer keeps no message state in the run folder"
grep -q '"interval": \[' "$RUN_DIR/zucore.cfg" || fail "no reconnect intervals in the configuration"
grep -A6 '"retry_login"' "$RUN_DIR/zucore.cfg" | grep -q -- '-1' &&
  fail "the configuration gives up reconnecting"

sign_in "$app_pid" demo "$first_home/data" 10001
# Nothing of the account in the user's own home.
[ ! -e "$XDG_DATA_HOME/Quenda/User" ] && [ ! -e "$XDG_DATA_HOME/Quenda/Share/App/AppUser.plist" ] ||
  fail "the first Quenda keeps its data in the user's own home"
# The main chat window is what the signed-in user sees, its home page the default page shipped
# with the application (its background colour fills the right pane; the engine's error page
# and our line for a page that failed are white).
main=$(main_window "$app_pid") || fail "no main window on screen after the sign-in"
home_page_shows() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  [ "$("$build/tests/app/shell/quenda-screen-grab" --colour $((X + WIDTH * 2 / 3)) \
    $((Y + HEIGHT / 5)))" = "#f4f6f9" ]
}
wait_for 30 home_page_shows || fail "the home page did not show in the main window"
shot run-script-main-window

# A second run with the same run folder joins the peer with a Quenda of its own, in which the
# second account signs in.
"$root/scripts/run" --no-setup --no-build > "$work/second.out" 2>&1 &
second_pid=$!
wait_for 20 grep -q '^Quenda started' "$work/second.out" || fail "the second run did not start"
grep -q '^joining quenda-peer' "$work/second.out" || fail "the second run did not join"
second_app=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$work/second.out")
second_home=$RUN_DIR/client-2
grep -qx "home: $second_home" "$work/second.out" || fail "the second Quenda's home is not $second_home"
sign_in "$second_app" demo2 "$second_home/data" 10002
kill -TERM "$second_pid"
wait "$second_pid" 2>/dev/null
! kill -0 "$second_app" 2>/dev/null || fail "the second Quenda still runs"
kill -0 "$app_pid" 2>/dev/null || fail "stopping the second run stopped the first"
running "$(cat "$RUN_DIR/peer.pid")" || fail "stopping the second run stopped the peer"

# The second account sends two messages: the unread total reaches the launcher.
chat demo2
say "send 10001 Hello demo"
say "send 10001 Are you there?"
wait_for 20 eval '[ "$(grep -c "^sent" "$work/chat.out")" -ge 2 ]' || fail "quenda-chat did not send"
wait_for 20 grep -q 'int64 2' "$work/launcher.out" ||
  fail "the launcher count did not reach 2: $(cat "$work/launcher.out")"
shot run-script-two-unread
end_chat

# The peer goes away until the application has seen it go, and comes back on the same port with
# the same state. The presence dot under the user's picture (32, 77 in the main window) shows
# the change.
presence_dot() {
  eval "$(xdotool getwindowgeometry --shell "$main")"
  "$build/tests/app/shell/quenda-screen-grab" --colour $((X + 32)) $((Y + 77))
}
online_dot=$(presence_dot)
[ -n "$online_dot" ] || fail "the presence dot could not be read"
peer_pid=$(cat "$RUN_DIR/peer.pid")
kill -TERM "$peer_pid"
wait_for 10 eval '! kill -0 "$peer_pid" 2>/dev/null' || fail "the peer did not stop"
wait_for 60 eval '[ "$(presence_dot)" != "$online_dot" ]' ||
  fail "the application did not show that the peer went away (presence dot $(presence_dot))"
"$root/scripts/run" --no-setup --no-build --peer-only > "$work/peer-only.out" 2>&1 &
peer_only_pid=$!
pids+=("$peer_only_pid")
# The script waits for the peer itself (longer on a busy machine) and ends when it gives up.
wait_for 150 eval 'grep -q "^second demo account" "$work/peer-only.out" || ! kill -0 "$peer_only_pid" 2>/dev/null'
grep -q '^second demo account' "$work/peer-only.out" ||
  { cat "$work/peer-only.out" >&2; fail "the peer did not start again"; }
restarted=$(date +%s)
grep -q '^starting quenda-peer again on port' "$work/peer-only.out" || fail "not the same port"
chat demo2
say "send 10001 Back again"
wait_for 25 grep -q 'int64 3' "$work/launcher.out" ||
  fail "no message after the peer came back: $(cat "$work/launcher.out")"
online_after=$(($(date +%s) - restarted))
echo "online again ${online_after} s after the peer was started again"
[ "$online_after" -le 20 ] || fail "online again only after ${online_after} s"
end_chat

# demo2's chat, first in the chat list, opened with a click: it is read (the count goes to 0).
# The list starts under the search field (42 px), its rows 60 px high; the banner that said the
# connection was lost (34 px, above the list) may still be sliding shut when the count reached
# 3, so the click goes where the first row is with the banner open, shut or in between (a point
# 33 px into the window's list, which the banner covered when open, missed the row then).
zeros=$(grep -c 'int64 0' "$work/launcher.out")
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool windowfocus --sync "$main" 2>/dev/null
xdotool mousemove --window "$main" 180 90 click 1
wait_for 20 eval '[ "$(grep -c "int64 0" "$work/launcher.out")" -gt "$zeros" ]' ||
  { shot run-script-chat-not-read; fail "opening demo2's chat did not read it: $(tail -5 "$work/launcher.out")"; }
sleep 0.5

# The user clicks into the compose area under the chat, types a line and sends it with Return:
# demo2 receives exactly that text. demo2 answers while the main window has lost the keyboard focus (the
# count goes to 1: the answer reached the application); back in the main window the answer is
# read (count 0) and shows in the chat (screenshot).
chat demo2
xdotool mousemove --window "$main" $((WIDTH / 2 + 160)) $((HEIGHT - 60)) click 1
sleep 0.3
xdotool type --delay 40 "Hi Demo Two, typed here"
xdotool key Return
wait_for 20 grep -q '^received 10001 [0-9]* Hi Demo Two, typed here$' "$work/chat.out" ||
  fail "demo2 did not receive the typed line: $(cat "$work/chat.out")"
ones=$(grep -c 'int64 1$' "$work/launcher.out")
# The keyboard focus leaves the main window for the screen's root window.
xdotool windowfocus "$(xdotool search --maxdepth 0 --name '' | head -1)" 2>/dev/null
sleep 0.5
say "send 10001 Fine, thanks"
wait_for 20 eval '[ "$(grep -c "int64 1$" "$work/launcher.out")" -gt "$ones" ]' ||
  fail "the answer did not reach the application: $(tail -5 "$work/launcher.out")"
zeros=$(grep -c 'int64 0' "$work/launcher.out")
xdotool windowfocus --sync "$main" 2>/dev/null
wait_for 20 eval '[ "$(grep -c "int64 0" "$work/launcher.out")" -gt "$zeros" ]' ||
  fail "the answer was not read in the open chat: $(tail -5 "$work/launcher.out")"
end_chat
sleep 0.5
shot run-script-main-window-chat

# The second run again: the same home as before (its account is there), no third one.
"$root/scripts/run" --no-setup --no-build > "$work/second-again.out" 2>&1 &
second_pid=$!
wait_for 20 grep -q '^Quenda started' "$work/second-again.out" || fail "the second run did not start again"
second_app=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$work/second-again.out")
grep -qx "home: $second_home" "$work/second-again.out" ||
  fail "the second Quenda started again has another home: $(grep '^home' "$work/second-again.out")"
grep -q demo2 "$second_home/data/Quenda/Share/App/AppUser.plist" || fail "the second home lost its account"
[ ! -e "$RUN_DIR/client-3" ] || fail "a third home was made"
# Its sign-in window comes up over the middle of the screen and takes the keyboard: it is on
# screen before the first Quenda's windows are used again.
wait_id 60 first_visible "$second_app" >/dev/null || fail "no sign-in window in the second Quenda started again"

# The window manager's close of the main window (no tray here): Quenda keeps running and the
# status window stands in with Open beside Quit (screenshot).
"$grab" --close "$main" || fail "the main window could not be asked to close"
wait_for 20 eval '! visible "$app_pid" | grep -qx "$main"' || fail "the main window stayed after its close"
kill -0 "$app_pid" 2>/dev/null || fail "closing the main window ended Quenda"
stand_in=$(wait_id 20 first_visible "$app_pid") || fail "nothing stood in for the closed main window"
focus "$stand_in" || fail "the status window takes no keys"
shot run-script-status-window

# Open in the stand-in (the focused default button, pressed with Return) brings the main window
# back, and the stand-in goes; the window manager's close of that main window again brings the
# stand-in back.
# shown_main PID OTHERS: the id of that Quenda's main window on screen, the windows in OTHERS
# (one id a line) aside.
shown_main() { xdotool search --all --onlyvisible --pid "$1" --name 'Quenda' 2>/dev/null | grep -vxF "$2" | head -1; }
xdotool key Return
main=$(wait_id 20 shown_main "$app_pid" "$stand_in") || fail "Open in the stand-in did not bring the main window back"
wait_for 20 eval '! visible "$app_pid" | grep -qx "$stand_in"' || fail "the stand-in stayed beside the main window"
wait_for 60 drawn "$main" || fail "the main window came back blank"
shot run-script-main-window-again
"$grab" --close "$main" || fail "the main window could not be asked to close again"
wait_for 20 eval '! visible "$app_pid" | grep -qx "$main"' || fail "the main window stayed after its second close"
stand_in=$(wait_id 20 first_visible "$app_pid") || fail "nothing stood in for the main window closed again"
focus "$stand_in" || fail "the status window takes no keys the second time"

# Ctrl+Q in the status window standing in for the closed main window (no tray here) ends the
# first Quenda in order and its script with status 0; the peer keeps running for the second
# Quenda.
restarted_peer=$(cat "$RUN_DIR/peer.pid")
xdotool windowfocus --sync "$stand_in" 2>/dev/null
xdotool key ctrl+q
wait_for 30 eval '! kill -0 "$run_pid" 2>/dev/null' || fail "Ctrl+Q did not end the first Quenda"
wait "$run_pid"
code=$?
run_pid=""
[ "$code" -eq 0 ] || fail "scripts/run ended with status $code after Ctrl+Q"
! kill -0 "$app_pid" 2>/dev/null || fail "the first Quenda still runs after Ctrl+Q"
# Its log: the user's Quit, then the shutdown from its first line to its last.
log_text "$first_home/data" > "$work/first-log.txt"
quit_line=$(grep -n 'quit asked by the user' "$work/first-log.txt" | tail -1 | cut -d: -f1)
start_line=$(grep -n '开始退出Zu' "$work/first-log.txt" | tail -1 | cut -d: -f1)
end_line=$(grep -n '终于退出了' "$work/first-log.txt" | tail -1 | cut -d: -f1)
[ -n "$quit_line" ] || fail "the first Quenda's log has no Quit of the user"
[ -n "$start_line" ] && [ -n "$end_line" ] && [ "$quit_line" -lt "$start_line" ] &&
  [ "$start_line" -lt "$end_line" ] ||
  fail "the first Quenda did not shut down in order (Quit at line ${quit_line:-none}, shutdown from" \
       "${start_line:-none} to ${end_line:-none}); the log's end: $(tail -8 "$work/first-log.txt")"
grep -q '^quenda-peer keeps running' "$log" || fail "the first run did not say that the peer keeps running"
running "$restarted_peer" || fail "quitting the first Quenda stopped the peer of the second"
kill -0 "$peer_only_pid" 2>/dev/null || fail "scripts/run --peer-only ended with the first Quenda"
kill -0 "$second_app" 2>/dev/null || fail "quitting the first Quenda ended the second"

# The first started again with the same run folder joins the peer in its home of before.
"$root/scripts/run" --no-setup --no-build > "$work/first-again.out" 2>&1 &
run_pid=$!
log=$work/first-again.out
wait_for 20 grep -q '^Quenda started' "$log" || fail "the first run did not start again"
app_pid=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$log")
grep -q '^joining quenda-peer' "$log" || fail "the first run started again did not join the peer"
grep -qx "home: $first_home" "$log" || fail "the first Quenda started again has another home"
[ ! -e "$RUN_DIR/client-3" ] || fail "a third home was made"
wait_for 30 test -S "$XDG_RUNTIME_DIR/quenda/$QUENDA_INSTANCE_NAME" || fail "the first Quenda did not come up again"

# The second ends: the first still uses the peer. Then the last one ends as a session ends it
# (SIGTERM): the peer and the scripts end, status 0.
kill -TERM "$second_pid"
wait "$second_pid" 2>/dev/null
! kill -0 "$second_app" 2>/dev/null || fail "the second Quenda still runs"
running "$restarted_peer" || fail "the peer ended while the first Quenda still runs"
kill -TERM "$app_pid"
wait_for 20 eval '! kill -0 "$run_pid" 2>/dev/null' || fail "scripts/run did not end with Quenda"
wait "$run_pid"
code=$?
run_pid=""
[ "$code" -eq 0 ] || fail "scripts/run ended with status $code after Quenda ended"
! kill -0 "$app_pid" 2>/dev/null || fail "Quenda still runs"
wait_for 10 eval '! running "$restarted_peer"' || fail "the peer still runs after the last Quenda ended"
wait_for 10 eval '! kill -0 "$peer_only_pid" 2>/dev/null' || fail "scripts/run --peer-only still runs"

# tray_item_shown PID: a window of that Quenda lies in the tray panel (the screen's top left 64x32).
tray_item_shown() {
  local id X Y WIDTH HEIGHT
  for id in $(visible "$1"); do
    read -r X Y WIDTH HEIGHT < <(geometry "$id") || continue
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 64 ] && [ $((Y + HEIGHT)) -le 32 ] &&
      return 0
  done
  return 1
}

# new_window PID SHOWN: a window of that Quenda on screen that is not among SHOWN (sorted ids).
new_window() { visible "$1" | sort | comm -13 <(printf '%s\n' "$2") - | head -1; }

# ---- with a tray host, in English and in Chinese --------------------------------------------
trayer --edge top --align left --widthtype pixel --width 64 --height 32 --SetDockType false \
  --SetPartialStrut false --transparent false --tint 0xdddddd > "$work/trayer.out" 2>&1 &
pids+=($!)
sleep 1
for lang in en_US zh_CN; do
  export LANG=$lang.UTF-8
  new_user "tray-$lang"
  start_run "$work/run-$lang.out"
  # The icon sits at the start of the tray panel, in the top left corner of the screen.
  wait_for 30 tray_item_shown "$app_pid" || fail "$lang: no tray item in the tray panel"
  if [ "$lang" = en_US ]; then
    # Signed in, the main window closed as the window manager closes it: nothing stands in (the
    # tray item is there), and a click on the tray item brings the main window back.
    sign_in "$app_pid" demo "" 10001
    main=$(main_window "$app_pid") || fail "$lang: no main window on screen after the sign-in"
    # What else of this Quenda is on screen (the tray item's own window).
    rest=$(visible "$app_pid" | grep -vx "$main" | sort)
    "$grab" --close "$main" || fail "$lang: the main window could not be asked to close"
    wait_for 20 eval '[ "$(visible "$app_pid" | sort)" = "$rest" ]' ||
      fail "$lang: the main window's close left on screen: $(visible "$app_pid")"
    kill -0 "$app_pid" 2>/dev/null || fail "$lang: closing the main window ended Quenda"
    xdotool mousemove 12 12 click 1
    main=$(wait_id 20 shown_main "$app_pid" "$rest") ||
      fail "$lang: the tray item did not bring the main window back"
    [ "$(visible "$app_pid" | grep -vx "$main" | sort)" = "$rest" ] ||
      fail "$lang: something stands in beside the main window"
  fi
  shown=$(visible "$app_pid" | sort)
  xdotool mousemove 12 12 click 3
  menu=$(wait_id 20 new_window "$app_pid" "$shown") ||
    fail "$lang: no tray menu beside the application's window"
  wait_for 20 drawn "$menu" || fail "$lang: the tray menu stayed blank"
  shot "run-script-tray-menu-$lang"
  # The last entry of the menu is Quit.
  xdotool key Up Return
  wait_for 20 eval '! kill -0 "$run_pid" 2>/dev/null' || fail "$lang: scripts/run did not end after Quit"
  wait "$run_pid"
  code=$?
  run_pid=""
  [ "$code" -eq 0 ] || fail "$lang: scripts/run ended with status $code after Quit"
  ! kill -0 "$app_pid" 2>/dev/null || fail "$lang: Quenda still runs after Quit"
  peer_pid=$(cat "$RUN_DIR/peer.pid" 2>/dev/null || true)
  [ -z "$peer_pid" ] || ! kill -0 "$peer_pid" 2>/dev/null || fail "$lang: the peer still runs"
done
echo "PASS"
