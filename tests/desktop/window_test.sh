#!/usr/bin/env bash
# Drives the real window under Xvfb with Mesa's software OpenGL: start-up and
# the first scan (held busy by a save file whose opening the test holds up),
# which settles a transfer killed mid-way and says so in its status, the close
# request refused while busy, the scan notes and their copy button, the dark
# and light themes from a stand-in desktop portal, the stacked pickers of a
# narrow window, the picker rule, editing the folder text, the folder dialog
# (cancelled, then used), a pre-check refused while the game runs, a pre-check
# and transfer, and closing. Screenshots go to the output folder.
#
# The window is read back through screenshots: a one-pixel column a few pixels
# inside the page's left edge (inside every left-aligned button and frame) is
# split into runs of equal colour, and widgets are recognised by their colour,
# their one-pixel borders and their height compared with the first button's:
# buttons are framed runs of fill as tall as it, picker frames taller; the
# transfer button is filled with the text colour; the collapsing scan-notes
# title is the framed fill near the right edge no taller than a button; a
# disabled widget is drawn dimmed. The colours come from the window's light
# theme. Texts are read back through the copy buttons and the clipboard.
#
# Usage: window_test.sh <corvane> <fake portal> <x11 helper> <fixture writer> <hold-open library>
#                       <output folder>
set -euo pipefail

corvane_bin=$1 portal_bin=$2 x11_bin=$3 fixture_bin=$4 hold_lib=$5 out=$6
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh"
begin_run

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
# The fixture worlds, and a transfer from "source" into "target" killed between
# the commit's two renames: the target world lies in its transaction folder
# until the window's first scan restores it and says so in its status.
set +e
"$fixture_bin" "$save" "$tool/corvane-state"
status=$?
set -e
[ "$status" -ge 128 ] || fail "the fixture's transfer was not killed (status $status)"
[ -e "$save/target" ] && fail "the killed transfer left the target world in place"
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
start_xvfb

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

clipboard() { "$x11_bin" clipboard; }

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
wait_for_window 200 corvane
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
check_first_scan "$out/02-scanned.png"

# Everything on one page from here on.
xdotool windowsize "$wid" 1000 1500
sleep 0.5
shot 03-tall
tall=$out/03-tall.png

