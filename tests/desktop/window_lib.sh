# Helpers and shared steps of the window tests, sourced by window_test.sh (the
# Linux window) and window_test_windows.sh (the Windows window under Wine). The
# window is read back through screenshots: see window_test.sh. They use $out
# (the screenshot folder), $work and $pids (see begin_run), $wid (the window),
# $corvane_pid (its process) and the test's own `clipboard`.

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# The light theme's colours, read from the window's own theme so that the
# tests follow a change there: text, panel, fill and border ("r,g,b"). A
# disabled widget is drawn at the toolkit's default disabled alpha (0.6) over
# the panel: FILL_DIM and TEXT_DIM.
theme_source=$(dirname "${BASH_SOURCE[0]}")/../../src/desktop/window/theme.cpp
read -r TEXT PANEL FILL BORDER < <(sed -n 's/.*light_palette() *{ *return *{\(.*\)}; *}.*/\1/p' "$theme_source" |
  grep -o 'rgb([0-9, ]*)' | tr -d 'rgb() ' | tr '\n' ' ') || true
[ -n "$BORDER" ] || { echo "FAIL: no light palette in $theme_source" >&2; exit 1; }
dimmed() {
  awk -v c="$1" -v p="$PANEL" 'BEGIN { split(c, a, ","); split(p, b, ",")
    for (i = 1; i <= 3; i++) printf "%s%d", (i > 1 ? "," : ""), int(a[i] * 0.6 + b[i] * 0.4 + 0.5) }'
}
FILL_DIM=$(dimmed "$FILL") TEXT_DIM=$(dimmed "$TEXT")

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

# The page of screenshot $1, everything that is not the panel around it:
# "left right top bottom".
page_box() { convert "$1" -format '%@' info: | awk -F'[x+]' '{ print $3, $3 + $1 - 1, $4, $4 + $2 - 1 }'; }
# The columns that the window is read at: a few pixels inside the page's left
# edge (inside every left-aligned button and frame), and inside its right edge
# (which only full-width widgets reach: the pickers' frames in two columns and
# the scan-notes title).
probe_x() { page_box "$1" | awk '{ print $1 + 4 }'; }
edge_x() { page_box "$1" | awk '{ print $2 - 6 }'; }
image_width() { identify -format '%w' "$1"; }
image_height() { identify -format '%h' "$1"; }

# "start end colour" for each run of equal colour down column $2 of image $1.
column_runs() {
  convert "$1" -crop "1x100000+$2+0" +repage -alpha off -depth 8 txt:- | awk '
    NR == 1 { next }
    { split($1, a, /[,:]/); y = a[2]; c = $2; gsub(/[()]/, "", c)
      if (c != prev) { if (NR > 2) print start, y - 1, prev; start = y; prev = c }
      last = y }
    END { print start, last, prev }'
}
# The same along row $2: "start end colour" for x.
row_runs() {
  convert "$1" -crop "100000x1+0+$2" +repage -alpha off -depth 8 txt:- | awk '
    NR == 1 { next }
    { split($1, a, /[,:]/); x = a[1]; c = $2; gsub(/[()]/, "", c)
      if (c != prev) { if (NR > 2) print start, x - 1, prev; start = x; prev = c }
      last = x }
    END { print start, last, prev }'
}
# Marks each run on stdin with a fourth field, 1 for a framed run (one with a
# one-pixel line of another, single colour on both sides: a widget's border,
# drawn over its fill), 0 for any other.
mark_framed() {
  awk '{ s[NR] = $1; e[NR] = $2; c[NR] = $3 }
    END { for (i = 1; i <= NR; i++) {
      f = i > 1 && i < NR && e[i - 1] == s[i - 1] && e[i + 1] == s[i + 1] && c[i - 1] == c[i + 1] && c[i - 1] != c[i]
      print s[i], e[i], c[i], f ? 1 : 0 } }'
}
# The framed runs on stdin: "start end colour".
framed() { mark_framed | awk '$4 { print $1, $2, $3 }'; }
# Framed runs of colour $3 (a regular expression) down column $2 of image $1
# whose height passes the awk condition $4 on h ("h == 34").
framed_runs() {
  column_runs "$1" "$2" | framed | awk -v c="^($3)\$" '{ h = $2 - $1 + 1 } $3 ~ c && ('"$4"')'
}

