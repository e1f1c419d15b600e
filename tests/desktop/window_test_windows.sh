#!/usr/bin/env bash
# Drives the Windows build's window under Wine on Xvfb (OpenGL through Mesa's
# software renderer): start-up and the first scan of the tool folder's save
# folder, the dark and light themes from the system setting, the folder
# dialog (cancelled, then used), a pre-check refused while a process named
# like the game runs, a pre-check and a transfer into a world whose folder
# name is Chinese, the result checked on disk, and closing. Screenshots go to the output folder.
# The window is read back as in window_test.sh (see window_lib.sh); texts come
# through the copy buttons and Wine's clipboard, which X11 clients can read.
#
# Runs in the Wine prefix named by WINEPREFIX, with a wineserver of its own
# for the run: Wine's desktop process, started with the first window, belongs
# to one X display for the life of the server.
#
# Usage: window_test_windows.sh <corvane.exe> <fixture writer .exe> <output folder>
set -euo pipefail

corvane_exe=$1 fixture_exe=$2 out=$3
# shellcheck source=window_lib.sh
source "$(dirname "$0")/window_lib.sh"
begin_run

# A Windows path of this machine's file $1.
windows_path() { winepath -w "$1" 2>/dev/null; }
# This machine's path of the Windows path $1 (extended-length or not).
unix_path() { local p=${1#\\\\?\\}; winepath -u "$p" 2>/dev/null; }
clipboard() { xclip -o -selection clipboard 2>/dev/null; }

# --- The tool folder ------------------------------------------------------------
# corvane.exe in a tool folder, the fixture worlds in its save folder; the
# target world gets a Chinese folder name.
tool=$work/tool
save=$tool/save
mkdir -p "$save"
cp "$corvane_exe" "$tool/corvane.exe"

# --- X server ---------------------------------------------------------------------
start_xvfb
export LIBGL_ALWAYS_SOFTWARE=1

# --- Wine ----------------------------------------------------------------------------
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -w
# A new prefix is made to its end before anything runs in it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine wineboot -i </dev/null >/dev/null 2>&1
  wineserver -w
fi
wineserver -p
stop_servers() { wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; }
wine wineboot </dev/null >/dev/null 2>&1

# The fixture worlds in the tool's save folder, and again in another folder,
# chosen later through the folder dialog, where the target world's folder
# has a Chinese name.
write_fixture() {
  wine "$fixture_exe" "$(windows_path "$1")" </dev/null >"$work/fixture.out" 2>&1 ||
    fail "the fixture writer failed: $(cat "$work/fixture.out")"
}
write_fixture "$save"
other=$work/other
mkdir -p "$other"
write_fixture "$other"
target_world=$other/新世界
mv "$other/target" "$target_world"

# --- Start-up and the first scan ---------------------------------------------------
note "start-up"
(cd "$work" && exec wine "$tool/corvane.exe" </dev/null >"$work/corvane.out" 2>"$work/corvane.err") &
corvane_pid=$!
pids+=("$corvane_pid")
wait_for_window 300 corvane.exe
# Wine maps the window first and sizes it to the asked client size right after.
for _ in $(seq 50); do
  read -r width height < <(xdotool getwindowgeometry "$wid" | awk '/Geometry/ { split($2, a, "x"); print a[1], a[2] }')
  [ "$width" = 1000 ] && [ "$height" = 820 ] && break
  sleep 0.1
done
[ "$width" = 1000 ] && [ "$height" = 820 ] || fail "initial size ${width}x${height}, expected 1000x820"

wait_idle 01-scanned
check_first_scan "$out/01-scanned.png"

note "dark and light theme"
# The window follows the setting Windows apps read for their colour scheme.
personalize='HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize'
set_light_theme() {
  wine reg add "$personalize" /v AppsUseLightTheme /t REG_DWORD /d "$1" /f </dev/null >/dev/null 2>&1 ||
    fail "cannot set the colour-scheme setting"
}
set_light_theme 0
wait_brightness 02-dark "< 0.3"
set_light_theme 1
wait_brightness 03-light "> 0.7"

# Everything on one page from here on.
xdotool windowsize "$wid" 1000 1500
sleep 0.5
shot 04-tall

note "folder dialog"
choose_y=$(middle $(buttons "$out/04-tall.png" | nth 1))
click 60 "$choose_y"
dialog_window "Select Folder"
sleep 0.5
xdotool windowfocus --sync "$dw" key Escape
dialog_closed "Select Folder"
shot 05-dialog-cancelled
precheck_enabled "$out/05-dialog-cancelled.png" || fail "cancelling the dialog changed the selection"
click 60 "$choose_y"
dialog_window "Select Folder"
sleep 0.5
# The typed folder goes into the dialog's name field, which has the focus.
xdotool windowfocus --sync "$dw"
xdotool type --delay 20 "$(windows_path "$other")"
sleep 0.3
xdotool key Return
dialog_closed "Select Folder"
wait_idle 06-chosen
# Both folders hold the same characters: the transfer below shows which one was scanned.
precheck_enabled "$out/06-chosen.png" || fail "the chosen folder's characters were not selected"

note "pre-check while the game runs"
# A process whose executable is named like the game's makes the pre-check
# refuse: a copy of Wine's command interpreter, waiting on an input that stays open.
cp /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/cmd.exe "$work/cataclysm-game.exe"
mkfifo "$work/game.in"
exec 7<>"$work/game.in"
wine "$work/cataclysm-game.exe" /k <&7 >/dev/null 2>&1 &
game_pid=$!
pids+=("$game_pid")
exec 7>&-
sleep 1
kill -0 "$game_pid" 2>/dev/null || fail "the stand-in game did not start"
precheck=$(buttons "$out/06-chosen.png" | nth 2)
check_refused_precheck 07-refused
kill "$game_pid"
wait "$game_pid" 2>/dev/null || true

note "pre-check"
run_precheck 08-prechecked

note "transfer"
run_transfer 09-transferred
backup=$(unix_path "$backup_text")
[ -d "$backup" ] || fail "the backup folder '$backup_text' does not exist"
[ "$(basename "$backup")" = original ] || fail "the backup is not a transaction's original folder: $backup_text"
# The target's save now holds the source character (its name, under the
# target character's id), and the backup still holds the old one.
grep -q '"player":{"id":7,"name":"Alice"' "$target_world/bob.sav" ||
  fail "the target save does not hold the source character"
grep -q '"player":{"id":7,"name":"Bob"' "$backup/bob.sav" || fail "the backup does not hold the old target character"
grep -q '"player":{"id":7,"name":"Bob"' "$save/target/bob.sav" || fail "the transfer went into the first save folder"
[ -f "$tool/corvane-state/result.json" ] || fail "no result record in the tool's recovery-records folder"
# The record names the backup by its extended-length path, backslashes escaped.
recorded=$(grep -o '"backup": "[^"]*"' "$tool/corvane-state/result.json" | sed 's/^"backup": "//; s/"$//; s/\\\\/\\/g')
case $recorded in '\\?\'*) ;; *) fail "the recorded backup is not an extended-length path: '$recorded'" ;; esac
[ "$(unix_path "$recorded")" = "$backup" ] ||
  fail "the result record names another backup: '$recorded', the window '$backup_text'"

note "closing"
xdotool windowfocus --sync "$wid" key alt+F4
wait_closed corvane.exe
echo "Windows window test passed; screenshots in $out"
