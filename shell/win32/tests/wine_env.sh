# Sourced by the wine window tests once they have set `run` (the tree's wine-run): what each of
# them starts with and ends with.
# - work: a folder of the test's own, removed at the end.
# - ORVASK_WINEPREFIX: the tree's prefix for window tests. The tree's shared prefix may have a
#   server kept from a test on no display (or on another), in which no window can be made: the
#   window tests share one of their own, ended before and after each.
# - DISPLAY: an Xvfb display of the test's own (display.sh).
# - app_pid: set it to the program under test while it runs; the end kills it if it is left.
# - on_cleanup: a function the test may define, run at the end before the work folder goes.
# - fail MESSAGE: says what went wrong, with what the stand-in runtime saw ($work/log) and what
#   orvask.exe wrote to standard error ($work/err) where there is such a file, and ends the test
#   with status 1.
test_name=$(basename "$0" .sh)
work=$(mktemp -d)
export ORVASK_WINEPREFIX=$(dirname "$run")/wineprefix-x11
server=$(command -v wineserver64 || command -v wineserver)
WINEPREFIX=$ORVASK_WINEPREFIX "$server" -k >/dev/null 2>&1  # one left on a display now gone
xvfb_pid= app_pid=
cleanup() {
  WINEPREFIX=$ORVASK_WINEPREFIX "$server" -k >/dev/null 2>&1
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  declare -F on_cleanup >/dev/null && on_cleanup
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "$test_name: $*" >&2
  if [[ -e $work/log ]]; then
    echo "--- what the stand-in saw:" >&2
    cat "$work/log" >&2
  fi
  echo "--- standard error of orvask.exe:" >&2
  cat "$work/err" >&2 2>/dev/null
  exit 1
}

source "$(dirname "${BASH_SOURCE[0]}")/display.sh"
start_display "$work" || fail "no display"