# The height of a button (between its borders), measured on the first one,
# the folder button: the first framed run of fill down the probe column.
button_height() {
  framed_runs "$1" "$(probe_x "$1")" "$FILL|$FILL_DIM" 1 | awk '{ print $2 - $1 + 1; exit }'
}
# Buttons down column $2 (the probe column if not given): "start end colour".
buttons() {
  framed_runs "$1" "${2:-$(probe_x "$1")}" "$FILL|$FILL_DIM" "h == $(button_height "$1")"
}
# Picker frames: framed runs of fill taller than a button.
frames() { framed_runs "$1" "$(probe_x "$1")" "$FILL|$FILL_DIM" "h > $(button_height "$1")"; }
# The transfer button, enabled or not: a button filled with the text colour.
transfer_button() { framed_runs "$1" "$(probe_x "$1")" "$TEXT|$TEXT_DIM" "h == $(button_height "$1")"; }
# The collapsing scan-notes title: a framed run of fill at the right edge no
# taller than a button.
scan_notes_title() { framed_runs "$1" "$(edge_x "$1")" "$FILL" "h <= $(button_height "$1")"; }
# The pre-check's report: a run of fill without a border, taller than half a button.
report_frame() {
  column_runs "$1" "$(probe_x "$1")" | mark_framed |
    awk -v c="^$FILL\$" -v h="$(button_height "$1")" '$3 ~ c && !$4 && 2 * ($2 - $1 + 1) > h { print $1, $2, $3 }'
}
middle() { echo $((($1 + $2) / 2)); }

# The n-th (1-based) line of a list.
nth() { sed -n "${1}p"; }

click() {
  xdotool mousemove --window "$wid" "$1" "$2"
  sleep 0.2
  xdotool click 1
  sleep 0.3
}

# State read from a screenshot.
is_idle() { [ "$(buttons "$1" | nth 1 | cut -d' ' -f3)" = "$FILL" ]; }
precheck_enabled() { [ "$(buttons "$1" | nth 2 | cut -d' ' -f3)" = "$FILL" ]; }

# The y of the save-folder text field of screenshot $1: the framed panel run
# of a button's height just above the folder button.
folder_field_y() {
  local choose_top
  choose_top=$(buttons "$1" | nth 1 | cut -d' ' -f1)
  framed_runs "$1" "$(probe_x "$1")" "$PANEL" "h == $(button_height "$1")" |
    awk -v t="$choose_top" '$2 < t { y = int(($1 + $2) / 2) } END { if (y != "") print y }'
}
# The x of the n-th ($3) button in the row at y = $2 of screenshot $1.
button_x_in_row() {
  row_runs "$1" "$2" | framed | awk -v c="^($FILL|$FILL_DIM)\$" '$3 ~ c' | nth "$3" |
    awk '{ print int(($1 + $2) / 2) }'
}

# The rows of text in screenshot $1 between columns $2 and $3 from row $4 down,
# "start end" for each: rows holding pixels darker than 60 % grey, grouped.
text_lines() {
  local height
  height=$(($(image_height "$1") - $4))
  convert "$1" -crop "$(($3 - $2 + 1))x$height+$2+$4" +repage -colorspace Gray -threshold 60% -negate \
    -scale "1x$height!" -alpha off -depth 8 txt:- | awk -v top="$4" '
    NR == 1 { next }
    { split($1, a, /[,:]/); y = a[2] + top; dark = ($2 !~ /^\(0(,0,0)?\)$/)
      if (dark && !inside) start = y
      if (!dark && inside) print start, y - 1
      inside = dark }
    END { if (inside) print start, y }'
}

