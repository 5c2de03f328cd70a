#!/usr/bin/env bash
# The resources a user sees of orvask.exe: the icon at every size Windows picks from (16 to 256)
# and the version information (product, version, description, copyright), read from the program
# with icoutils' wrestool and icotool.
# Usage: exe_resources.sh EXE VERSION
set -uo pipefail
exe=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "exe_resources: $exe: $*" >&2
  failures=$((failures + 1))
}

wrestool -x -t14 -n1 "$exe" >"$work/icon.ico" 2>/dev/null
if [[ ! -s $work/icon.ico ]]; then
  fail "no icon group 1 (the one the window, the tray and Explorer load)"
else
  sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
  for size in 16 20 24 32 40 48 64 256; do
    [[ " $sizes" == *" ${size}x${size} "* ]] || fail "the icon lacks ${size}x${size} (it has: $sizes)"
  done
fi

wrestool -x --raw -t16 -n1 "$exe" >"$work/version.bin" 2>/dev/null
if [[ ! -s $work/version.bin ]]; then
  fail "no version information"
else
  # The strings are UTF-16, each key and value ended by a NUL.
  text=$(iconv -f UTF-16LE -t UTF-8 "$work/version.bin" 2>/dev/null | tr '\0' '\n')
  for pair in "ProductName|Orvask" "ProductVersion|$version" "FileVersion|$version" \
    "FileDescription|Orvask" "LegalCopyright|Copyright (c) 2026 The Orvask developers (MIT License)" \
    "OriginalFilename|orvask.exe"; do
    key=${pair%%|*} value=${pair#*|}
    # Each key follows its entry's binary lengths: the value is the next text after it.
    got=$(awk -v key="$key" 'found && $0 != "" { print; exit }
      length($0) >= length(key) && substr($0, length($0) - length(key) + 1) == key { found = 1 }' <<<"$text")
    [[ $got == "$value" ]] || fail "$key is [$got], want [$value]"
  done
fi

((failures == 0)) || exit 1
echo "exe_resources: $exe carries the icon (16 to 256) and the version information"
