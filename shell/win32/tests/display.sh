# Sourced by the window tests: start_display WORK_DIR starts an Xvfb display of its own, on a
# number that it picks itself, exports DISPLAY and sets xvfb_pid; it fails when none comes up.
start_display() {
  local work=$1 display=
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 300); do
    display=$(head -n1 "$work/display" 2>/dev/null)
    [[ -n $display ]] && break
    sleep 0.1
  done
  if [[ -z $display ]]; then
    echo "Xvfb gave no display: $(cat "$work/xvfb.log")" >&2
    return 1
  fi
  export DISPLAY=:$display
}
