#!/usr/bin/env bash
# Drives the real window under Xvfb with Mesa's software OpenGL: start-up and
# the first scan (held busy by a save file whose opening the test holds up), the close
# request refused while busy, the scan notes and their copy button, the dark
# and light themes from a stand-in desktop portal, the stacked pickers of a
# narrow window, the picker rule, editing the folder text, the folder dialog
# (cancelled, then used), a pre-check refused while the game runs, a pre-check
# and transfer, and closing. Screenshots go to the output folder.
#
# The window is read back through screenshots: a one-pixel column at x = 28
# (inside the left edge of every left-aligned button and frame) is split into
# runs of equal colour, and widgets are recognised by their height and colour:
# buttons have 34 rows of fill between their borders, the collapsing scan-notes
# title 31, picker frames 100 or more; the transfer button is filled with the
# text colour; a disabled widget is drawn dimmed. Texts are read back through
# the copy buttons and the clipboard.
#
# Usage: window_test.sh <corvane> <fake portal> <x11 helper> <fixture writer> <hold-open library>
#                       <output folder>
set -euo pipefail

corvane_bin=$1 portal_bin=$2 x11_bin=$3 fixture_bin=$4 hold_lib=$5 out=$6
mkdir -p "$out"
rm -f "$out"/*.png
work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -f "$work/corvane.err" ]; then
    echo "--- corvane stderr"; cat "$work/corvane.err"
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# Light theme colours (see the window's styles): fill, fill dimmed, text, text dimmed.
FILL=244,244,244 FILL_DIM=248,248,248 TEXT=11,11,11 TEXT_DIM=109,109,109
PROBE_X=28

# --- A window that cannot be created ----------------------------------------
note "no display"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$corvane_bin" >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
set -e
[ "$status" -ne 0 ] || fail "corvane without a display exited with status 0"
grep -q "cannot open the window" "$work/nodisplay.err" ||
  fail "no window error on stderr: $(cat "$work/nodisplay.err")"

# --- The tool folder ----------------------------------------------------------
tool=$work/tool
save=$tool/save
mkdir -p "$save"
cp "$corvane_bin" "$tool/corvane"
"$fixture_bin" "$save"
# A world whose only save the scan waits on (the preloaded library holds up its
# opening) until the test releases it; it reads "{}", which becomes a scan note.
mkdir "$save/slow"
echo '[]' >"$save/slow/mods.json"
printf '{}' >"$save/slow/wait.sav"
release=$work/release
mkfifo "$release"
release_scan() { (printf x >"$release") & }
expected_note="$save/slow / wait.sav: 角色数据或名称格式无效"

# --- X server, session bus, desktop portal ------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

# A private session bus carries the stand-in portal; without dbus-daemon the
# window sees no preference and only the light theme is checked.
portal_pid=
if command -v dbus-daemon >/dev/null; then
  dbus-daemon --session --fork --print-address=4 --print-pid=5 4>"$work/bus" 5>"$work/bus.pid"
  pids+=("$(cat "$work/bus.pid")")
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  "$portal_bin" 2 >"$work/portal.out" 2>&1 &
  portal_pid=$!
  pids+=("$portal_pid")
  for _ in $(seq 100); do grep -q ready "$work/portal.out" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$work/portal.out" || fail "fake portal did not start: $(cat "$work/portal.out")"
else
  note "no dbus-daemon: the theme switch is not checked"
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
fi

# --- Helpers --------------------------------------------------------------------
export LIBGL_ALWAYS_SOFTWARE=1 NO_AT_BRIDGE=1

# Windows whose name is exactly $1 (xdotool's search ignores case).
windows_named() {
  local w
  for w in $(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null); do
    [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ] && echo "$w"
  done
  return 0
}

# Moves the pointer away from every widget, lets the frames settle, and saves a
# screenshot of the window as $out/$1.png.
shot() {
  xdotool mousemove --window "$wid" 5 5
  sleep 0.4
  import -window "$wid" "$out/$1.png"
}

# "start end colour" for each run of equal colour down column $2 of image $1.
column_runs() {
  convert "$1" -crop "1x100000+$2+0" +repage -alpha off -depth 8 txt:- | awk '
    NR == 1 { next }
    { split($1, a, /[,:]/); y = a[2]; c = $2; gsub(/[()]/, "", c)
      if (c != prev) { if (NR > 2) print start, y - 1, prev; start = y; prev = c }
      last = y }
    END { print start, last, prev }'
}

# Runs of exactly $3 rows of colour $4 (a regular expression) at column $2.
runs_of() { column_runs "$1" "$2" | awk -v n="$3" -v c="^($4)\$" '$2 - $1 + 1 == n && $3 ~ c'; }
# Buttons at the probe column: "start end colour".
buttons() { runs_of "$1" "${2:-$PROBE_X}" 34 "$FILL|$FILL_DIM"; }
# Picker frames: fill runs of 90 rows or more.
frames() { column_runs "$1" "$PROBE_X" | awk -v c="^($FILL|$FILL_DIM)\$" '$2 - $1 >= 90 && $3 ~ c'; }
# The transfer button, enabled or not.
transfer_button() { runs_of "$1" "$PROBE_X" 34 "$TEXT|$TEXT_DIM"; }
middle() { echo $((($1 + $2) / 2)); }

# The n-th (1-based) line of a list.
nth() { sed -n "${1}p"; }

click() {
  xdotool mousemove --window "$wid" "$1" "$2"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

clipboard() { "$x11_bin" clipboard; }

# State read from a screenshot.
is_idle() { [ "$(buttons "$1" | nth 1 | cut -d' ' -f3)" = "$FILL" ]; }
precheck_enabled() { [ "$(buttons "$1" | nth 2 | cut -d' ' -f3)" = "$FILL" ]; }

# Waits until the window is idle; leaves the last screenshot in $out/$1.png.
wait_idle() {
  for _ in $(seq 60); do
    shot "$1"
    is_idle "$out/$1.png" && return 0
    sleep 0.5
  done
  fail "the window did not become idle ($1)"
}

mean_brightness() { convert "$1" -colorspace Gray -format '%[fx:mean]' info:; }

# --- Start-up and the first scan -----------------------------------------------
note "start-up"
# The folder dialog starts in the working folder rather than in its list of
# recent files, where a typed path is not taken: a private settings file says so.
mkdir -p "$work/config/glib-2.0/settings"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$work/config/glib-2.0/settings/keyfile"
(cd "$work" && GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$work/config" \
  LD_PRELOAD="$hold_lib" CORVANE_HELD_NAME=wait.sav CORVANE_HELD_RELEASE="$release" \
  exec "$tool/corvane" >"$work/corvane.out" 2>"$work/corvane.err") &
corvane_pid=$!
pids+=("$corvane_pid")
wid=
for _ in $(seq 200); do
  wid=$(windows_named Corvane | head -n1)
  [ -n "$wid" ] && break
  kill -0 "$corvane_pid" 2>/dev/null || fail "corvane exited at start-up"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window named Corvane"
read -r width height < <(xdotool getwindowgeometry "$wid" | awk '/Geometry/ { split($2, a, "x"); print a[1], a[2] }')
[ "$width" = 1000 ] && [ "$height" = 820 ] || fail "initial size ${width}x${height}, expected 1000x820"
# The minimum size is left to the window manager, through the window's size hints.
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 460 by 480" ||
  fail "no minimum size of 460 x 480: $(xprop -id "$wid" WM_NORMAL_HINTS)"

sleep 1
shot 01-scanning
[ "$(buttons "$out/01-scanning.png" | nth 1 | cut -d' ' -f3)" = "$FILL_DIM" ] ||
  fail "the workflow is not disabled while the first scan runs"

note "close refused while busy"
"$x11_bin" close "$wid"
sleep 1
kill -0 "$corvane_pid" 2>/dev/null || fail "the window closed while a task ran"
[ -n "$(windows_named Corvane)" ] || fail "the window vanished while a task ran"

release_scan
wait_idle 02-scanned
scanned=$out/02-scanned.png
colours=$(convert "$scanned" -format '%k' info:)
[ "$colours" -gt 20 ] || fail "the window looks blank ($colours colours)"
[ "$(frames "$scanned" | wc -l)" = 1 ] || fail "expected the two pickers side by side"
precheck_enabled "$scanned" || fail "the first scan did not select two characters of different worlds"
[ "$(transfer_button "$scanned" | cut -d' ' -f3)" = "$TEXT_DIM" ] ||
  fail "the transfer button is not disabled before a pre-check"

# Everything on one page from here on.
xdotool windowsize "$wid" 1000 1500
sleep 0.5
shot 03-tall
tall=$out/03-tall.png

note "scan notes"
header=$(runs_of "$tall" "$PROBE_X" 31 "$FILL" | nth 1)
[ -n "$header" ] || fail "no scan-notes section"
copy_notes=$(buttons "$tall" 50 | awk -v h="${header%% *}" '$1 > h' | nth 1)
[ -n "$copy_notes" ] || fail "no scan-notes copy button"
click 80 "$(middle $copy_notes)"
[ "$(clipboard)" = "$expected_note" ] || fail "scan notes on the clipboard: '$(clipboard)'"

if [ -n "$portal_pid" ]; then
  note "dark and light theme"
  kill -USR1 "$portal_pid"
  for _ in $(seq 40); do
    shot 04-dark
    awk -v m="$(mean_brightness "$out/04-dark.png")" 'BEGIN { exit !(m < 0.3) }' && break
    sleep 0.25
  done
  awk -v m="$(mean_brightness "$out/04-dark.png")" 'BEGIN { exit !(m < 0.3) }' ||
    fail "the window did not switch to the dark theme"
  kill -USR2 "$portal_pid"
  for _ in $(seq 40); do
    shot 05-light
    awk -v m="$(mean_brightness "$out/05-light.png")" 'BEGIN { exit !(m > 0.7) }' && break
    sleep 0.25
  done
  awk -v m="$(mean_brightness "$out/05-light.png")" 'BEGIN { exit !(m > 0.7) }' ||
    fail "the window did not switch back to the light theme"
fi

note "narrow window"
xdotool windowsize "$wid" 600 1500
sleep 0.5
shot 06-narrow
[ "$(frames "$out/06-narrow.png" | wc -l)" = 2 ] || fail "expected the pickers stacked in a narrow window"
precheck_enabled "$out/06-narrow.png" || fail "the selections were lost on resizing"
xdotool windowsize "$wid" 1000 1500
sleep 0.5

note "pickers"
shot 07-pickers
frame_top=$(frames "$out/07-pickers.png" | nth 1 | cut -d' ' -f1)
combo_y=$((frame_top + 41 + 18))
entry_y() { echo $((frame_top + 92 + 25 * $1)); }  # entry 0 is "请选择角色"
# Source := the target world's character: the target is dropped.
click 250 "$combo_y"
click 250 "$(entry_y 2)"
shot 08-source-in-target-world
precheck_enabled "$out/08-source-in-target-world.png" && fail "target kept in the source's world"
# The target list offers the source's world disabled.
click 750 "$combo_y"
click 750 "$(entry_y 2)"
click 5 5
shot 09-disabled-entry
precheck_enabled "$out/09-disabled-entry.png" && fail "a character of the source's world was chosen as target"
# Source back, then the target.
click 250 "$combo_y"
click 250 "$(entry_y 1)"
click 750 "$combo_y"
click 750 "$(entry_y 2)"
shot 10-picked
precheck_enabled "$out/10-picked.png" || fail "choosing source and target did not enable the pre-check"

note "editing the folder text"
choose=$(buttons "$out/10-picked.png" | nth 1)
choose_y=$(middle $choose)
click 300 $((${choose%% *} - 29))
xdotool key End
xdotool type x
shot 11-edited
precheck_enabled "$out/11-edited.png" && fail "editing the folder did not clear the pickers"
xdotool key BackSpace
release_scan
click 160 "$choose_y"
wait_idle 12-rescanned
precheck_enabled "$out/12-rescanned.png" || fail "the rescan did not select two characters"

note "folder dialog"
dialog_window() {
  for _ in $(seq 100); do
    dw=$(windows_named corvane | head -n1)
    [ -n "$dw" ] && return 0
    sleep 0.1
  done
  fail "the folder dialog did not open"
}
dialog_closed() {
  for _ in $(seq 100); do
    [ -z "$(windows_named corvane)" ] && return 0
    sleep 0.1
  done
  fail "the folder dialog did not close"
}
click 60 "$choose_y"
dialog_window
sleep 0.5
xdotool windowfocus --sync "$dw" key Escape
dialog_closed
shot 13-dialog-cancelled
precheck_enabled "$out/13-dialog-cancelled.png" || fail "cancelling the dialog changed the selection"
[ -n "$(runs_of "$out/13-dialog-cancelled.png" "$PROBE_X" 31 "$FILL")" ] ||
  fail "cancelling the dialog dropped the scan notes"

other=$work/other
mkdir -p "$other"
"$fixture_bin" "$other"
click 60 "$choose_y"
dialog_window
sleep 0.5
xdotool windowfocus --sync "$dw"
# Open the location entry first and give it the focus before typing: a typed
# "/" opens it too, but the keys that follow it can arrive before it is ready.
xdotool key ctrl+l
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 20 "$other/"
sleep 0.8
# The entry's completion list, when it has opened, takes the first Return;
# press it again only while the dialog is still there.
for _ in 1 2 3; do
  xdotool key Return
  for _ in $(seq 15); do
    [ -z "$(windows_named corvane)" ] && break 2
    sleep 0.1
  done
done
dialog_closed
wait_idle 14-chosen
precheck_enabled "$out/14-chosen.png" || fail "the chosen folder's characters were not selected"
[ -z "$(runs_of "$out/14-chosen.png" "$PROBE_X" 31 "$FILL")" ] ||
  fail "the chosen folder was not scanned (the old scan notes remain)"

note "pre-check while the game runs"
# Any process whose executable is named like the game's makes the pre-check refuse.
cp "$(command -v sleep)" "$work/cataclysm-tiles"
"$work/cataclysm-tiles" 600 &
game_pid=$!
pids+=("$game_pid")
precheck=$(buttons "$out/14-chosen.png" | nth 2)
click 60 "$(middle $precheck)"
wait_idle 15-refused
refused=$out/15-refused.png
transfer=$(transfer_button "$refused")
[ "$(echo "$transfer" | cut -d' ' -f3)" = "$TEXT_DIM" ] || fail "the transfer was enabled by a refused pre-check"
details=$(buttons "$refused" | awk -v t="${transfer%% *}" '$1 > t' | tail -n1)
[ -n "$details" ] || fail "the refused pre-check shows no details"
click 60 "$(middle $details)"
[ "$(clipboard)" = "请完全退出游戏后再操作" ] || fail "pre-check details: '$(clipboard)'"
kill "$game_pid"
wait "$game_pid" 2>/dev/null || true

note "pre-check"
click 60 "$(middle $precheck)"
wait_idle 16-prechecked
prechecked=$out/16-prechecked.png
transfer=$(transfer_button "$prechecked")
if [ "$(echo "$transfer" | cut -d' ' -f3)" != "$TEXT" ]; then
  details=$(buttons "$prechecked" | awk -v t="${transfer%% *}" '$1 > t' | tail -n1)
  [ -n "$details" ] && click 60 "$(middle $details)" && fail "the pre-check failed: $(clipboard)"
  fail "the pre-check did not enable the transfer"
fi

note "transfer"
click 60 "$(middle $transfer)"
wait_idle 17-transferred
transferred=$out/17-transferred.png
after=$(transfer_button "$transferred")
[ "$(echo "$after" | cut -d' ' -f3)" = "$TEXT_DIM" ] || fail "the transfer button stays enabled after a transfer"
# The report frame (no border, 45 to 90 rows of fill) is still shown.
column_runs "$transferred" "$PROBE_X" |
  awk -v c="^$FILL\$" '$3 ~ c && $2 - $1 + 1 >= 45 && $2 - $1 < 90' | grep -q . ||
  fail "the pre-check's report is no longer shown"
backup_button=$(buttons "$transferred" | awk -v t="${after%% *}" '$1 > t' | nth 1)
[ -n "$backup_button" ] || fail "no backup copy button after the transfer"
click 60 "$(middle $backup_button)"
backup=$(clipboard)
[ -d "$backup" ] || fail "the backup folder '$backup' does not exist"
[ "$(basename "$backup")" = original ] || fail "the backup is not a transaction's original folder: $backup"
cmp -s "$backup/bob.sav" "$other/target/bob.sav" && fail "the target world was not changed"
# The target's save now holds the source character (its name, under the
# target character's id), and the backup still holds the old one.
grep -q '"player":{"id":7,"name":"Alice"' "$other/target/bob.sav" ||
  fail "the target save does not hold the source character"
grep -q '"player":{"id":7,"name":"Bob"' "$backup/bob.sav" || fail "the backup does not hold the old target character"
[ -f "$tool/corvane-state/result.json" ] || fail "no result record in the tool's recovery-records folder"

note "closing"
"$x11_bin" close "$wid"
for _ in $(seq 50); do kill -0 "$corvane_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$corvane_pid" 2>/dev/null && fail "the idle window did not close"
wait "$corvane_pid" || fail "corvane exited with a failure status"
echo "window test passed; screenshots in $out"
