#!/usr/bin/env bash
# Two people use Quenda side by side against one quenda-peer, each in a Quenda of their own
# started with scripts/run (the second joins the first one's run folder), on one virtual display,
# driven with the keyboard and the mouse alone (xdotool), with a screenshot after every step:
#  1. demo signs in to the first, a new account (made by the peer at its first sign-in) to the
#     second; the home page loads in both;
#  2. demo finds the new account in the add window and asks to add it (the request waits for the
#     other's agreement); the new account agrees in its notify box; each has the other under
#     Contacts;
#  3. they write to each other, in turn; then a picture and an emoticon each way, which show in
#     the history pane too; then a file;
#  4. demo recalls its own line from its portrait's menu: both pages show the recall line; a
#     recalled line reads as recalled in both chat lists at once; the left search finds
#     "Lunch at 12?" in the chat history by "lunch";
#  5. the peer is stopped and started again (scripts/run --peer-only, the same run folder): both
#     come back online by themselves, their open chat pages still show every line; a line typed
#     while offline stays in the compose area under the offline tip; the new account's line
#     written after the restart reaches demo; the new account downloads the file received
#     before, from its card's "Download", from the restarted peer's cloud files; demo finds the
#     new line by a word of it in the left search (its "Chat history" row) and in the chat's
#     history pane ("Message history");
#  5b. a third person makes a group with demo and adds the new account, who writes in it at
#     once; demo's chat shows that the new account joined; after another restart of the peer the
#     group, the friendship, demo's nickname and the file sent are still there, and the group's
#     line written after it is found in the left search and in the group chat's history pane;
#     then the new account leaves the group from its row's menu ("Leave group"): the peer no
#     longer counts it a member and demo's page of the group shows the tip that it left;
#  6. demo quits the first with Ctrl+Q in the main window and starts it again: the recent chats
#     and the chat's history are there.
# A step that fails is reported and the journey goes on where it can; the test fails at the end
# when any step failed. Each screenshot is checked where a script can: the windows are on screen,
# no browser error page was loaded, no window title is a raw string key.
#   journey_test.sh <source folder> <build folder>
set -uo pipefail
root=$1 build=$2
. "$root/tests/app/shell/desktop_session.sh"

for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done
start_display 2000 1100
start_session_bus

