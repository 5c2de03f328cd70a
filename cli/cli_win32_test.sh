#!/usr/bin/env bash
# cli_win32_test.sh RUNNER CLI: orvask-cli for Windows under the emulator: a Japanese argument
# reaches the program whole, Japanese texts reach standard output and standard error as UTF-8,
# and --print's document keeps its line feeds (no "\r\n").
set -u
run=$1 cli=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The emulator reads the command line in the locale's encoding.
export LC_ALL=C.UTF-8
failures=0
winpath() { printf 'Z:%s' "${1//\//\\}"; }

folder=$tmp/定型文
mkdir -p "$folder"
printf '%s' '[{"id":"a","title":"ご挨拶","body":"お疲れさまです。\n明日も","order":1}]' >"$folder/挨拶.json"
file=$(winpath "$folder/挨拶.json")

"$run" "$cli" check "$file" >"$tmp/out" 2>"$tmp/err"
code=$?
printf '1件の定型文を読み込めます\n' >"$tmp/want"
if [[ $code == 0 ]] && cmp -s "$tmp/out" "$tmp/want"; then
  echo "ok   a Japanese path as the argument, a Japanese line out"
else
  echo "FAIL check $file: exit $code"; od -c "$tmp/out" | head; cat "$tmp/err"; failures=$((failures + 1))
fi

missing=$(winpath "$folder/無い.json")
"$run" "$cli" check "$missing" >"$tmp/out" 2>"$tmp/err"
code=$?
if [[ $code == 2 && ! -s $tmp/out ]] && grep -qF "ファイルを読み込めません: " "$tmp/err" &&
  grep -qF "$missing" "$tmp/err" && ! grep -q $'\r' "$tmp/err"; then
  echo "ok   a Japanese error naming the Japanese path"
else
  echo "FAIL check $missing: exit $code"; cat "$tmp/err"; failures=$((failures + 1))
fi

"$run" "$cli" check --print "$file" >"$tmp/out" 2>"$tmp/err"
code=$?
printf '%s\n' '{' '  "version": 1,' '  "snippets": [' '    {' '      "id": "a",' \
  '      "title": "ご挨拶",' '      "body": "お疲れさまです。\n明日も",' '      "favorite": false,' \
  '      "useCount": 0,' '      "order": 1,' '      "createdAt": "",' '      "updatedAt": ""' '    }' \
  '  ]' '}' >"$tmp/want"
if [[ $code == 0 ]] && cmp -s "$tmp/out" "$tmp/want"; then
  echo "ok   --print writes the document with line feeds only"
else
  echo "FAIL check --print: exit $code"; od -c "$tmp/out" | head -20; cat "$tmp/err"
  failures=$((failures + 1))
fi

exit $((failures > 0))
