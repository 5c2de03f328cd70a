#!/usr/bin/env bash
# orvask.exe on a machine without the web view runtime (as under wine): the message box offering
# the download appears, is declined by a key press, and the run fails with exit status 1 and
# "Error: WebView2 runtime not installed" on standard error.
# Usage: missing_runtime.sh WINE_RUN ORVASK_EXE
set -uo pipefail
run=$1 exe=$2
source "$(dirname "$0")/wine_env.sh"

"$run" "$exe" >"$work/out" 2>"$work/err" &
app_pid=$!

# The box is the only window titled "Orvask"; wine maps it once the prefix is up.
box=
for _ in $(seq 240); do
  box=$(xdotool search --onlyvisible --name '^Orvask$' 2>/dev/null | head -n1)
  [[ -n $box ]] && break
  kill -0 "$app_pid" 2>/dev/null || fail "orvask.exe ended before the message box appeared"
  sleep 0.5
done
[[ -n $box ]] || fail "no message box appeared"
# "No" (&N): the box has the keyboard focus once it is mapped.
for _ in $(seq 20); do
  xdotool windowfocus --sync "$box" 2>/dev/null
  xdotool key --clearmodifiers n
  sleep 0.5
  kill -0 "$app_pid" 2>/dev/null || break
done

status=
for _ in $(seq 120); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid"
    status=$?
    break
  fi
  sleep 0.5
done
app_pid=
[[ -n $status ]] || fail "orvask.exe did not end after the box was declined"
[[ $status == 1 ]] || fail "exit status $status, not 1"
# Standard error is in text mode on Windows: its lines end in CR LF.
tr -d '\r' <"$work/err" | grep -qx 'Error: WebView2 runtime not installed' ||
  fail "standard error lacks the line 'Error: WebView2 runtime not installed'"
echo "missing_runtime: the box appeared, was declined, and the run failed as it should"
