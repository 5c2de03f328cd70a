#!/usr/bin/env bash
# The real orvask.exe under wine and Xvfb, beside the stand-in runtime playing a move: the data
# file moved to a folder of the user's choice, then a conflict copy left beside the new file and
# that file changed by another writer, each of which the window must tell the page. The default
# data folder of the tree's prefix is set aside for the run and put back after it, so the other
# window tests find theirs as it was.
# Usage: move_session.sh WINE_RUN ORVASK_EXE (the stand-in WebView2Loader.dll beside it)
set -uo pipefail
run=$1 exe=$2
data=
# The prefix's own data folder comes back as it was.
on_cleanup() {
  if [[ -n $data ]]; then
    rm -rf "$data"
    [[ -e $work/kept ]] && mv "$work/kept" "$data"
  fi
}
source "$(dirname "$0")/wine_env.sh"

"$run" cmd /c exit 0 >/dev/null 2>&1  # the prefix and its user folders exist once a program ran
users=$(compgen -G "$ORVASK_WINEPREFIX/drive_c/users/*/AppData" | grep -v /Public/ | head -n1)
[[ -n $users ]] || fail "the prefix has no user folder"
data=$users/Roaming/orvask
[[ -e $data ]] && mv "$data" "$work/kept"
mkdir -p "$work/Sync"

# wine sees the Linux root as drive Z:.
export ORVASK_FAKE_WEBVIEW_LOG="Z:${work//\//\\}\\log"
export ORVASK_FAKE_WEBVIEW_SESSION=move
export ORVASK_FAKE_WEBVIEW_MOVE_TO="Z:${work//\//\\}\\Sync"
timeout 90 "$run" "$exe" >"$work/out" 2>"$work/err"
status=$?

log=$(tr -d '\r' <"$work/log")
grep -qxE '^reply \{"id":21,"result":\{"path":".*\\\\Sync\\\\snippets\.json".*\}$' <<<"$log" ||
  fail "MoveDataFolder did not move the data file to the chosen folder"
grep -qxE '^reply \{"id":22,"result":".*\\\\Sync\\\\snippets\.json"\}$' <<<"$log" ||
  fail "GetDataFilePath does not name the moved file"
[[ -s $work/Sync/snippets.json ]] || fail "no data file in the chosen folder"
# The conflict copy beside the new file is told while the file itself stays as it was, then the
# change to the file; each only after it was made.
[[ -s $work/Sync/snippets\ \(1\).json ]] || fail "no conflict copy beside the moved file"
told=$(sed -n '/^wrote a conflict copy$/,/^changed the moved data file$/p' <<<"$log" |
  grep -cxF 'event {"event":"data-changed"}')
((told > 0)) || fail "the conflict copy beside the moved data file was not told to the page (exit status $status)"
told=$(sed -n '/^changed the moved data file$/,$p' <<<"$log" | grep -cxF 'event {"event":"data-changed"}')
((told > 0)) || fail "the change to the moved data file was not told to the page (exit status $status)"
[[ $status == 0 ]] || fail "exit status $status, not 0"
echo "move_session: the window followed the data file to the chosen folder"