note "the interrupted transfer settled by the first scan"
[ -d "$save/target" ] || fail "the first scan did not restore the target world"
grep -q '"phase": "rolled_back"' "$tool"/corvane-state/*.journal.json ||
  fail "the interrupted transfer's journal does not say rolled_back"
# Compared below with a later scan's status, which has nothing left to settle.
status_row "$tall" "$work/settled-status.png"

note "scan notes"
header=$(scan_notes_title "$tall" | nth 1)
[ -n "$header" ] || fail "no scan-notes section"
copy_notes=$(buttons "$tall" 50 | awk -v h="${header%% *}" '$1 > h' | nth 1)
[ -n "$copy_notes" ] || fail "no scan-notes copy button"
click 80 "$(middle $copy_notes)"
[ "$(clipboard)" = "$expected_note" ] || fail "scan notes on the clipboard: '$(clipboard)'"

if [ -n "$portal_pid" ]; then
  note "dark and light theme"
  kill -USR1 "$portal_pid"
  wait_brightness 04-dark "< 0.3" "the window did not switch to the dark theme"
  kill -USR2 "$portal_pid"
  wait_brightness 05-light "> 0.7" "the window did not switch back to the light theme"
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
pickers=$out/07-pickers.png
frame_top=$(frames "$pickers" | nth 1 | cut -d' ' -f1)
# The pickers are clicked at a quarter and three quarters of the window's width.
source_x=$(($(image_width "$pickers") / 4)) target_x=$(($(image_width "$pickers") * 3 / 4))
# Opens the picker whose face is at column $1 and clicks its n-th entry ($2;
# entry 0 is "请选择角色"): the face is the first framed run of fill in the
# frame down that column, the entries the lines of text in the open list
# below it, read between the face's left edge and that column.
pick() {
  local x=$1 face left y
  face=$(framed_runs "$pickers" "$x" "$FILL" 1 | awk -v t="$frame_top" '$1 > t { print; exit }')
  [ -n "$face" ] || fail "no picker face at x = $x"
  left=$(row_runs "$pickers" "${face%% *}" | framed | awk -v x="$x" '$1 <= x && $2 >= x { print $1 }')
  [ -n "$left" ] || fail "no left edge of the picker face at x = $x"
  click "$x" "$(middle $face)"
  shot picker-list
  y=$(text_lines "$out/picker-list.png" "$left" "$x" "$(($(echo "$face" | cut -d' ' -f2) + 2))" |
    nth $(($2 + 1)))
  [ -n "$y" ] || fail "no entry $2 in the open picker at x = $x"
  click "$x" "$(middle $y)"
}
# Source := the target world's character: the target is dropped.
pick "$source_x" 2
shot 08-source-in-target-world
precheck_enabled "$out/08-source-in-target-world.png" && fail "target kept in the source's world"
# The target list offers the source's world disabled.
pick "$target_x" 2
click 5 5
shot 09-disabled-entry
precheck_enabled "$out/09-disabled-entry.png" && fail "a character of the source's world was chosen as target"
# Source back, then the target.
pick "$source_x" 1
pick "$target_x" 2
shot 10-picked
precheck_enabled "$out/10-picked.png" || fail "choosing source and target did not enable the pre-check"

note "editing the folder text"
choose=$(buttons "$out/10-picked.png" | nth 1)
choose_y=$(middle $choose)
# The rescan button: the second button in the folder button's row, read just
# below its top border, above its text.
rescan_x=$(button_x_in_row "$out/10-picked.png" "${choose%% *}" 2)
[ -n "$rescan_x" ] || fail "no rescan button beside the folder button"
field_y=$(folder_field_y "$out/10-picked.png")
[ -n "$field_y" ] || fail "no save-folder field above the folder button"
click 300 "$field_y"
xdotool key End
xdotool type x
shot 11-edited
precheck_enabled "$out/11-edited.png" && fail "editing the folder did not clear the pickers"
xdotool key BackSpace
release_scan
click "$rescan_x" "$choose_y"
wait_idle 12-rescanned
precheck_enabled "$out/12-rescanned.png" || fail "the rescan did not select two characters"
# The first scan's status is this one ("扫描完成 · 2 个角色"), pixel for
# pixel, with the restored target world named after it.
status_row "$out/12-rescanned.png" "$work/plain-status.png"
plain_end=$(text_right "$work/plain-status.png")
settled_end=$(text_right "$work/settled-status.png")
[ "$settled_end" -gt $((plain_end + 300)) ] ||
  fail "the first scan's status names no settled transfer (text ends at $settled_end, a plain one at $plain_end)"
same_left_of "$work/settled-status.png" "$work/plain-status.png" "$plain_end" ||
  fail "the first scan's status does not begin with the usual count"

note "folder dialog"
# GTK's dialog has no title of its own: it is named after the program.
click 60 "$choose_y"
dialog_window corvane
sleep 0.5
xdotool windowfocus --sync "$dw" key Escape
dialog_closed corvane
shot 13-dialog-cancelled
precheck_enabled "$out/13-dialog-cancelled.png" || fail "cancelling the dialog changed the selection"
[ -n "$(scan_notes_title "$out/13-dialog-cancelled.png")" ] ||
  fail "cancelling the dialog dropped the scan notes"

other=$work/other
mkdir -p "$other"
"$fixture_bin" "$other"
click 60 "$choose_y"
dialog_window corvane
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
dialog_closed corvane
wait_idle 14-chosen
precheck_enabled "$out/14-chosen.png" || fail "the chosen folder's characters were not selected"
[ -z "$(scan_notes_title "$out/14-chosen.png")" ] ||
  fail "the chosen folder was not scanned (the old scan notes remain)"

note "pre-check while the game runs"
# Any process whose executable is named like the game's makes the pre-check refuse.
cp "$(command -v sleep)" "$work/cataclysm-game"
"$work/cataclysm-game" 600 &
game_pid=$!
pids+=("$game_pid")
precheck=$(buttons "$out/14-chosen.png" | nth 2)
check_refused_precheck 15-refused
kill "$game_pid"
wait "$game_pid" 2>/dev/null || true

note "pre-check"
run_precheck 16-prechecked

note "transfer"
run_transfer 17-transferred
# The report frame (fill without a border) is still shown.
[ -n "$(report_frame "$transferred")" ] || fail "the pre-check's report is no longer shown"
backup=$backup_text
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
wait_closed corvane
echo "window test passed; screenshots in $out"