# --- the journey's own helpers ------------------------------------------------------------------
failures=()
step_name=""
step() { step_name=$1; echo "--- step: $1 ($(date +%T))"; }
# note TEXT: something a later look will tell more about, in the output only.
note() { echo "note ($step_name): $*" >&2; }
miss() {
  echo "STEP FAILED ($step_name) $(date +%T): $*" >&2
  failures+=("$step_name: $*")
}
# A browser error page or a refused certificate in a Quenda's output since the last look, in
# page_errors_found.
declare -A seen_bytes
page_errors() {
  local file=$1 from=${seen_bytes[$1]:-0} size
  size=$(stat -c %s "$file" 2>/dev/null || echo 0)
  seen_bytes[$file]=$size
  page_errors_found=$(tail -c +"$((from + 1))" "$file" 2>/dev/null | head -c $((size - from)) |
    grep -E "net::ERR_|can't be reached|无法访问此网站" | head -3)
}
# look NAME: the screenshot of a step, and the looks a script can take at it: both Quendas run
# and show a window, neither loaded a browser error page, no window title is a raw string key.
look() {
  shot "journey-$1"
  local who pid out title
  for who in first second; do
    if [ "$who" = first ]; then pid=$first_app out=$first_log; else pid=${second_app:-}; out=${second_log:-}; fi
    [ -z "$pid" ] && continue
    kill -0 "$pid" 2>/dev/null || { miss "$1: the $who Quenda is not running"; continue; }
    visible "$pid" >/dev/null || miss "$1: the $who Quenda shows no window"
    page_errors "$out"
    [ -z "$page_errors_found" ] || miss "$1: the $who Quenda loaded an error page: $page_errors_found"
    for window in $(visible "$pid"); do
      title=$(xdotool getwindowname "$window" 2>/dev/null)
      [[ "$title" =~ ^[A-Za-z0-9]+_[A-Za-z0-9_]+$ ]] && miss "$1: a window titled with the key $title"
    done
  done
}
# main_chat_window PID: the id of the main window of that Quenda (the only one of its size),
# once it shows.
main_chat_window() { wait_id 60 wide_window "$1"; }
wide_window() {
  local id at
  for id in $(xdotool search --all --onlyvisible --pid "$1" --name 'Quenda' 2>/dev/null); do
    at=($(geometry "$id")) && above "${at[2]}" 759 && { echo "$id"; return 0; }
  done
  return 1
}
# place WINDOW X: the window moved to that place at the top of the screen.
at_x() { local at; at=($(geometry "$1")) && [ "${at[0]}" = "$2" ]; }
place() {
  xdotool windowmove "$1" "$2" 0 2>/dev/null
  wait_for 30 at_x "$1" "$2" || miss "the window did not move to x=$2"
}
# colours SHOT X Y W H: how many colours that part of a screenshot holds.
colours() { "$grab" --colours "$shots/journey-$1.png" "$2" "$3" "$4" "$5" 2>/dev/null; }
# differ A B X Y W H: how many pixels of that part differ between two screenshots.
differ() { "$grab" --differ "$shots/journey-$1.png" "$shots/journey-$2.png" "$3" "$4" "$5" "$6" 2>/dev/null; }
# Screen parts (X Y W H): each main window whole, and its chat page above the compose toolbar.
first_whole="0 0 980 660" second_whole="1000 0 980 660"
first_page="330 60 640 440" second_page="1330 60 640 440"
# mark [SHOT]: the screen as it is now (or that step's screenshot), to tell later what a step
# changed.
mark() {
  since_now
  rm -f "$shots/journey-probe-before.png"
  if [ $# -eq 1 ]; then cp "$shots/journey-$1.png" "$shots/journey-mark.png"; else shot journey-mark >/dev/null; fi
}
# steady PART...: each part of the screen (X Y W H each) is the same in two screenshots in a row
# since the mark, but for a blinking text cursor: what a step drew is whole. The newer
# screenshot is journey-probe.
steady() {
  [ -e "$shots/journey-probe.png" ] && mv -f "$shots/journey-probe.png" "$shots/journey-probe-before.png"
  shot journey-probe >/dev/null
  [ -e "$shots/journey-probe-before.png" ] || return 1
  while [ $# -ge 4 ]; do
    at_most "$(differ probe-before probe "$1" "$2" "$3" "$4")" 40 || return 1
    shift 4
  done
}
# changed PART...: each part is steady and differs from the mark in more pixels than a blinking
# text cursor takes.
changed() {
  steady "$@" || return 1
  while [ $# -ge 4 ]; do
    above "$(differ mark probe "$1" "$2" "$3" "$4")" 40 || return 1
    shift 4
  done
}
# click WINDOW X Y: a left click at that point of the window (the pointer there first).
click() {
  xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
}
# type_line WINDOW TEXT: typed into the compose area and sent with Return.
compose_x=650 compose_y=600
# Places found on the screenshots of the main window (980 x 660): the compose toolbar's buttons
# (with a friend: face, picture, screen capture, file, history; with a stranger: face, history),
# the first contact's row, the own portrait of the newest line in a full chat page.
toolbar_y=528 emoticon_x=351 picture_x=381 file_x=441 history_x=471
contact_row_y=125 own_portrait_x=935 own_portrait_y=472
type_line() {
  click "$1" "$compose_x" "$compose_y"
  xdotool type --delay 30 "$2"
  xdotool key Return
}
# new_window PID TITLE: the id of that Quenda's newest visible window with that title, once
# there is one.
new_window() { wait_id 60 newest_titled "$1" "$2"; }
newest_titled() { xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | tail -1; }
# opened PID KNOWN: the id of that Quenda's newest visible window that is none of the ids in
# KNOWN (what it showed before: a menu, a dialog or a tip has opened since), once there is one.
opened() { wait_id 60 newest_unknown "$1" "$2"; }
newest_unknown() { visible "$1" | grep -vxF -f <(printf '%s\n' $2 none) | tail -1; }
# gone PID TITLE: that Quenda shows no window with that title.
gone() { ! xdotool search --all --onlyvisible --pid "$1" --name "$2" >/dev/null 2>&1; }
# peer_query SQL: asks the peer's message state. The peer writes it with a rollback journal, so a
# read that meets a write waits for it (up to 10 s) instead of failing with an empty answer.
peer_query() { sqlite3 -cmd '.timeout 10000' "$RUN_DIR/peer.sqlite" "$1" 2>/dev/null; }
# stored BODY_PART: the peer's stored messages whose body holds that text, "from to cancelled".
stored() {
  peer_query "SELECT from_uid, to_uid, cancelled FROM messages WHERE instr(body, '$1') > 0 ORDER BY sid"
}
height_of() { local at; at=($(geometry "$1")) && echo "${at[3]}"; }
peer_has() { [ -n "$(stored "$1")" ]; }
# since_now: the peer's newest message now; delivered: every message the peer took since then has
# reached its receiver (who acknowledged it). A user's note to its own other devices (a friend
# notice's copy, sent to itself) waits for their next sign-in, not for this one: it is no line.
since_now() { since=$(peer_query "SELECT coalesce(max(sid), 0) FROM messages"); }
delivered() {
  [ "$(peer_query "SELECT count(*) FROM pending p JOIN messages m ON m.sid = p.sid
        WHERE p.sid > ${since:-0} AND m.from_uid != p.uid")" = 0 ]
}
# messages: how many messages the peer holds.
messages() { peer_query "SELECT count(*) FROM messages"; }
# find_colour SHOT COLOUR X Y W H [NEAR]: "COUNT X Y": how many pixels of that part of a
# screenshot have that colour (or one whose red, green and blue are each within NEAR of it) and
# where the topmost of them is ("0" when none has it).
find_colour() { "$grab" --find "$shots/journey-$1.png" "${@:2}" 2>/dev/null; }
# colour_count SHOT COLOUR X Y W H [NEAR]: how many of them there are.
colour_count() { local found; found=($(find_colour "$@")) && echo "${found[0]:-}"; }
# The outputs of a journey that failed are kept beside its screenshots, in journey-logs: each
# Quenda's and scripts/run's output and its own log, the headless clients' last answers, the
# peer's output and its message state (what was stored, what still waits for its receiver).
# A journey run again after a failure (as CI does) keeps the last one's outputs in
# journey-logs-earlier.
logs=$shots/journey-logs
rm -rf "$logs-earlier"
[ -d "$logs" ] && mv "$logs" "$logs-earlier"
passed=0
cleanup_more() {
  [ "$passed" = 1 ] && return
  mkdir -p "$logs"
  cp -f "$work"/*.out "$logs/" 2>/dev/null
  local file
  for file in peer.out peer.sqlite peer.sqlite-wal peer.sqlite-shm; do
    [ -n "${RUN_DIR:-}" ] && [ -e "$RUN_DIR/$file" ] && cp -f "$RUN_DIR/$file" "$logs/"
  done
  # Each client's own log (its folder's path, slashes as dashes, names the copy).
  while IFS= read -r file; do
    cp -f "$file" "$logs/$(echo "${file#"$work"/}" | tr / -)"
  done < <(find "$work" -name 'logtrace*.log' 2>/dev/null)
  echo "the journey's outputs are kept in $logs" >&2
}
finish() {
  if [ ${#failures[@]} -gt 0 ]; then
    echo "FAILED STEPS:" >&2
    printf '  %s\n' "${failures[@]}" >&2
    exit 1
  fi
  passed=1
  echo "PASS"
  exit 0
}

# --- 1. two people sign in ------------------------------------------------------------------------
new_user journey
step "sign in demo"
first_log=$work/first.out
start_run "$first_log"
first_run=$run_pid first_app=$app_pid second_app=""
sign_in "$first_app" demo "$RUN_DIR/client-1/data" 10001
first=$(main_chat_window "$first_app") || fail "no main window for demo"
place "$first" 0
# The second person: a new account, which the peer makes at its first sign-in.
step "sign in a new account"
account=wanderer
second_log=$work/second.out
"$root/scripts/run" --no-setup --no-build > "$second_log" 2>&1 &
second_run=$!
pids+=("$second_run")
wait_for 60 grep -q '^Quenda started' "$second_log" || fail "the second run did not start"
second_app=$(sed -n 's/^Quenda started (pid \([0-9]*\))/\1/p' "$second_log")
sign_in "$second_app" "$account" "" 0
second=$(main_chat_window "$second_app") || fail "no main window for $account"
place "$second" 1000
step "the home page loads"
# The home page is the right pane of each main window until a chat opens: more than a blank pane
# (the page draws within a minute).
home_drawn() {
  shot journey-probe >/dev/null
  above "$(colours probe 330 60 640 560)" 4 && above "$(colours probe 1330 60 640 560)" 4
}
wait_for 60 home_drawn || miss "a home page stayed blank"
# Both windows show the user's portrait with its presence dot, which the steps around the peer's
# restarts compare with this screenshot: the dot's colour is the same in both, not the toolbar's.
dots_shown() {
  local a b toolbar
  a=$("$grab" --colour 32 77) && b=$("$grab" --colour 1032 77) &&
    toolbar=$("$grab" --colour 32 500) && [ -n "$a" ] && [ "$a" = "$b" ] && [ "$a" != "$toolbar" ]
}
wait_for 60 dots_shown || miss "a main window shows no presence dot"
look signed-in

# --- 2. demo adds the new account -----------------------------------------------------------------
step "add the new account"
# "+" at the foot of the toolbar, its first entry: Add contact.
known=$(visible "$first_app")
click "$first" 32 628
menu=$(opened "$first_app" "$known") || note "no menu at the toolbar's foot"
xdotool key Down Return
add=$(new_window "$first_app" "Add contacts and groups") || miss "no add window"
if [ -n "${add:-}" ]; then
  focus "$add" || miss "the add window takes no keys"
  add_height=$(wait_id 30 height_of "$add") || miss "the add window has no size"
  mark
  xdotool type --delay 30 "$account"
  xdotool key Return
  # A person found shows under the field: the window grows.
  grown() { above "$(height_of "$add")" "${add_height:-100000}"; }
  wait_for 60 grown || miss "the search found nobody"
  # add_part: the add window's part of the screen.
  add_part() { geometry "$add" || echo 0 0 1 1; }
  wait_for 60 changed $(add_part) || miss "the add window drew nothing new"
  look add-found
  # The button now adds: the request with its note and the friend group, sent with Return.
  mark add-found
  xdotool key Return
  wait_for 60 changed $(add_part) || miss "no request sheet in the add window"
  look add-request
  mark add-request
  xdotool key Return
  wait_for 60 changed $(add_part) || miss "no sheet saying the request went out"
  look add-sent
  # The sheet saying that the request waits for the other's agreement (with the temporary chat
  # button) closes with Escape (its Close).
  mark add-sent
  xdotool key Escape
  wait_for 60 eval 'gone "$first_app" "Add contacts and groups" || changed $(add_part)' ||
    miss "the sheet in the add window stayed"
  # Done (the other side's notify box tells whether the request went out): the add window, if
  # still open, is put aside under the main windows (the display has no window manager, so no
  # title bar to close it with).
  gone "$first_app" "Add contacts and groups" || xdotool windowmove "$add" 0 700 2>/dev/null
fi
step "the new account agrees in its notify box"
# The request shows as the friend-request row on top of the second one's chat list; a click on it
# opens the notify box in the right pane, whose newest card (on top) has the Agree button at its
# right; its menu's first entry agrees, and the friend group chooser that opens takes Return.
# row_shown OFFSET: the top of the chat list of the main window at that x has drawn a row.
row_shown() {
  shot journey-probe >/dev/null
  above "$(colours probe $(($1 + 70)) 40 180 60)" 8
}
wait_for 60 row_shown 1000 || miss "no friend-request row in the new account's chat list"
mark
click "$second" 180 75
wait_for 60 changed 1330 60 640 560 || miss "the notify box did not open"
look notify-box
known=$(visible "$second_app")
click "$second" 936 133
menu=$(opened "$second_app" "$known") || note "no menu at the Agree button"
xdotool key Down Return
if chooser=$(opened "$second_app" "$known ${menu:-}"); then
  focus "$chooser" || miss "the friend group chooser takes no keys"
  look friend-group
  mark notify-box
  xdotool key Return
  wait_for 60 eval '! visible "$second_app" | grep -qx "$chooser"' || miss "the chooser stayed"
else
  note "no friend group chooser"
  mark notify-box
fi
wait_for 60 changed 1330 60 640 560 || miss "the notify box did not change after agreeing"
look agreed
step "both see each other in Contacts"
# Contacts, then a click on the "My contacts" section opens it: the new friend is its first row.
click "$first" 32 194
click "$second" 32 194
click "$first" 130 86
click "$second" 130 86
contacts_shown() {
  shot journey-probe >/dev/null
  above "$(colours probe 70 100 170 40)" 8 && above "$(colours probe 1070 100 170 40)" 8
}
wait_for 60 contacts_shown || miss "a Contacts list shows no friend"
look contacts

# --- 3. they write ---------------------------------------------------------------------------------
# The new account's id, as the peer makes it from the name (FNV-1a, from 20000 on).
hash=2166136261
for ((i = 0; i < ${#account}; i++)); do
  printf -v c '%d' "'${account:i:1}"
  hash=$(( ((hash ^ c) * 16777619) & 0xffffffff ))
done
account_uid=$((20000 + hash % 70000))
step "open the chat from Contacts"
# Each opens the other's chat with a double click on the row under Contacts. A friend's chat has
# the picture, capture and file buttons before the history button, which stands alone beside the
# face button in a stranger's. Were they no contacts (the steps above failed), a line from each,
# sent by a headless client of each account, puts the chat on top of the other's recent chats
# instead, where a click opens it, and the steps that need a friend's buttons are left out.
friends_toolbar() {
  shot journey-probe >/dev/null
  above "$(colours probe $((history_x - 12)) $((toolbar_y - 12)) 24 24)" 2 &&
    above "$(colours probe $((1000 + history_x - 12)) $((toolbar_y - 12)) 24 24)" 2
}
mark
for window in "$first" "$second"; do
  xdotool windowfocus --sync "$window" 2>/dev/null
  xdotool mousemove --sync --window "$window" 150 "$contact_row_y" click --repeat 2 --delay 100 1
done
strangers=0
if ! wait_for 60 friends_toolbar; then
  strangers=1
  miss "no friend's chat opened from Contacts"
  echo "(they are no contacts: each gets a first line from a headless client of the other)"
  for pair in "demo $account_uid" "$account 10001"; do
    set -- $pair
    chat "$1"
    say "send $2 Hello from $1"
    wait_for 60 grep -q '^sent' "$work/chat.out" || miss "quenda-chat $1 could not send"
    end_chat
  done
  click "$first" 32 140
  click "$second" 32 140
  # Each chat list shows the row (the list's top, left of the right pane, has drawn something).
  wait_for 60 eval 'row_shown 0 && row_shown 1000' || miss "no chat row for the headless clients' lines"
  mark
  click "$first" 180 75
  click "$second" 180 75
fi
# The chat pages have drawn (they differ from the home pages) and stopped changing.
wait_for 60 changed $first_page $second_page || miss "a chat page did not draw"
look chat-open

step "text both ways in order"
lines=("One, from demo" "Two, from $account" "Three, from demo" "Four, from $account"
       "Five, from demo" "Six, from $account" "Seven, from demo" "Eight, from $account")
mark
for i in "${!lines[@]}"; do
  if [ $((i % 2)) -eq 0 ]; then window=$first; else window=$second; fi
  type_line "$window" "${lines[$i]}"
  wait_for 60 peer_has "${lines[$i]}" || miss "the peer did not get \"${lines[$i]}\""
done
order=$(for line in "${lines[@]}"; do stored "$line" | cut -d'|' -f1; done | tr '\n' ' ')
[ "$order" = "$(printf "10001 $account_uid %.0s" 1 2 3 4)" ] ||
  miss "the lines came in another order: $order"
# Each side has received the other's lines, and both pages show them.
wait_for 60 delivered || miss "a line did not reach the other side"
wait_for 60 changed $first_page $second_page || miss "a chat page did not show the lines"
look text-both-ways

# Without friendship (the steps above failed) the compose toolbar has no picture and no file
# button: those steps are left out and counted as failed.
step "a picture both ways"
# A small picture, picked in the file dialog of the compose area's picture button.
picture=$work/chequers.png
base64 -d > "$picture" <<<'iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAIAAADYYG7QAAAAU0lEQVR42u3WsQ0AIAgEQLZyKzuHcFxLOxfA0lhwCSUJVz0fu4902lzpvN4PICCgcqBfh2/7QEBA9UCSGggISB/yOoCA9CFJDQQEpA95HUBApUEHHv/7YhgvgRgAAAAASUVORK5CYII='
# pick_file WINDOW PID BUTTON_X PATH: the compose toolbar's button opens a file dialog (the
# Quenda's newest window), the path is typed into it and Return picks the file.
pick_file() {
  local dialog known
  known=$(visible "$2")
  click "$1" "$3" "$toolbar_y"
  dialog=$(opened "$2" "$known") || { miss "no file dialog"; return 1; }
  focus "$dialog" || miss "the file dialog takes no keys"
  xdotool type --delay 20 "$4"
  xdotool key Return
  picking=$2 dialog_id=$dialog
  wait_for 60 eval '! visible "$picking" | grep -qx "$dialog_id"' || miss "the file dialog stayed"
}
if [ $strangers -eq 1 ]; then
  miss "left out: strangers have no picture button"
else
  before=$(stored '<img' | wc -l)
  mark
  pick_file "$first" "$first_app" "$picture_x" "$picture"
  pick_file "$second" "$second_app" "$picture_x" "$picture"
  wait_for 60 eval '[ "$(stored "<img" | wc -l)" -ge $((before + 2)) ]' ||
    miss "the pictures did not reach the peer"
  wait_for 60 changed $first_page $second_page || miss "a chat page did not show the pictures"
  look pictures
fi
step "an emoticon both ways"
before=$(messages)
mark
cp "$shots/journey-mark.png" "$shots/journey-mark-faces.png"
faces_since=$since
# The face panel is a window of its own above the face button, which closes when it loses the
# keyboard. It asks for the keyboard some time after it shows (on a busy machine, seconds): a
# click elsewhere before then leaves it open without the keyboard, its dark margin over the top of
# the compose area, which then looks changed though no face was picked. Its page fills its faces
# in after it shows, which only the screen tells. A face taken closes it and goes into the
# compose area, which gets the keyboard back.
# face_drawn X Y: the screen at that point shows a face (more than the panel's white ground).
face_drawn() {
  shot journey-probe >/dev/null
  above "$(colours probe $(($1 - 8)) $(($2 - 8)) 16 16)" 4
}
focused() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
sent=0
for window in "$first" "$second"; do
  if [ "$window" = "$first" ]; then pid=$first_app x=0; else pid=$second_app x=1000; fi
  # The first face of the panel, on the screen.
  face_x=$((x + emoticon_x - 146)) face_y=$((toolbar_y - 195))
  face=0
  mark
  known=$(visible "$pid")
  click "$window" "$emoticon_x" "$toolbar_y"
  if ! panel=$(opened "$pid" "$known"); then
    miss "no face panel"
  elif ! wait_for 60 focused "$panel"; then
    miss "the face panel did not take the keyboard"
  elif ! wait_for 60 face_drawn "$face_x" "$face_y"; then
    miss "the face panel drew no face"
  else
    xdotool mousemove --sync "$face_x" "$face_y" click 1
    if ! wait_for 60 eval '! visible "$pid" | grep -qx "$panel"'; then
      miss "the face panel stayed open after a face was picked"
    else
      # The face shows in the compose area, which has the keyboard again.
      wait_for 60 changed $((x + 330)) 540 640 110 && face=1 || miss "no face in the compose area"
    fi
  fi
  [ "$window" = "$second" ] && look emoticon-in-compose
  # Without a face the panel, if still open, is closed (it loses the keyboard) and nothing sent.
  [ $face -eq 1 ] || { xdotool windowfocus --sync "$window" 2>/dev/null; continue; }
  click "$window" "$compose_x" "$compose_y"
  xdotool key Return
  sent=$((sent + 1))
  wait_for 60 eval 'above "$(messages)" $((before + sent - 1))' || miss "a face did not reach the peer"
done
mark mark-faces
since=$faces_since
wait_for 60 eval 'above "$(messages)" $((before + 1))' || miss "the faces did not reach the peer"
wait_for 60 delivered || miss "a face did not reach the other side"
wait_for 60 changed $first_page $second_page || miss "a chat page did not show the faces"
look emoticons
step "the history pane shows them too"
[ $strangers -eq 1 ] && history_x=381
# The pane opens at the right of the chat page, which gets narrower, and the main window grows by
# the pane's width; closed, the window has its width again and the page its own. Only the
# width tells the pane's state: the pane draws its lines some time after it opens (on a busy
# machine, seconds), which changes the window as much as the pane's closing does, and a pane
# left open keeps the own portraits of the chat page out of their place for the steps after.
width_of() { local at; at=($(geometry "$1")) && echo "${at[2]}"; }
first_width=$(width_of "$first") second_width=$(width_of "$second")
panes_open() { above "$(width_of "$first")" "$first_width" && above "$(width_of "$second")" "$second_width"; }
panes_closed() { [ "$(width_of "$first")" = "$first_width" ] && [ "$(width_of "$second")" = "$second_width" ]; }
mark
click "$first" "$history_x" "$toolbar_y"
click "$second" "$history_x" "$toolbar_y"
wait_for 60 panes_open || miss "a history pane did not open"
wait_for 60 changed $first_whole $second_whole || miss "a history pane drew nothing"
look history-pane
click "$first" "$history_x" "$toolbar_y"
click "$second" "$history_x" "$toolbar_y"
wait_for 60 panes_closed || miss "a history pane did not close"

step "a file"
file=$work/notes.txt
printf 'Notes for the journey\n' > "$file"
if [ $strangers -eq 1 ]; then
  miss "left out: strangers have no file button"
else
  mark
  pick_file "$first" "$first_app" "$file_x" "$file"
  wait_for 60 peer_has 'notes' || miss "the file did not reach the peer"
  wait_for 60 delivered || miss "the file did not reach the other side"
  wait_for 60 changed $first_page $second_page || miss "a chat page did not show the file"
  look file
fi

# --- 4. recall ------------------------------------------------------------------------------------
step "recall one's own line from its portrait's menu"
mark
type_line "$first" "A line to take back"
wait_for 60 peer_has "A line to take back" || miss "the line to recall did not reach the peer"
wait_for 60 delivered || miss "the line to recall did not reach the other side"
wait_for 60 changed $first_page $second_page || miss "a chat page did not show the line to recall"
look before-recall
# The own portrait of the newest line, at the right edge of the page above the compose area:
# the hand cursor is over it, a click opens its menu, whose only entry is Recall.
known=$(visible "$first_app")
xdotool windowfocus --sync "$first" 2>/dev/null
xdotool mousemove --sync --window "$first" "$own_portrait_x" "$own_portrait_y" click 1
menu=$(opened "$first_app" "$known") || miss "no menu at the own portrait"
look recall-menu
mark before-recall
xdotool key Down Return
wait_for 60 eval '[ "$(stored "A line to take back" | cut -d"|" -f3)" = 1 ]' ||
  miss "the line was not recalled at the peer"
wait_for 60 changed $first_page $second_page || miss "a chat page did not show the recall"
look recalled
# The first recall's tip, the Quenda's newest window: Return closes it.
tip=$(opened "$first_app" "$known ${menu:-}") && {
  focus "$tip" || miss "the recall tip takes no keys"
  xdotool key Return
  wait_for 60 eval '! visible "$first_app" | grep -qx "$tip"' || miss "the recall tip stayed"
}

# --- 4a. a recall in both chat lists; the history search ignores case ----------------------------
# (A block of its own: the recent-chat rows of both sides read the recall at once, and the left
# search's chat-history row finds a line by a word typed in other case.)
# The top row of each chat list: its name and last line, left of the time.
first_row="70 42 170 56" second_row="1070 42 170 56"
step "a recalled line reads as recalled in both chat lists"
# Both show their chat lists (the first tab of the side bar); the chat stays open on the right.
click "$first" 32 140
click "$second" 32 140
wait_for 60 eval 'row_shown 0 && row_shown 1000' || miss "a chat list shows no row"
mark
type_line "$first" "secret plan: meet at 4pm"
wait_for 60 peer_has "secret plan: meet at 4pm" || miss "the line to recall did not reach the peer"
wait_for 60 delivered || miss "the line to recall did not reach the other side"
wait_for 60 changed $first_row $second_row || miss "a chat list row did not show the new line"
look chat-lists-before-recall
mark chat-lists-before-recall
known=$(visible "$first_app")
xdotool windowfocus --sync "$first" 2>/dev/null
xdotool mousemove --sync --window "$first" "$own_portrait_x" "$own_portrait_y" click 1
menu=$(opened "$first_app" "$known") || miss "no menu at the own portrait"
xdotool key Down Return
wait_for 60 eval '[ "$(stored "secret plan: meet at 4pm" | cut -d"|" -f3)" = 1 ]' ||
  miss "the line was not recalled at the peer"
# Both rows change from the recalled line to the recall text.
wait_for 60 changed $first_row $second_row || miss "a chat list row still shows the recalled line"
look chat-lists-recalled
# A recall tip, should one show, closes with Return.
tip=$(newest_unknown "$first_app" "$known ${menu:-}")
if [ -n "$tip" ]; then
  focus "$tip" && xdotool key Return
fi

step "the history search finds a line by a word in other case"
type_line "$second" "Lunch at 12?"
wait_for 60 peer_has "Lunch at 12?" || miss "the lunch line did not reach the peer"
wait_for 60 delivered || miss "the lunch line did not reach the other side"
# The left search of the first: a word found nowhere shows the empty page (marked); a word of a
# line finds the chat whose history on the server holds it, which the page lists under "Chat
# history" as a row with the chat's portrait. A search that failed says so there in the error
# colour instead.
search_part="64 36 256 400" search_failed_colour="#d0021b"
history_row_found() {
  steady $search_part &&
    at_most "$(colour_count probe "$search_failed_colour" $search_part 32)" 0 &&
    above "$(colours probe 74 84 36 36)" 8
}
# left_search WORD: the left search of the first finds a chat's history by that word (its
# screenshot is journey-left-search-WORD); the search field is emptied and the chat list shown
# again after it.
left_search() {
  xdotool windowfocus --sync "$first" 2>/dev/null
  xdotool key ctrl+f
  xdotool type --delay 30 "zzqqzz"
  wait_for 60 steady $search_part || miss "the search page did not settle"
  mark
  xdotool key ctrl+a
  xdotool type --delay 30 "$1"
  wait_for 60 changed $search_part || miss "the search page did not change for \"$1\""
  wait_for 60 history_row_found || miss "\"$1\" found no chat history"
  look "left-search-$1"
  xdotool key ctrl+a BackSpace
  click "$first" 32 140
}
left_search lunch

# --- 5. the peer goes away and comes back -------------------------------------------------------
step "the peer stops; a line typed offline stays"
look before-peer-stop
peer_pid=$(cat "$RUN_DIR/peer.pid")
kill -TERM "$peer_pid"
wait_for 60 eval '! kill -0 "$peer_pid" 2>/dev/null' || fail "the peer did not stop"
# Both have seen the peer go: the presence button at the top of each toolbar has changed.
offline_shown() {
  shot journey-probe >/dev/null
  above "$(differ signed-in probe 21 66 22 22)" 0 && above "$(differ signed-in probe 1021 66 22 22)" 0
}
wait_for 60 offline_shown || miss "not both offline after the peer stopped"
mark
type_line "$first" "Typed while offline"
# The line stays in the compose area, and the offline tip shows.
wait_for 60 changed 330 60 640 590 || miss "the line typed offline did not show"
look offline
peer_has "Typed while offline" && miss "a line typed offline reached the peer"
step "the peer starts again: both come back online by themselves"
"$root/scripts/run" --no-setup --no-build --peer-only > "$work/peer-only.out" 2>&1 &
peer_only=$!
pids+=("$peer_only")
wait_for 60 grep -q '^second demo account' "$work/peer-only.out" ||
  { cat "$work/peer-only.out" >&2; fail "the peer did not start again"; }
# Online again: the presence button at the top of each toolbar looks as it did after the sign-in.
online_again() {
  shot journey-probe >/dev/null
  at_most "$(differ signed-in probe 21 66 22 22)" 0 &&
    at_most "$(differ signed-in probe 1021 66 22 22)" 0
}
wait_for 90 online_again || miss "not both online again within 90 s"
look online-again
step "the open chat pages still show every earlier line"
# The same chat is open (its header as before the peer stopped) and its page is not empty.
for at in 330 1330; do
  at_most "$(differ before-peer-stop online-again "$at" 0 400 50)" 0 ||
    miss "the chat at x=$at is no longer open"
  above "$(colours online-again "$at" 60 640 400)" 20 || miss "the chat page at x=$at is empty"
done
mark
type_line "$second" "Back again"
wait_for 60 peer_has "Back again" || miss "a line after the restart did not reach the peer"
wait_for 60 delivered || miss "a line after the restart did not reach the other side"
wait_for 60 changed $first_page $second_page || miss "a chat page did not show the line after the restart"
look after-restart
step "after the restart the received file downloads from its card"
# The received file's card in the new account's page has "Download" in the link colour: a click
# on it fetches the file from the cloud files of the restarted peer into a new file named after
# it, and the card says it is downloaded.
link_colour="#1d6fd6"
received_copies() { find "$work" -type f -name '*notes*' ! -path "$RUN_DIR/peer.sqlite.files/*" | sort; }
before_download=$(received_copies)
# downloaded: a new copy of the file holds what was sent.
downloaded() {
  local copy
  for copy in $(comm -13 <(echo "$before_download") <(received_copies)); do
    cmp -s "$copy" "$file" && return 0
  done
  return 1
}
if [ $strangers -eq 1 ]; then
  miss "left out: no file was sent between strangers"
else
  link_shown() { shot journey-probe >/dev/null; link=($(find_colour probe "$link_colour" $second_page)); above "${link[0]:-0}" 0; }
  if ! wait_for 60 link_shown; then
    miss "no Download on the received file's card"
  else
    mark
    click "$second" $((link[1] - 1000)) "${link[2]}"
    wait_for 60 downloaded || miss "the received file was not downloaded after the restart"
    wait_for 60 changed $second_page || miss "the file's card did not change after the download"
    look downloaded-after-restart
  fi
fi

# pane_search WINDOW X HISTORY_X WORD: the chat's history pane of the window at screen x=X
# (opened with the toolbar's history button at HISTORY_X) searches the chat for WORD, typed into
# the pane's search field with Return: the pane lists the lines found, each under its sender's
# name in the names' colour, where a search that found nothing or failed says so in grey or in
# the error colour (its screenshot is journey-pane-search-WORD); the pane is closed again after
# it. The pane stands right of the 640 pixels of the narrower chat page; the first window's pane
# goes on under the second window.
name_colour="#3a7bd5" pane_failed_colour="#d0021b"
pane_search() {
  local pane_window=$1 at=$2 button=$3 word=$4 pane_width
  pane_width=$(width_of "$pane_window")
  pane_list="$((at + 782)) 100 218 350"
  pane_open() { above "$(width_of "$pane_window")" "$pane_width"; }
  pane_closed() { [ "$(width_of "$pane_window")" = "$pane_width" ]; }
  lines_found() {
    changed $pane_list && above "$(colour_count probe "$name_colour" $pane_list 32)" 0 &&
      at_most "$(colour_count probe "$pane_failed_colour" $pane_list 32)" 0
  }
  mark
  click "$pane_window" "$button" "$toolbar_y"
  wait_for 60 pane_open || { miss "the history pane did not open"; return 1; }
  wait_for 60 changed $((at + 782)) 60 218 390 || miss "the history pane drew nothing"
  # Its search field, at the top of the pane; the list below it is marked as it stands.
  click "$pane_window" 850 80
  xdotool type --delay 30 "$word"
  wait_for 60 steady $pane_list || miss "the history pane did not settle"
  mark
  xdotool key Return
  wait_for 60 lines_found || miss "the history pane found no \"$word\""
  look "pane-search-$word"
  click "$pane_window" "$button" "$toolbar_y"
  wait_for 60 pane_closed || miss "the history pane did not close"
}
step "after the restart the left search and the history pane find the new line"
left_search back
pane_search "$first" 0 "$history_x" back

# === 5b. a group with the new account added, and what a peer restart keeps ======================
# A third person, carol (a headless client), makes "Lunch" with demo and then adds the new
# account: demo's chat of the group shows the tip that the new account joined, and the new
# account's Quenda has the group at once: its chat opens from the row carol's first line puts on
# top of the chat list, and what is typed there reaches the group. demo takes a nickname (with a
# headless client of demo's, beside demo's Quenda); then the peer stops and starts again on its
# run folder: the group, the friendship, the nickname and the file sent before are still there.
# group_line TEXT: the peer holds TEXT as a line of the new account's in the group.
group_line() { [ "$(stored "$1" | cut -d'|' -f1-2)" = "$account_uid|${lunch:-0}" ]; }
# chat_says PREFIX: the headless client's newest answer starting with PREFIX, once there is one.
chat_says() { grep "^$1" "$work/chat.out" | tail -1; }
step "a group the new account is added to"
lunch=""
chat carol
say "newgroup Lunch 10001"
made=$(wait_id 60 chat_says newgroup) || miss "the group was not made"
set -- $made
[ "${3:-}" = 200 ] && [ "${4:-}" = 200 ] || miss "making the group was answered: $made"
lunch=${2:-0}
mark
say "addmember $lunch $account_uid"
wait_for 60 grep -q "^addmember $lunch " "$work/chat.out" || miss "adding the new account was not answered"
[ "$(chat_says addmember)" = "addmember $lunch 200" ] || miss "adding the new account: $(chat_says addmember)"
say "group $lunch 0 Welcome to Lunch"
wait_for 60 grep -q '^sent .*Welcome to Lunch' "$work/chat.out" || miss "carol's first group line was not sent"
end_chat
# Each chat list gains the group's row near its top, beside the group notices' row ("you joined
# the group") and the chat open before; the rows' order follows their times, which two clients'
# clocks stamp. A click opens the group's chat in each: the first of the top rows whose chat has a
# compose toolbar and is not the chat open before the peer stopped.
wait_for 60 changed 70 40 180 120 1070 40 180 120 || miss "the group's row did not come into the chat lists"
# group_chat_shown X: the chat page at x=X in the newest probe has its compose toolbar and
# another header than before the peer stopped.
group_chat_shown() {
  above "$(colours probe $(($1 + 10)) $((toolbar_y - 10)) 140 20)" 4 &&
    above "$(differ before-peer-stop probe "$1" 0 400 50)" 40
}
# open_group WINDOW X: opens the group's chat from the top rows of the chat list of the window
# at x=X.
open_group() {
  local window=$1 at=$2 y
  for y in 75 135 195; do
    mark
    click "$window" 180 "$y"
    wait_for 20 changed "$at" 60 640 440
    wait_for 20 steady "$at" 0 640 560 && group_chat_shown "$at" && return 0
  done
  return 1
}
open_group "$first" 330 || miss "the group's chat did not open for demo"
open_group "$second" 1330 || miss "the group's chat did not open for the new account"
look group-open
step "the new member writes in the group at once"
mark
type_line "$second" "Count me in"
wait_for 60 group_line "Count me in" || miss "the new member's line did not reach the group"
# demo's page shows it (the peer may keep a group line pending after it showed, so its
# pending rows are no sign of delivery here).
wait_for 60 changed $first_page $second_page || miss "a group page did not show the new member's line"
look group-line
step "demo takes a nickname"
chat demo
say "nickname Dana Demo"
wait_for 60 grep -q '^nickname 200' "$work/chat.out" || miss "demo's nickname was not saved"
end_chat

step "the peer restarts: the group, the friendship, the nickname and the file are kept"
peer_pid=$(cat "$RUN_DIR/peer.pid")
kill -TERM "$peer_pid"
wait_for 60 eval '! kill -0 "$peer_pid" 2>/dev/null' || fail "the peer did not stop"
wait_for 60 offline_shown || miss "not both offline after the second stop of the peer"
"$root/scripts/run" --no-setup --no-build --peer-only > "$work/peer-again.out" 2>&1 &
pids+=("$!")
wait_for 60 grep -q '^second demo account' "$work/peer-again.out" ||
  { cat "$work/peer-again.out" >&2; fail "the peer did not start a second time"; }
wait_for 90 online_again || miss "not both online again after the second restart"
mark
type_line "$second" "Still in after the restart"
wait_for 60 group_line "Still in after the restart" || miss "the group's line after the restart did not reach the peer"
# The group kept its members: demo's page shows the line.
wait_for 60 changed $first_page $second_page || miss "the group lost its members in the restart"
look group-after-restart
chat "$account"
say "person 10001"
wait_for 60 grep -q '^person 10001 ' "$work/chat.out" || miss "demo's record was not answered"
[ "$(chat_says person)" = "person 10001 Dana Demo" ] ||
  miss "demo's nickname was lost in the restart: $(chat_says person)"
# demo lists the new account still: its new friend request is listed at once, not asked.
say "befriend 10001 still friends?"
wait_for 60 grep -q '^asked 10001 ' "$work/chat.out" || miss "the friend request was not answered"
[ "$(chat_says asked)" = "asked 10001 200" ] || miss "the friendship was lost in the restart: $(chat_says asked)"
end_chat
# The file sent earlier: the cloud files' index kept beside the state still names it.
kept_index=$RUN_DIR/peer.sqlite.files/cloud/index.json
grep -q 'notes.txt' "$kept_index" 2>/dev/null || miss "the sent file is not kept"
step "after the restart the searches find the group's new line"
# The group chat's toolbar has the notification button before the history button.
group_history_x=$((history_x + 30))
left_search still
pane_search "$first" 0 "$group_history_x" still
step "the new account leaves the group; the others see it"
# The group's row, on top of the new account's chat list (its line is the newest), has a menu
# whose last entry is "Leave group"; the question it asks takes Return.
member_of() {
  [ "$(peer_query "SELECT count(*) FROM kept_rows, json_each(kept_rows.body, '\$.members')
        WHERE kept_rows.key = '$lunch' AND json_each.value = $account_uid")" = 1 ]
}
member_of || miss "the new account is no member of the group at the peer"
known=$(visible "$second_app")
xdotool windowfocus --sync "$second" 2>/dev/null
xdotool mousemove --sync --window "$second" 180 75 click 3
if menu=$(opened "$second_app" "$known"); then
  wait_for 60 drawn "$menu" || miss "the group's menu drew nothing"
  look group-menu
  mark
  menu_at=($(geometry "$menu"))
  xdotool mousemove --sync $((menu_at[0] + menu_at[2] / 2)) $((menu_at[1] + menu_at[3] - 14)) click 1
  if question=$(opened "$second_app" "$known $menu"); then
    focus "$question" || miss "the question to leave takes no keys"
    look leave-question
    xdotool key Return
  else
    miss "no question to leave the group"
  fi
  wait_for 60 eval '! member_of' || miss "the new account is still a member at the peer"
  # demo's page of the group shows the tip that the new account left.
  wait_for 60 changed $first_page || miss "demo's page of the group shows no tip of the leave"
  look left-group
else
  miss "no menu at the group's row"
fi
# === end of 5b ====================================================================================

# --- 6. quit and start again ----------------------------------------------------------------------
step "quit the first with Ctrl+Q"
xdotool windowfocus --sync "$first" 2>/dev/null
xdotool key ctrl+q
if ! wait_for 60 eval '! kill -0 "$first_app" 2>/dev/null'; then
  miss "Ctrl+Q did not quit"
  kill -TERM "$first_app"
  wait_for 60 eval '! kill -0 "$first_app" 2>/dev/null' || fail "Quenda did not end"
fi
wait "$first_run" 2>/dev/null
run_pid=""
step "start it again: the recent chats and the history are there"
first_log=$work/first-again.out
peer_alive=$(cat "$RUN_DIR/peer.pid" 2>/dev/null || true)
start_run "$first_log"
first_app=$app_pid
# The saved account fills the sign-in window and the password field has the focus (without a
# keyring the password is not kept): the password and Return sign in.
signin=$(wait_id 60 first_visible "$first_app") || fail "no sign-in window after the restart"
focus "$signin" || fail "the sign-in window takes no keys after the restart"
xdotool type --delay 30 demo1234
xdotool key Return
first=$(main_chat_window "$first_app") || fail "no main window after the restart"
place "$first" 0
# The recent chats: the chat list's top has drawn a row and the window has stopped changing.
wait_for 60 row_shown 0 || miss "no recent chats after the restart"
wait_for 60 home_drawn || miss "the home page stayed blank after the restart"
mark
wait_for 60 steady $first_whole || miss "the main window did not stop changing after the restart"
look restarted
mark
click "$first" 180 75
wait_for 60 changed $first_page || miss "the chat did not open after the restart"
look restarted-chat
above "$(colours restarted-chat 330 60 640 400)" 20 || miss "the chat's history is empty after the restart"
finish
