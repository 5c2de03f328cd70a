#!/usr/bin/env bash
# Two machines share one synced folder: each runs its own service on its own copy of the folder
# (ORVASK_DATA_FILE names it), both change the collection while apart, and a small script plays
# the sync engine, which leaves the second machine's file as a conflict copy on the first. The
# merge must bring every change of either side into one file.
set -u
server="$1"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
check() {  # check NAME CONDITION...
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failures=$((failures + 1)); fi
}

# start MACHINE FD: runs a service on MACHINE's folder; its URL goes to url_MACHINE. The
# service's standard output is a pipe held open on FD, so its first line is read as it comes.
start() {
  local m=$1 fd=$2
  mkdir -p "$tmp/$m/sync" "$tmp/$m/config"
  mkfifo "$tmp/$m/out"
  ORVASK_DATA_FILE="$tmp/$m/sync/snippets.json" XDG_CONFIG_HOME="$tmp/$m/config" \
    "$server" --port 0 >"$tmp/$m/out" 2>"$tmp/$m/err" &
  pids+=($!)
  eval "exec $fd<\"\$tmp/\$m/out\""
  local url=""
  read -r -t 30 url <&"$fd"
  [[ -n "$url" ]] || { echo "FAIL $m: no URL"; cat "$tmp/$m/err"; exit 1; }
  printf -v "url_$m" '%s' "${url%/}"
}
# call MACHINE OP ARGS: the reply's result, or the reply itself when it is an error.
call() {
  local base="url_$1"
  curl -sS -X POST "${!base}/bridge/$2" -H 'Content-Type: application/json' --data-binary "$3" |
    jq -c 'if has("error") then . else .result end'
}
titles() { jq -r '[.[].title] | join(" | ")'; }

start home 3
call home ListSnippets '[]' >/dev/null
check "the service keeps its data file where ORVASK_DATA_FILE says" \
  test -s "$tmp/home/sync/snippets.json" -a ! -e "$tmp/home/config/orvask/snippets.json"

# The engine: the office machine gets the folder as home left it, backups and all.
mkdir -p "$tmp/office/sync"
cp -r "$tmp/home/sync/." "$tmp/office/sync/"
start office 4
call office ListSnippets '[]' >/dev/null

# Apart: each machine changes, deletes and adds its own records, one reorders, and both use one.
call home CreateSnippet '[{"title":"家で追加","body":"home"}]' >/dev/null
call home UpdateSnippet '["sample-greeting",{"title":"挨拶（家）","body":"おつかれさまです","favorite":true}]' >/dev/null
call home DeleteSnippet '["sample-away"]' >/dev/null
call home CopySnippet '["sample-ack"]' >/dev/null
call office CreateSnippet '[{"title":"会社で追加","body":"office"}]' >/dev/null
call office UpdateSnippet '["sample-thanks",{"title":"お礼（会社）","body":"ありがとうございます"}]' >/dev/null
call office DeleteSnippet '["sample-review"]' >/dev/null
call office ReorderSnippets '[["sample-thanks"]]' >/dev/null
call office CopySnippet '["sample-ack"]' >/dev/null
call office CopySnippet '["sample-ack"]' >/dev/null

# The engine comes back: home's file got there first, so office's is kept beside it as a copy.
# It writes beside the file and renames, as engines do.
cp "$tmp/office/sync/snippets.json" "$tmp/home/sync/.snippets (1).json.part"
mv "$tmp/home/sync/.snippets (1).json.part" "$tmp/home/sync/snippets (1).json"

offered=$(call home ListConflicts '[]')
check "the copy is offered with what the merge will do" \
  test "$offered" = '[{"name":"snippets (1).json","engine":"Google Drive","added":1,"updated":2,"deleted":1,"conflicts":0,"total":5}]'
merged=$(call home MergeConflict '["snippets (1).json"]')
list=$(call home ListSnippets '[]')
# Office's order, as only office reordered; home's new record after the one before it at home.
want='お礼（会社） | 家で追加 | 挨拶（家） | 承知・確認します | 会社で追加'
check "every change of either machine is in the merged file" test "$(titles <<<"$list")" = "$want"
check "the favourite and the use counts of both" \
  test "$(jq -c '[.[] | select(.id == "sample-greeting") | .favorite], [.[] | select(.id == "sample-ack") | .useCount]' <<<"$list" | tr -d '\n')" = '[true][3]'
check "what is on disk is what is listed" \
  test "$(jq -r '[.snippets[].title] | join(" | ")' "$tmp/home/sync/snippets.json")" = "$want"
check "the copy went into the backups folder" \
  test ! -e "$tmp/home/sync/snippets (1).json" -a -s "$tmp/home/sync/backups/snippets (1).json"
undone=$(call home UndoImport "[$(jq -c .backup <<<"$merged")]")
check "the merge is undone" \
  test "$(titles <<<"$undone")" = '挨拶（家） | 承知・確認します | お礼・助かります | レビュー依頼 | 家で追加'
[[ $failures == 0 ]] || { echo "merged: $merged"; echo "list: $list"; }
exit $((failures > 0))
