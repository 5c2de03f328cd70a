#!/usr/bin/env bash
# desktop_test.sh RUNNER PROBE: the Win32 clipboard and file dialogs as a person meets them, under
# an Xvfb of this test's own and a wine server of its own on that display: what the probe puts on
# the clipboard is read back from X with xclip, and the dialogs are answered with xdotool.
set -u
run=$1 probe=$2
tree=$(dirname "$run")
tmp=$(mktemp -d)
export LC_ALL=C.UTF-8
# The tree's shared prefix has a server on no display (or on someone else's): the X checks need
# one started on this display.
export ORVASK_WINEPREFIX=$tree/wineprefix-x11

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$tmp/display" 2>"$tmp/xvfb.log" &
xvfb=$!
server=$(command -v wineserver64 || command -v wineserver)
cleanup() {
  WINEPREFIX=$ORVASK_WINEPREFIX "$server" -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [[ -s $tmp/display ]] && break
  sleep 0.1
done
[[ -s $tmp/display ]] || { echo "Xvfb gave no display"; cat "$tmp/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$tmp/display")

failures=0
pass() { echo "ok   $1"; }
flunk() {
  echo "FAIL $1"
  shift
  printf '  %s\n' "$@"
  failures=$((failures + 1))
}

# The Windows form of a path here: wine shows the root of the file system as Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# --- The clipboard: another program on the display pastes exactly the text put there. ----------
for text in "お疲れさまです。明日もよろしくお願いします" "emoji 😀 and 𠮷" "two
lines"; do
  if ! "$run" "$probe" clipboard "$text" 2>"$tmp/err"; then
    flunk "clipboard: $text" "the probe failed: $(cat "$tmp/err")"
    continue
  fi
  got=$(timeout 10 xclip -o -selection clipboard 2>&1)
  if [[ $got == "$text" ]]; then pass "clipboard: $text"; else flunk "clipboard: $text" "xclip read: $got"; fi
done

# --- The dialogs. -------------------------------------------------------------------------------
# dialog NAME WANT_OUT KEYS -- PROBE_ARGS...: starts the probe's dialog, waits for its window (found
# by the title, the probe's second argument), focuses it, presses KEYS (xdotool words: "type TEXT"
# or "key NAMES", separated by ";"), and compares what the probe printed and its exit status 0.
dialog() {
  local name=$1 want=$2 keys=$3
  shift 4
  local title=$2
  "$run" "$probe" "$@" >"$tmp/out" 2>"$tmp/err" &
  local pid=$!
  local win
  win=$(timeout 60 xdotool search --sync --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
  if [[ -z $win ]]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    flunk "$name" "no dialog window appeared: $(cat "$tmp/err")"
    return
  fi
  # Keys sent before the dialog is ready for them are lost, so they are sent again (each set of
  # keys gives the same result however often it is sent) until the probe ends.
  local step attempt code=124
  IFS=';' read -ra steps <<<"$keys"
  for attempt in 1 2 3; do
    xdotool windowfocus "$win" 2>/dev/null
    sleep 0.5
    for step in "${steps[@]}"; do
      case $step in
        type\ *) xdotool type --delay 40 "${step#type }" ;;
        key\ *) xdotool key --clearmodifiers ${step#key } ;;
      esac
      sleep 0.3
    done
    if timeout 10 tail --pid="$pid" -f /dev/null; then
      code=0
      break
    fi
  done
  if ((code != 0)); then
    kill "$pid" 2>/dev/null
  fi
  wait "$pid"
  local status=$?
  ((code == 0)) && code=$status
  local got
  got=$(cat "$tmp/out")
  if [[ $code == 0 && $got == "$want" ]]; then
    pass "$name"
  else
    flunk "$name" "exit $code, printed: $got" "stderr: $(cat "$tmp/err")"
  fi
}

folder=$tmp/日本
mkdir -p "$folder"
printf '[]' >"$folder/existing.json"
win_folder=$(winpath "$folder")

dialog "save: the default name in the default folder" "$win_folder\\orvask.json" "key Return" -- \
  save "定型文をJSONでエクスポート" orvask.json "$win_folder"
dialog "save: a bare name gets the filter's extension" "$win_folder\\backup.json" \
  "key ctrl+a;type backup;key Return" -- save "保存 1" orvask.json "$win_folder"
# (A name with another extension, "notes.txt", is system-dependent: Windows keeps a registered
# one, the emulator adds ".json" to it. The filter's own extension is never doubled.)
dialog "save: a name with the filter's extension keeps it" "$win_folder\\notes.json" \
  "key ctrl+a;type notes.json;key Return" -- save "保存 2" orvask.json "$win_folder"
dialog "save: Escape cancels with the empty text" "" "key Escape" -- \
  save "保存 3" orvask.json "$win_folder"
[[ -z $(ls "$folder" | grep -v '^existing.json$') ]] || flunk "the save dialog wrote a file" "$(ls "$folder")"
dialog "open: a file typed by name" "$win_folder\\existing.json" "key ctrl+a;type existing.json;key Return" -- \
  open "定型文のJSONファイルをインポート" "$win_folder"
dialog "open: Escape cancels with the empty text" "" "key Escape" -- open "開く 2" "$win_folder"

echo "$failures failed"
exit $((failures > 0))
