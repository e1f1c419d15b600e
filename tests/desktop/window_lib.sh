# Helpers of the window tests, sourced by window_test.sh (the Linux window)
# and window_test_windows.sh (the Windows window under Wine). The window is
# read back through screenshots: see window_test.sh. They use $wid (the
# window) and $out (the screenshot folder).

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }

# Light theme colours (see the window's styles): fill, fill dimmed, text, text dimmed.
FILL=244,244,244 FILL_DIM=248,248,248 TEXT=11,11,11 TEXT_DIM=109,109,109
PROBE_X=28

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
