# The installer and the uninstaller with Orvask running, under wine and an Xvfb of this test's
# own: an upgrade ends the running app (hidden to the tray, as it often is) before it replaces
# the files; the uninstaller does the same before it removes them; and an app that cannot be
# asked to end (still in its start, no window yet) makes the silent installer give up without
# touching a file.
source "$(dirname "$0")/lib.sh"
set +e  # each step says what failed; the test goes on to clean up
run=${ORVASK_RUN:?names the wine-run of the tree}
fake_loader=${ORVASK_FAKE_LOADER:?names the stand-in WebView2Loader.dll}
export ORVASK_WINEPREFIX=$(dirname "$run")/wineprefix-x11
server=$(command -v wineserver64 || command -v wineserver)
WINEPREFIX=$ORVASK_WINEPREFIX "$server" -k >/dev/null 2>&1
work=$(mktemp -d)
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvask'
xvfb_pid= app_pid=
source "$ORVASK_SOURCE_DIR/shell/win32/tests/display.sh"
start_display "$work" || { echo "FAIL: no display" >&2; exit 1; }

win_var() { "$run" cmd /c "echo %$1%" | tr -d '\r'; }
unix_path() { "$run" winepath -u "$1" | tr -d '\r'; }
install_win=$(win_var LOCALAPPDATA)'\Programs\Orvask'
install_dir=$(unix_path "$install_win")
[[ $install_win == ?:\\* && -n $install_dir ]] || { echo "FAIL: no user folders in the prefix" >&2; exit 1; }
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  WINEPREFIX=$ORVASK_WINEPREFIX "$server" -k >/dev/null 2>&1
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$install_dir" "$work"
}
trap cleanup EXIT
rm -rf "$install_dir"

# start_app: the installed orvask.exe beside the stand-in runtime, its window made and hidden.
start_app() {
  cp "$fake_loader" "$install_dir/WebView2Loader.dll"
  rm -f "$work/log"
  ORVASK_FAKE_WEBVIEW_SESSION=idle ORVASK_FAKE_WEBVIEW_LOG="Z:${work//\//\\}\\log" \
    "$run" "$install_win\\orvask.exe" >/dev/null 2>"$work/err" &
  app_pid=$!
  for _ in $(seq 240); do
    grep -qx idle <(tr -d '\r' <"$work/log" 2>/dev/null) && return 0
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.5
  done
  fail "the installed app did not come up: $(cat "$work/err")"
  return 1
}
# app_ended: whether the app's process ended, with status 0, within a minute.
app_ended() {
  for _ in $(seq 120); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"
      local status=$?
      app_pid=
      [[ $status == 0 ]] || fail "the app ended with status $status"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

"$run" "$setup_file" /S || fail "the first silent install exited with $?"
unzip -q "$zip_file" -d "$work/zip"

# An upgrade over a running app that closes to the tray: it ends, then every file is replaced.
if start_app; then
  "$run" "$setup_file" /S || fail "the upgrade over a running app exited with $?"
  app_ended || fail "the running app was not ended by the upgrade"
  cmp -s "$work/zip/Orvask/WebView2Loader.dll" "$install_dir/WebView2Loader.dll" ||
    fail "the upgrade did not replace the files of the running app"
fi

# An uninstall with the app running: it ends, and the folder goes.
if start_app; then
  "$run" "$install_win\\uninstall.exe" /S || fail "the silent uninstall exited with $?"
  app_ended || fail "the running app was not ended by the uninstaller"
  for _ in $(seq 120); do
    [[ -e $install_dir ]] || break
    sleep 0.5
  done
  [[ ! -e $install_dir ]] || fail "the install folder is still there: $(ls -A "$install_dir")"
fi

# A copy that cannot be asked (the real runtime is missing, so it waits in its first box with no
# window): the silent installer may not close it and gives up before it touches anything.
"$run" "$setup_file" /S || fail "the install before the stuck app exited with $?"
"$run" "$install_win\\orvask.exe" >/dev/null 2>&1 &
app_pid=$!
for _ in $(seq 240); do
  xdotool search --onlyvisible --name '^Orvask$' >/dev/null 2>&1 && break
  sleep 0.5
done
printf 'MZ not replaced' >"$install_dir/README.txt"
if "$run" "$setup_file" /S; then
  fail "the silent install went on over an app it could not end"
fi
check_eq "the file left alone" "MZ not replaced" "$(cat "$install_dir/README.txt")"
kill -0 "$app_pid" 2>/dev/null || fail "the stuck app was ended instead of left alone"
"$run" reg delete "$key" /f >/dev/null 2>&1 || true

finish
