# The ordinary user's part of the package test (tests/package/run feeds it to
# bash as that user, in an environment with no BSP_* set). Starts the command of
# the installed desktop entry on an X display of its own, as a desktop would,
# and checks what the user sees and gets. Prints ok/FAIL lines and leaves its
# counts in ~/counts.
#
# usage: bash -s -- DESKTOP_ENTRY PACKAGE_VERSION
set -uo pipefail
DESKTOP="$1"
VERSION="$2"
DATA="$HOME/.local/share/tarnwick"
WAIT_SECONDS=180

passed=0 failed=0
ok() { passed=$((passed + 1)); printf 'ok   %s\n' "$*"; }
fail() { failed=$((failed + 1)); printf 'FAIL %s\n' "$*"; }
check() { local what="$1"; shift; if "$@"; then ok "$what"; else fail "$what"; fi; }
finish() { echo "$passed $failed" >"$HOME/counts"; }
trap finish EXIT

# Waits (up to WAIT_SECONDS) until the command succeeds.
wait_for() {
  local i
  for ((i = 0; i < WAIT_SECONDS * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# What the user's home holds before the program first runs (the skeleton files).
(cd "$HOME" && find . -mindepth 1 | sort) >"$HOME/.home-before"

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$HOME/.display" 2>/dev/null &
xvfb=$!
display_ready() { [ -s "$HOME/.display" ]; }
wait_for display_ready || { fail "Xvfb did not start"; exit 1; }
export DISPLAY=":$(cat "$HOME/.display")"

# The entry's command without its field codes, as a desktop runs it.
command_line="$(sed -n 's/^Exec=//p' "$DESKTOP" | head -1 | sed -E 's/ ?%[fFuUdDnNickvm]//g')"
wm_class="$(sed -n 's/^StartupWMClass=//p' "$DESKTOP" | head -1)"
[ -n "$command_line" ] || { fail "the desktop entry has no Exec line"; exit 1; }

app=0
# Starts a command line in the background, output to files named after $1.
start() {
  local name="$1"; shift
  "$@" </dev/null >"$HOME/$name.out" 2>"$HOME/$name.err" &
  app=$!
}
page_loaded() { grep -q "page loaded" "$HOME/$1.err"; }
running() { kill -0 "$app" 2>/dev/null; }
loaded_or_ended() { page_loaded "$1" || ! running; }
# The program's visible top-level window (GTK also keeps a hidden leader window of that class).
window_of() { xdotool search --onlyvisible --class "^$1\$" 2>/dev/null | head -1; }
window=""
find_window() { window="$(window_of "$wm_class")"; [ -n "$window" ]; }
# Ends the program and waits until it and its web processes are gone.
stop() {
  local children pid i
  children="$(pgrep -P "$app" | tr '\n' ' ')"
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
  for pid in $children; do
    for ((i = 0; i < 300; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
}

echo "==> $command_line (from the desktop entry, in the home folder, XDG_DATA_HOME unset)"
cd "$HOME"
# shellcheck disable=SC2086  # the entry's command line is split into words, as a desktop does
start first $command_line
wait_for loaded_or_ended first
if page_loaded first; then ok "the page loaded"; else
  fail "the page loaded"; echo "--- standard error:"; tail -30 "$HOME/first.err"; fi
check "the user-data folder was created in ~/.local/share/tarnwick" test -d "$DATA"
log_names() { grep -q "BSP_DIR: /usr/lib/tarnwick$" "$DATA/app.log" && grep -q "BSP_USER_DATA: $DATA$" "$DATA/app.log"; }
check "the program was given BSP_DIR=/usr/lib/tarnwick and BSP_USER_DATA=$DATA" log_names
check "the program created its database in the user-data folder" test -f "$DATA/tarnwick.db"
check "the program's version is the package's (v$VERSION)" grep -q "Version: v$VERSION$" "$DATA/app.log"
runs_in_user_data() { [ "$(readlink "/proc/$app/cwd")" = "$DATA" ]; }
check "the program runs in the user-data folder" runs_in_user_data
wait_for find_window
check "a visible window of class $wm_class (the entry's StartupWMClass)" test -n "$window"
if [ -n "$window" ]; then
  class_matches() { xprop -id "$window" WM_CLASS | grep -q "= \"tarnwick\", \"$wm_class\"$"; }
  check "the window's WM_CLASS is (\"tarnwick\", \"$wm_class\")" class_matches
  has_icon() {
    local icons
    icons="$(xprop -id "$window" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')"
    for s in 16 32 48 64 128; do grep -q "Icon ($s x $s)" <<<"$icons" || { echo "     icons: $icons"; return 1; }; done
  }
  check "the window carries the app's icon at 16 to 128 pixels" has_icon
  titled() { [ "$(xdotool getwindowname "$window")" = "Tarnwick" ]; }
  check "the window's title is Tarnwick" titled
  # What a person sees: the page drawn in the window (text and icons, not
  # just the background colour).
  painted() {
    import -window "$window" "$HOME/installed.png" 2>/dev/null &&
      [ "$(convert "$HOME/installed.png" -format %k info:)" -gt 50 ]
  }
  check "the window shows the page" wait_for painted
fi
stop

echo "==> tarnwick --developer --local with XDG_DATA_HOME=~/xdg-data"
start second env XDG_DATA_HOME="$HOME/xdg-data" tarnwick --developer --local
wait_for loaded_or_ended second
check "the page loaded" page_loaded second
options_passed() {
  grep -q "Current Environment: develop$" "$HOME/xdg-data/tarnwick/app.log" &&
    grep -q "Local Execution: true$" "$HOME/xdg-data/tarnwick/app.log"
}
check "the user-data folder follows XDG_DATA_HOME and the options reach the program" options_passed
window=""
develop_title() { find_window && [ "$(xdotool getwindowname "$window")" = "Tarnwick (develop)" ]; }
check "the window's title is Tarnwick (develop)" wait_for develop_title
stop

echo "==> tarnwick with a relative XDG_DATA_HOME and no display"
starts_before="$(grep -c "Tarnwick starting" "$DATA/app.log")"
env -u DISPLAY XDG_DATA_HOME=relative/data tarnwick </dev/null >"$HOME/third.out" 2>"$HOME/third.err"
relative_ignored() {
  [ ! -e "$HOME/relative" ] && [ "$(grep -c "Tarnwick starting" "$DATA/app.log")" -eq $((starts_before + 1)) ]
}
check "a relative XDG_DATA_HOME is ignored (the data stays in ~/.local/share/tarnwick)" relative_ignored

echo "==> tarnwick-cli as a build server runs it: no display, in the home folder"
env -u DISPLAY tarnwick-cli --help </dev/null >"$HOME/cli.out" 2>"$HOME/cli.err"
cli_status=$?
cli_help() {
  [ "$cli_status" -eq 0 ] || { echo "     status $cli_status: $(head -3 "$HOME/cli.err")"; return 1; }
  local c
  for c in products download build flash jobs log; do grep -q "^  $c " "$HOME/cli.out" || { echo "     no $c"; return 1; }; done
}
check "tarnwick-cli --help answers with status 0 and names its commands" cli_help
cli_version() { [ "$(env -u DISPLAY tarnwick-cli --version </dev/null)" = "tarnwick-cli v$VERSION" ]; }
check "tarnwick-cli --version is the package's (v$VERSION)" cli_version
cli_jobs_in_the_same_store() {
  local before
  before="$(grep -c "Tarnwick starting" "$DATA/app.log")"
  env -u DISPLAY tarnwick-cli jobs </dev/null >"$HOME/cli.out" 2>"$HOME/cli.err" || { cat "$HOME/cli.err"; return 1; }
  grep -q "^NAME " "$HOME/cli.out" && [ "$(grep -c "Tarnwick starting" "$DATA/app.log")" -eq $((before + 1)) ]
}
check "tarnwick-cli jobs reads the window's store in ~/.local/share/tarnwick" cli_jobs_in_the_same_store

kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null

# Besides the test's own files, the program left nothing outside its data
# folder. The GL driver's shader cache (~/.cache/mesa_shader_cache, shared by
# every program that draws with OpenGL, the web view's compositing among them)
# is the driver's, not the program's.
only_user_data() {
  local extra
  extra="$(cd "$HOME" && find . -mindepth 1 | sort | comm -13 "$HOME/.home-before" - |
    grep -v -E '^\./(\.local|\.local/share|\.local/share/tarnwick(/.*)?|xdg-data(/.*)?|\.home-before|\.display|(first|second|third|cli)\.(out|err)|installed\.png)$' |
    grep -v -E '^\./\.cache(/mesa_shader_cache(/.*)?)?$')"
  [ -z "$extra" ] || { echo "     outside the data folder:"; sed 's/^/       /' <<<"$extra"; return 1; }
}
check "the program wrote nothing in the home folder outside its data folder" only_user_data