# The status row of screenshot $1 (a window showing scan notes), saved as
# image $2: the rows between the separator above the status and the border of
# the scan-notes title, read at the right edge, which the status text does not reach.
status_row() {
  local rows title
  title=$(scan_notes_title "$1" | nth 1 | cut -d' ' -f1)
  [ -n "$title" ] || fail "no scan-notes title in $1"
  rows=$(column_runs "$1" "$(edge_x "$1")" | awk -v t="$title" '
    { top[NR] = $1; bottom[NR] = $2 }
    $1 == t { print top[NR - 2], bottom[NR - 2]; exit }')
  [ -n "$rows" ] || fail "no status row above the scan notes in $1"
  set -- "$1" "$2" $rows
  convert "$1" -crop "$(image_width "$1")x$(($4 - $3 + 1))+0+$3" +repage "$2"
}
# The right end (x) of the text in image $1 of a status row.
text_right() { convert "$1" -fuzz 10% -format '%@' info: | awk -F'[x+]' '{ print $3 + $1 }'; }
# Whether images $1 and $2 are the same in their columns left of $3.
same_left_of() {
  convert "$1" -crop "${3}x100000+0+0" +repage "$work/left1.png"
  convert "$2" -crop "${3}x100000+0+0" +repage "$work/left2.png"
  [ "$(compare -metric AE "$work/left1.png" "$work/left2.png" null: 2>&1)" = 0 ]
}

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

# Waits until the window's mean brightness passes the awk condition $2
# ("< 0.3"), in screenshot $1; $3, if given, is the failure.
wait_brightness() {
  local failure="the window's brightness is not $2 ($1)"
  for _ in $(seq 40); do
    shot "$1"
    awk -v m="$(mean_brightness "$out/$1.png")" "BEGIN { exit !(m $2) }" && return 0
    sleep 0.25
  done
  fail "${3:-$failure}"
}

# --- Steps both tests take ------------------------------------------------------

# Starts the run: old screenshots gone from $out, a scratch folder $work, and
# $pids, the processes the test starts. When the test ends, stop_servers (a
# test that starts servers of its own redefines it) and then those processes
# are stopped, the latter in reverse order, and corvane's stderr is shown if
# the test failed.
begin_run() {
  mkdir -p "$out"
  rm -f "$out"/*.png
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}
stop_servers() { :; }
cleanup() {
  local status=$?
  stop_servers
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "$status" -ne 0 ] && [ -f "$work/corvane.err" ]; then
    echo "--- corvane stderr"; cat "$work/corvane.err"
  fi
  rm -rf "$work"
  exit "$status"
}

# Starts an X server of its own for the test and points DISPLAY at it.
start_xvfb() {
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Waits up to $1 tenths of a second for the window named Corvane and sets
# $wid; fails at once if $corvane_pid ends first ($2 names the program).
wait_for_window() {
  wid=
  for _ in $(seq "$1"); do
    wid=$(windows_named Corvane | head -n1)
    [ -n "$wid" ] && break
    kill -0 "$corvane_pid" 2>/dev/null || fail "$2 exited at start-up"
    sleep 0.1
  done
  [ -n "$wid" ] || fail "no window named Corvane"
}

# Screenshot $1 after the first scan of the fixture worlds: not blank, the two
# pickers side by side with a character of each world chosen, the transfer
# button disabled.
check_first_scan() {
  local colours
  colours=$(convert "$1" -format '%k' info:)
  [ "$colours" -gt 20 ] || fail "the window looks blank ($colours colours)"
  [ "$(frames "$1" | wc -l)" = 1 ] || fail "expected the two pickers side by side"
  precheck_enabled "$1" || fail "the first scan did not select two characters of different worlds"
  [ "$(transfer_button "$1" | cut -d' ' -f3)" = "$TEXT_DIM" ] ||
    fail "the transfer button is not disabled before a pre-check"
}

# Waits for the folder dialog, a window named $1, to open (it sets $dw), or to close.
dialog_window() {
  for _ in $(seq 100); do
    dw=$(windows_named "$1" | head -n1)
    [ -n "$dw" ] && return 0
    sleep 0.1
  done
  fail "the folder dialog did not open"
}
dialog_closed() {
  for _ in $(seq 100); do
    [ -z "$(windows_named "$1")" ] && return 0
    sleep 0.1
  done
  fail "the folder dialog did not close"
}

# Clicks the pre-check button $precheck while a process named like the game
# runs: screenshot $1 shows the transfer still disabled and the refusal in the
# details.
check_refused_precheck() {
  local refused=$out/$1.png transfer details
  click 60 "$(middle $precheck)"
  wait_idle "$1"
  transfer=$(transfer_button "$refused")
  [ "$(echo "$transfer" | cut -d' ' -f3)" = "$TEXT_DIM" ] || fail "the transfer was enabled by a refused pre-check"
  details=$(buttons "$refused" | awk -v t="${transfer%% *}" '$1 > t' | tail -n1)
  [ -n "$details" ] || fail "the refused pre-check shows no details"
  click 60 "$(middle $details)"
  [ "$(clipboard)" = "请完全退出游戏后再操作" ] || fail "pre-check details: '$(clipboard)'"
}

# Clicks the pre-check button $precheck: screenshot $1 shows the transfer
# button ($transfer) enabled; otherwise the failure quotes the details.
run_precheck() {
  local prechecked=$out/$1.png details
  click 60 "$(middle $precheck)"
  wait_idle "$1"
  transfer=$(transfer_button "$prechecked")
  if [ "$(echo "$transfer" | cut -d' ' -f3)" != "$TEXT" ]; then
    details=$(buttons "$prechecked" | awk -v t="${transfer%% *}" '$1 > t' | tail -n1)
    [ -n "$details" ] && click 60 "$(middle $details)" && fail "the pre-check failed: $(clipboard)"
    fail "the pre-check did not enable the transfer"
  fi
}

# Clicks the transfer button $transfer: screenshot $1 ($transferred) shows it
# disabled and a copy button for the backup folder, whose text the click on it
# leaves in $backup_text.
run_transfer() {
  local after backup_button
  click 60 "$(middle $transfer)"
  wait_idle "$1"
  transferred=$out/$1.png
  after=$(transfer_button "$transferred")
  [ "$(echo "$after" | cut -d' ' -f3)" = "$TEXT_DIM" ] || fail "the transfer button stays enabled after a transfer"
  backup_button=$(buttons "$transferred" | awk -v t="${after%% *}" '$1 > t' | nth 1)
  [ -n "$backup_button" ] || fail "no backup copy button after the transfer"
  click 60 "$(middle $backup_button)"
  backup_text=$(clipboard)
}

# Waits for the window's process to end after a close request, with a success
# status ($1 names the program).
wait_closed() {
  for _ in $(seq 50); do kill -0 "$corvane_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$corvane_pid" 2>/dev/null && fail "the idle window did not close"
  wait "$corvane_pid" || fail "$1 exited with a failure status"
}
