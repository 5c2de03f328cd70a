#!/usr/bin/env bash
# The real orvask.exe under wine and Xvfb, beside a stand-in runtime that plays a short page
# session and then closes the window with one call still running: the window's title, size,
# place and colour, the page's answers and headers, the navigation rule, the calls' replies, a
# change to the data file made elsewhere told to the page, the global key registered and pressed,
# a key another program holds refused, a copy that hides the window, the quick pick on the key
# (a tool window in front, in the work area's corner near the pointer, in the same web view
# environment; a copy, Escape and a click elsewhere close it, the first two giving the focus back
# to the editor it was called from; a pasted copy of two lines lands in that editor and the old
# clipboard text comes back, unless the user copied another text meanwhile), then the key set to open the main window, a stranger's message left unanswered,
# the control called on the window's thread only, the web view's storage carried over from the
# roaming folder, and exit status 0 once the call in flight has ended.
# Usage: window_session.sh WINE_RUN ORVASK_EXE (the stand-in WebView2Loader.dll beside it)
set -uo pipefail
run=$1 exe=$2
source "$(dirname "$0")/wine_env.sh"

# The storage an earlier version kept in the roaming folder, to be carried over to the local one.
"$run" cmd /c exit 0 >/dev/null 2>&1  # the prefix and its user folders exist once a program ran
users=$(compgen -G "$ORVASK_WINEPREFIX/drive_c/users/*/AppData" | grep -v /Public/ | head -n1)
rm -rf "$users/Local/Orvask/WebView2" "$users/Roaming/orvask.exe"
mkdir -p "$users/Roaming/orvask.exe/EBWebView"
echo kept >"$users/Roaming/orvask.exe/EBWebView/Local State"

# wine sees the Linux root as drive Z:.
export ORVASK_FAKE_WEBVIEW_LOG="Z:${work//\//\\}\\log"
timeout 90 "$run" "$exe" >"$work/out" 2>"$work/err"
status=$?

log=$(tr -d '\r' <"$work/log")
want=(
  'filter https://orvask.invalid/*'
  'navigate https://orvask.invalid/ allowed'
  'navigate https://example.com/ cancelled'
  'GET https://orvask.invalid/ 200 text/html; charset=utf-8 nosniff policy body'
  'GET https://orvask.invalid/assets/app.js 200 text/javascript; charset=utf-8 nosniff policy body'
  'GET https://orvask.invalid/nothing-here 404 text/plain; charset=utf-8 nosniff policy body'
  'reply {"id":2,"error":"unknown operation: DropEverything"}'
  'changed the data file'
  'event {"event":"data-changed"}'
  'after the copy hidden'
  'controller 2'
  'navigate https://orvask.invalid/#quick allowed'
  'quick page loading, its window hidden'
  'the editor is in front'
  'quick shown: tool window, topmost, no title bar, 480x360, inside the work area, in its bottom right corner, the pick in front, its view focused and told of the move, the main window hidden'
  'quick after the copy hidden, the editor in front'
  'quick after Escape hidden, the editor in front'
  'quick after the pasted copy hidden, the editor in front, CR LF on the clipboard'
  'pasted into the editor'
  'the clipboard given back'
  'quick after the second pasted copy hidden, the editor in front'
  'the text copied meanwhile kept'
  'quick after a click elsewhere hidden, the editor in front'
  'chose 検索して貼り付け from the tray'"'"'s menu'
  'quick from the tray'"'"'s menu after Escape hidden, the editor in front'
  'event {"event":"summon"}'
  'summoned visible'
  'reply {"id":6,"result":{"session":"windows","globalKey":false,"keyError":"呼び出しキー「Ctrl+Alt+F12」は他のウィンドウかアプリが使っているため登録できませんでした","tray":TRAY,"paste":true}}'
  'window Orvask 960x720 centred background f4f6f9'
  'closed'
)
# A call posted by a frame of another site is never answered, and the control was only ever
# called on the window's thread.
grep -q '"id":9' <<<"$log" && fail "a message from another site was answered"
# One environment, so one set of browser processes, for the main view and the quick pick's; the
# main window's news never goes to the quick pick's page.
[[ $(grep -c '^environment created$' <<<"$log") == 1 ]] || fail "not exactly one web view environment"
grep -q '^quick event' <<<"$log" && fail "the quick pick's page was told: $(grep '^quick event' <<<"$log")"
grep -q '^quick reply' <<<"$log" && fail "a copy from the quick pick failed: $(grep '^quick reply' <<<"$log")"
grep -q '^wrong thread' <<<"$log" && fail "the control was called from another thread: $(grep '^wrong thread' <<<"$log")"
# Whether wine shows a notification area depends on its desktop; the key and paste do not.
tray=$(grep -oE '^reply \{"id":5,.*"tray":(true|false)' <<<"$log" | grep -oE '(true|false)$')
[[ -n $tray ]] || fail "SetShellPreferences did not answer: $(grep '"id":5' <<<"$log")"
want=("${want[@]/TRAY/$tray}")
grep -qxF 'reply {"id":5,"result":{"session":"windows","globalKey":true,"keyError":"","tray":'"$tray"',"paste":true}}' <<<"$log" ||
  fail "the global key <Ctrl><Alt>space was not registered"
grep -qxE '^reply \{"id":7,"result":\{.*"id":"sample-greeting".*\}\}$' <<<"$log" ||
  fail "CopySnippet did not answer"
for line in "${want[@]}"; do
  grep -qxF -- "$line" <<<"$log" || fail "missing: $line (exit status $status)"
done
[[ $status == 0 ]] || fail "exit status $status, not 0"
grep -qxE '^user data .*\\AppData\\Local\\Orvask\\WebView2$' <<<"$log" ||
  fail "the web view's storage is not the fixed folder under the local app-data folder"
[[ $(cat "$users/Local/Orvask/WebView2/EBWebView/Local State" 2>/dev/null) == kept &&
  ! -e $users/Roaming/orvask.exe ]] || fail "the earlier storage in the roaming folder was not carried over"
grep -qxE '^reply \{"id":1,"result":".*\\\\orvask\\\\snippets\.json"\}$' <<<"$log" ||
  fail "GetDataFilePath did not answer with the data file's path"
grep -qxE '^reply \{"id":3,"result":\[\{"id":"sample-greeting",.*\]\}$' <<<"$log" ||
  fail "ListSnippets did not answer with the sample snippets"
# The call made as the window closed ran to its end, but nobody was left to answer.
grep -q '"id":4' <<<"$log" && fail "a reply went to a page that was gone"
[[ -s $work/err ]] && fail "orvask.exe wrote to standard error"

# A runtime that makes no second control: the quick pick is missing, said once in the error log,
# and the key brings the main window up instead.
rm -f "$work/log"
ORVASK_FAKE_WEBVIEW_FAIL=second-control timeout 90 "$run" "$exe" >"$work/out" 2>"$work/err"
status=$?
log=$(tr -d '\r' <"$work/log")
grep -qxF 'summoned visible' <<<"$log" || fail "without the quick pick the key did not bring the main window up"
grep -q '^quick shown' <<<"$log" && fail "a quick pick without its control was shown"
[[ $(tr -d '\r' <"$work/err") == 'ERR | the quick pick is not available: cannot create the web view: '* ]] ||
  fail "the missing quick pick was not logged as it should be"
[[ $status == 0 ]] || fail "without the quick pick: exit status $status, not 0"
echo "window_session: the window, the page's files and calls, the quick pick, and the close all went as they should"
