#!/usr/bin/env bash
# A start that fails shows why, in Japanese, and writes it to the log under the local app-data
# folder: orvask.exe copied without WebView2Loader.dll, and a runtime whose environment cannot be
# created (the stand-in told to refuse). Each box is captured into SHOT_DIR to be looked at, then
# dismissed; the run ends with status 1.
# Usage: startup_errors.sh WINE_RUN ORVASK_EXE FAKE_RUNTIME_EXE SHOT_DIR
set -uo pipefail
run=$1 exe=$2 fake_exe=$3 shots=$4
source "$(dirname "$0")/wine_env.sh"
mkdir -p "$shots"

# The prefix exists once any program ran in it; the Japanese fonts go into its font folder so
# that the boxes' text is drawn, not shown as empty squares.
"$run" cmd /c exit 0 >/dev/null 2>&1
fonts=$ORVASK_WINEPREFIX/drive_c/windows/Fonts
mkdir -p "$fonts"
for font in /usr/share/fonts/truetype/bizud-gothic/*.ttf /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc; do
  [[ -f $font ]] && cp -u "$font" "$fonts/"
done

# wine draws its boxes in Tahoma, which has no Japanese; it links Tahoma to MS UI Gothic for
# what it lacks, and MS UI Gothic is here the Japanese font put into the prefix.
"$run" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" /t REG_SZ \
  /d "BIZ UDGothic" /f >/dev/null 2>&1

log_of() { compgen -G "$ORVASK_WINEPREFIX/drive_c/users/*/AppData/Local/Orvask/orvask.log" | head -n1; }

# check NAME PROGRAM WANT...: runs PROGRAM, waits for its entry in the log and its box, captures
# and dismisses the box, and checks the status and that the log names every WANT.
check() {
  local name=$1 program=$2
  shift 2
  local old
  old=$(log_of)
  [[ -n $old ]] && rm -f "$old"
  "$run" "$program" >"$work/out" 2>"$work/err" &
  app_pid=$!
  local log= box=
  for _ in $(seq 240); do
    log=$(log_of)
    [[ -n $log && -s $log ]] && break
    kill -0 "$app_pid" 2>/dev/null || fail "$name: orvask.exe ended before writing its log"
    sleep 0.5
  done
  [[ -n $log && -s $log ]] || fail "$name: nothing was written to the log"
  # The log is written before the box shows, after the main window (also "Orvask") is gone.
  for _ in $(seq 120); do
    box=$(xdotool search --onlyvisible --name '^Orvask$' 2>/dev/null | head -n1)
    [[ -n $box ]] && break
    kill -0 "$app_pid" 2>/dev/null || fail "$name: orvask.exe ended without a message box"
    sleep 0.5
  done
  [[ -n $box ]] || fail "$name: no message box appeared"
  sleep 1  # only so that the capture shows the box drawn
  import -window "$box" "$shots/$name.png" 2>/dev/null ||
    xwd -silent -id "$box" | convert xwd:- "$shots/$name.png" 2>/dev/null ||
    echo "startup_errors: $name: could not capture the box" >&2
  local status=
  for _ in $(seq 40); do
    xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key --clearmodifiers Return
    for _ in $(seq 4); do
      kill -0 "$app_pid" 2>/dev/null || break 2
      sleep 0.25
    done
  done
  kill -0 "$app_pid" 2>/dev/null && fail "$name: orvask.exe did not end after its box was closed"
  wait "$app_pid"
  status=$?
  app_pid=
  [[ $status == 1 ]] || fail "$name: exit status $status, not 1"
  local text
  text=$(tr -d '\r' <"$log")
  for want in "$@"; do
    grep -qF -- "$want" <<<"$text" || fail "$name: the log lacks '$want':"$'\n'"$text"
  done
  echo "startup_errors: $name: box shown ($shots/$name.png), logged, status 1"
}

# A zip's orvask.exe copied out alone.
mkdir -p "$work/alone"
cp "$exe" "$work/alone/orvask.exe"
check no-loader "$work/alone/orvask.exe" \
  "起動できませんでした: cannot load" "WebView2Loader.dll が見つかりません" "alone)"

ORVASK_FAKE_WEBVIEW_FAIL=environment check no-environment "$fake_exe" \
  "起動できませんでした: cannot create the web view's environment" \
  "WebView2 ランタイムを起動できなかった"
