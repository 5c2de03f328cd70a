#!/usr/bin/env bash
# Checks orvask-cli's commands, outputs and exit codes against small fixture files.
set -u
cli="$1"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
expect() {  # expect NAME WANT_CODE WANT_STDOUT WANT_STDERR_PART -- CMD...
  local name=$1 code=$2 out=$3 errpart=$4
  shift 5
  local got_out got_code
  got_out=$("$@" 2>"$tmp/err")
  got_code=$?
  if [[ $got_code != "$code" || "$got_out" != "$out" ]] || { [[ -n "$errpart" ]] && ! grep -qF -- "$errpart" "$tmp/err"; }; then
    echo "FAIL $name: exit $got_code (want $code)"
    echo "  stdout: $got_out"
    echo "  stderr: $(cat "$tmp/err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

printf '%s' '{"snippets":[{"id":"b","title":"<B>","order":7},{"ID":"a","useCount":-1}]}' >"$tmp/two.json"
printf '%s' '[{"order":1.5}]' >"$tmp/bad.json"
printf '\xEF\xBB\xBF[]' >"$tmp/bom.json"
: >"$tmp/empty.json"

expect "check counts" 0 "2件の定型文を読み込めます" "" -- "$cli" check "$tmp/two.json"
expect "check empty file" 0 "0件の定型文を読み込めます" "" -- "$cli" check "$tmp/empty.json"
expect "check bad type" 1 "" "JSON形式が正しくありません: wrong type at byte 10 for [0].order" -- "$cli" check "$tmp/bad.json"
expect "check bom" 1 "" "JSON形式が正しくありません: invalid JSON at byte 0" -- "$cli" check "$tmp/bom.json"
expect "check missing file" 2 "" "No such file" -- "$cli" check "$tmp/nothing.json"
# Anything but a regular file is refused at once (a FIFO would wait for a writer, a device feed
# bytes for ever), and so is a file too large for memory: exit 2, never a hang or an abort.
mkfifo "$tmp/pipe.json"
expect "check a fifo" 2 "" "read $tmp/pipe.json: not a regular file (FIFO)" -- "$cli" check "$tmp/pipe.json"
expect "check a device" 2 "" "read /dev/zero: not a regular file (device)" -- "$cli" check /dev/zero
expect "check a folder" 2 "" "Is a directory" -- "$cli" check "$tmp"
if ldd "$cli" 2>/dev/null | grep -q 'lib[at]san'; then
  echo "skip check a file larger than memory (the sanitizers need more address space)"
else
  truncate -s 8G "$tmp/huge.json"
  expect "check a file larger than memory" 2 "" "Cannot allocate memory" -- \
    bash -c 'ulimit -v 1048576 && exec "$0" check "$1"' "$cli" "$tmp/huge.json"
  rm -f "$tmp/huge.json"
fi
expect "check no file" 2 "" "usage" -- "$cli" check
expect "unknown command" 2 "" "usage" -- "$cli" frobnicate

# --print: unrepaired records in file order, as a version-1 document, nothing else.
want=$(printf '%s\n' '{' '  "version": 1,' '  "snippets": [' '    {' '      "id": "b",' \
  '      "title": "\u003cB\u003e",' '      "body": "",' '      "favorite": false,' '      "useCount": 0,' \
  '      "order": 7,' '      "createdAt": "",' '      "updatedAt": ""' '    },' '    {' '      "id": "a",' \
  '      "title": "",' '      "body": "",' '      "favorite": false,' '      "useCount": -1,' '      "order": 0,' \
  '      "createdAt": "",' '      "updatedAt": ""' '    }' '  ]' '}')
"$cli" check --print "$tmp/two.json" >"$tmp/printed"
if [[ "$(cat "$tmp/printed")" == "$want" && "$(tail -c1 "$tmp/printed" | od -An -c | tr -d ' ')" == '\n' ]]; then
  echo "ok   check --print"
else
  echo "FAIL check --print"; cat "$tmp/printed"; failures=$((failures + 1))
fi

expect "path from XDG_CONFIG_HOME" 0 "/x/cfg/orvask/snippets.json" "" -- env XDG_CONFIG_HOME=/x/cfg HOME=/h "$cli" path
expect "path from HOME" 0 "/h/.config/orvask/snippets.json" "" -- env -u XDG_CONFIG_HOME HOME=/h "$cli" path
expect "path without either" 1 "" "設定ディレクトリの取得に失敗しました: " -- env -u XDG_CONFIG_HOME -u HOME "$cli" path

# export: the data file's collection, repaired and sorted, as a stamped document; the data file
# itself is only read.
umask 022
cfg="$tmp/cfg"
mkdir -p "$cfg/orvask"
data="$cfg/orvask/snippets.json"
printf '%s' '[{"id":"z","title":"Z","body":"z","order":3,"createdAt":"c","updatedAt":"u"},{"id":"y","title":"Y","body":"y","order":1,"createdAt":"c","updatedAt":"u"}]' >"$data"
cp "$data" "$tmp/data.before"
expect "export counts" 0 "2件の定型文をエクスポートしました" "" -- env XDG_CONFIG_HOME="$cfg" "$cli" export "$tmp/out.json"
expect "export reads back" 0 "2件の定型文を読み込めます" "" -- "$cli" check "$tmp/out.json"
if cmp -s "$data" "$tmp/data.before" && grep -q '^  "exportedAt": "[0-9T:Z-]\{20\}",$' "$tmp/out.json" &&
  [[ "$(grep -o '"id": "[a-z]"' "$tmp/out.json" | tr '\n' ' ')" == '"id": "y" "id": "z" ' ]] &&
  [[ "$(stat -c %a "$tmp/out.json")" == 644 && "$(ls "$cfg/orvask")" == snippets.json ]]; then
  echo "ok   export document, data file untouched"
else
  echo "FAIL export document"; cat "$tmp/out.json"; failures=$((failures + 1))
fi
ln -s "$data" "$tmp/link.json"
ln "$data" "$tmp/hard.json"
for onto in "$cfg/orvask/../orvask/snippets.json" "$tmp/link.json" "$tmp/hard.json"; do
  expect "export onto the data file as $onto" 2 "" "エクスポート先がデータファイルと同じです: $onto" -- env XDG_CONFIG_HOME="$cfg" "$cli" export "$onto"
done
cmp -s "$data" "$tmp/data.before" && [[ -L "$tmp/link.json" ]] || { echo "FAIL export onto the data file changed it"; failures=$((failures + 1)); }
rm -f "$tmp/link.json" "$tmp/hard.json"
expect "export to a fifo" 2 "" "エクスポート先が通常のファイルではありません: $tmp/pipe.json" -- env XDG_CONFIG_HOME="$cfg" "$cli" export "$tmp/pipe.json"
expect "export to a device" 2 "" "エクスポート先が通常のファイルではありません: /dev/null" -- env XDG_CONFIG_HOME="$cfg" "$cli" export /dev/null
# An earlier file is replaced whole by a rename: 0644 whatever it had, no temporary file left.
chmod 600 "$tmp/out.json"
expect "export over an earlier one" 0 "2件の定型文をエクスポートしました" "" -- env XDG_CONFIG_HOME="$cfg" "$cli" export "$tmp/out.json"
if [[ "$(stat -c %a "$tmp/out.json")" == 644 && -z "$(find "$tmp" -maxdepth 1 -name '.out.json-*')" ]]; then
  echo "ok   export over an earlier one replaces it"
else
  echo "FAIL export over an earlier one"; ls -la "$tmp"; failures=$((failures + 1))
fi
mkdir -p "$tmp/fifocfg/orvask"
mkfifo "$tmp/fifocfg/orvask/snippets.json"
expect "export of a fifo data file" 2 "" "データファイルの読み込みに失敗しました: read $tmp/fifocfg/orvask/snippets.json: not a regular file (FIFO)" -- env XDG_CONFIG_HOME="$tmp/fifocfg" "$cli" export "$tmp/out4.json"
[[ ! -e "$tmp/out4.json" ]] || { echo "FAIL export of a fifo data file wrote a file"; failures=$((failures + 1)); }
expect "export into a missing folder" 2 "" "ファイルの書き出しに失敗しました: open " -- env XDG_CONFIG_HOME="$cfg" "$cli" export "$tmp/nowhere/out.json"
[[ ! -e "$tmp/nowhere" ]] || { echo "FAIL export created a folder"; failures=$((failures + 1)); }
expect "export without a data file" 2 "" "データファイルの読み込みに失敗しました: open " -- env XDG_CONFIG_HOME="$tmp/none" "$cli" export "$tmp/out2.json"
[[ ! -e "$tmp/none" && ! -e "$tmp/out2.json" ]] || { echo "FAIL export without a data file created files"; failures=$((failures + 1)); }
mkdir -p "$tmp/badcfg/orvask"
printf '%s' '{"snippets": [' >"$tmp/badcfg/orvask/snippets.json"
expect "export of an unparsable data file" 1 "" "JSONの解析に失敗しました: invalid JSON" -- env XDG_CONFIG_HOME="$tmp/badcfg" "$cli" export "$tmp/out3.json"
expect "export without a file" 2 "" "usage" -- "$cli" export
expect "export with two files" 2 "" "usage" -- "$cli" export "$tmp/a.json" "$tmp/b.json"

# backups and restore: the current collection is backed up before a restore (kept aside when it
# does not read), the backup lists with its count and reads as a snippet document.
rcfg="$tmp/rcfg"
mkdir -p "$rcfg/orvask"
rdata="$rcfg/orvask/snippets.json"
printf '%s' '[{"id":"k","title":"K","body":"k"}]' >"$rdata"
expect "backups when there are none" 0 "バックアップはありません ($rcfg/orvask/backups)" "" -- env XDG_CONFIG_HOME="$rcfg" "$cli" backups
expect "restore a bad file" 1 "" "JSON形式が正しくありません: " -- env XDG_CONFIG_HOME="$rcfg" "$cli" restore "$tmp/bad.json"
expect "restore an export" 0 "2件の定型文を復元しました" "" -- env XDG_CONFIG_HOME="$rcfg" "$cli" restore "$tmp/out.json"
listed=$(env XDG_CONFIG_HOME="$rcfg" "$cli" backups)
if [[ "$listed" =~ ^snippets-[0-9]{8}-[0-9]{6}-[0-9]{3}\.json$'\t'[0-9T:Z-]{20}$'\t'1件$ ]] &&
  [[ "$("$cli" check "$rcfg/orvask/backups/${listed%%$'\t'*}")" == "1件の定型文を読み込めます" ]] &&
  [[ "$("$cli" check "$rdata")" == "2件の定型文を読み込めます" ]]; then
  echo "ok   restore keeps the collection before it as a backup"
else
  echo "FAIL restore backup: $listed"; failures=$((failures + 1))
fi
printf '%s' '{"snippets": [' >"$rdata"
expect "restore over a broken data file" 0 "1件の定型文を復元しました" "" -- env XDG_CONFIG_HOME="$rcfg" "$cli" restore "$rcfg/orvask/backups/${listed%%$'\t'*}"
kept=("$rcfg"/orvask/snippets.json.broken-*)
if [[ ${#kept[@]} == 1 && "$(cat "${kept[0]}")" == '{"snippets": [' ]]; then
  echo "ok   restore keeps a broken data file beside it"
else
  echo "FAIL restore over a broken data file: ${kept[*]}"; failures=$((failures + 1))
fi
expect "restore without a file" 2 "" "usage" -- "$cli" restore
# A file without records would empty the collection: refused, the data file untouched, unless
# asked for.
before=$(cat "$rdata")
printf '%s' '{"version":1,"snippets":[]}' >"$tmp/none.json"
printf '  \n\t' >"$tmp/blank.json"
for f in empty.json blank.json none.json; do
  expect "restore $f" 1 "" "復元するファイルに定型文がありません（空の一覧にするには --allow-empty を付けてください）: $tmp/$f" -- env XDG_CONFIG_HOME="$rcfg" "$cli" restore "$tmp/$f"
done
if [[ "$(cat "$rdata")" == "$before" ]]; then
  echo "ok   a refused restore leaves the data file"
else
  echo "FAIL a refused restore changed the data file"; failures=$((failures + 1))
fi
expect "restore empty when asked" 0 "0件の定型文を復元しました" "" -- env XDG_CONFIG_HOME="$rcfg" "$cli" restore --allow-empty "$tmp/empty.json"
expect "restore with the flag twice" 2 "" "usage" -- "$cli" restore --allow-empty --allow-empty "$tmp/empty.json"

# Tags: check names them with their counts, --print writes them at the end of their record, and
# export --tag takes the snippets with that tag (compared as the application compares tags).
tcfg="$tmp/tcfg"
mkdir -p "$tcfg/orvask"
printf '%s' '[{"id":"a","title":"A","body":"a","order":0,"tags":["社内","Slack"],"reading":"えー"},{"id":"b","title":"B","body":"b","order":1,"tags":["slack"]},{"id":"c","title":"C","body":"c","order":2}]' >"$tcfg/orvask/snippets.json"
expect "check shows the tags" 0 "$(printf '%s\n' '3件の定型文を読み込めます' 'タグ: 社内 (1), Slack (2)')" "" -- "$cli" check "$tcfg/orvask/snippets.json"
if "$cli" check --print "$tcfg/orvask/snippets.json" | tr -d '\n ' | grep -qF '"updatedAt":"","tags":["社内","Slack"],"reading":"えー"}'; then
  echo "ok   check --print shows the tags"
else
  echo "FAIL check --print shows the tags"; failures=$((failures + 1))
fi
expect "export --tag" 0 "2件の定型文をエクスポートしました" "" -- env XDG_CONFIG_HOME="$tcfg" "$cli" export --tag SLACK "$tmp/tagged.json"
expect "export --tag reads back" 0 "$(printf '%s\n' '2件の定型文を読み込めます' 'タグ: 社内 (1), Slack (2)')" "" -- "$cli" check "$tmp/tagged.json"
expect "export --tag none has" 1 "" "タグ「なし」の定型文はありません" -- env XDG_CONFIG_HOME="$tcfg" "$cli" export --tag なし "$tmp/untagged.json"
[[ ! -e "$tmp/untagged.json" ]] || { echo "FAIL export --tag of no snippet wrote a file"; failures=$((failures + 1)); }
expect "export --tag without a name" 2 "" "usage" -- env XDG_CONFIG_HOME="$tcfg" "$cli" export "$tmp/x.json" --tag
expect "export --tag blank" 2 "" "usage" -- env XDG_CONFIG_HOME="$tcfg" "$cli" export --tag " " "$tmp/x.json"

# The data file's place: ORVASK_DATA_FILE over the location file over the default place.
lcfg="$tmp/lcfg"
mkdir -p "$lcfg/orvask"
expect "path with no location file" 0 "$lcfg/orvask/snippets.json" "" -- env -u ORVASK_DATA_FILE XDG_CONFIG_HOME="$lcfg" "$cli" path
printf '%s\n' "$tmp/sync/snippets.json" >"$lcfg/orvask/location"
expect "path from the location file" 0 "$tmp/sync/snippets.json" "" -- env -u ORVASK_DATA_FILE XDG_CONFIG_HOME="$lcfg" "$cli" path
expect "path from ORVASK_DATA_FILE" 0 "$tmp/portable.json" "" -- env ORVASK_DATA_FILE="$tmp/portable.json" XDG_CONFIG_HOME="$lcfg" "$cli" path
printf '%s\n' "relative/snippets.json" >"$lcfg/orvask/location"
expect "path from a bad location file" 1 "" "保存先の設定が正しくありません: relative/snippets.json" -- env -u ORVASK_DATA_FILE XDG_CONFIG_HOME="$lcfg" "$cli" path

# conflicts and merge: the copy a sync engine left beside the data file is found, merged with a
# backup first and moved into the backups folder; every change of either side is in the result.
sync="$tmp/sync"
mkdir -p "$sync"
mdata="$sync/snippets.json"
rec() {  # rec ID TITLE USES UPDATED
  printf '{"id":"%s","title":"%s","body":"%s","useCount":%s,"createdAt":"2027-01-01T00:00:00Z","updatedAt":"%s"}' "$1" "$2" "$2" "$3" "$4"
}
old=2027-01-01T00:00:00Z new=2027-01-02T00:00:00Z
printf '[%s,%s,%s]' "$(rec a Mine 1 $new)" "$(rec b Both 0 $old)" "$(rec c Gone 0 $old)" >"$mdata"
printf '[%s,%s,%s]' "$(rec a Mine 0 $old)" "$(rec b Both 2 $old)" "$(rec t Theirs 0 $new)" >"$sync/snippets (Home's conflicted copy 2027-01-02).json"
printf '[]' >"$sync/snippets (1).json.tmp"
use() { env ORVASK_DATA_FILE="$mdata" XDG_CONFIG_HOME="$tmp/nocfg" "$@"; }
expect "conflicts lists the copy" 0 "snippets (Home's conflicted copy 2027-01-02).json	Dropbox	$sync/snippets (Home's conflicted copy 2027-01-02).json" "" -- use "$cli" conflicts
expect "merge the data file itself" 2 "" "データファイル自身は統合できません: $mdata" -- use "$cli" merge "$mdata"
expect "merge a bad file" 1 "" "競合ファイルを読み込めません: " -- use "$cli" merge "$tmp/bad.json"
out=$(use "$cli" merge "$sync/snippets (Home's conflicted copy 2027-01-02).json" 2>"$tmp/err")
code=$?
# No backup is older than both sides, so the base is empty: c is ours alone and stays, t is theirs
# alone and comes in.
if [[ $code == 0 && "$out" == "統合しました: 追加 1件、更新 1件、削除 0件、競合 0件（合計 4件）"$'\n'"元に戻すバックアップ: snippets-"*".json"$'\n'"競合ファイルの移動先: $sync/backups/snippets (Home's conflicted copy 2027-01-02).json" ]] &&
  [[ ! -e "$sync/snippets (Home's conflicted copy 2027-01-02).json" && -e "$sync/snippets (1).json.tmp" ]] &&
  [[ "$(grep -o '"title": "[A-Za-z]*"' "$mdata" | tr '\n' ' ')" == '"title": "Mine" "title": "Both" "title": "Theirs" "title": "Gone" ' ]] &&
  grep -q '"useCount": 2' "$mdata" && [[ ! -e "$tmp/nocfg" ]]; then
  echo "ok   merge says what it did and keeps every change"
else
  echo "FAIL merge: exit $code: $out $(cat "$tmp/err")"; cat "$mdata"; failures=$((failures + 1))
fi
expect "conflicts when there are none" 0 "競合ファイルはありません" "" -- use "$cli" conflicts
expect "merge without a file" 2 "" "usage" -- "$cli" merge

exit $((failures > 0))
