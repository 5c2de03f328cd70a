# The portable zip: exactly the program, its loader when there is one, the licences and the
# Japanese README in the form Windows editors read; and what the packaging script refuses.
source "$(dirname "$0")/lib.sh"
source "$ORVASK_SOURCE_DIR/packaging/notices/check_notices.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

exe=${ORVASK_PACKAGE_EXE:-$ORVASK_PACKAGE_OUT/stand-in/orvask.exe}
notice=$(compgen -G "$ORVASK_BUILD_DIR/nuget/microsoft.web.webview2/*/LICENSE.txt" | sort -V | tail -n 1 || true)
if [[ -n ${ORVASK_PACKAGE_EXE:-} && -z $notice ]]; then
  fail "the window host is built but the WebView2 SDK's LICENSE.txt is not under $ORVASK_BUILD_DIR/nuget"
fi

# zip_entries ZIP: the entries' names, sorted.
zip_entries() { unzip -Z1 "$1" | LC_ALL=C sort; }

# check_readme FILE WITH_NOTICE: UTF-8 with a byte-order mark, CRLF on every line, and what a
# user needs to know.
check_readme() {
  local file=$1 with_notice=$2 text
  check_eq "README's first bytes" "efbbbf" "$(head -c 3 "$file" | od -An -tx1 | tr -d ' \n')"
  iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || fail "README.txt is not valid UTF-8"
  check_eq "README lines without CR before LF" 0 "$(tail -c +4 "$file" | grep -c $'[^\r]$\|^$' || true)"
  [[ $(tail -c 2 "$file" | od -An -tx1 | tr -d ' \n') == 0d0a ]] || fail "README.txt does not end in CRLF"
  text=$(tail -c +4 "$file" | tr -d '\r')
  for want in "Orvask $version" '%AppData%\orvask\snippets.json' 'WebView2 ランタイム' '94.0.992.31' \
    'orvask.exe' 'LICENSE.txt' 'THIRD-PARTY-NOTICES.txt' '%LOCALAPPDATA%\Programs\Orvask'; do
    [[ $text == *"$want"* ]] || fail "README.txt does not say [$want]"
  done
  [[ $text != *@*@* ]] || fail "README.txt keeps a placeholder: $(grep -o '@[A-Z_]*@' <<<"$text" | head -n 1)"
  if ((with_notice)); then
    [[ $text == *LICENSE-WebView2.txt* ]] || fail "README.txt does not name LICENSE-WebView2.txt"
  else
    [[ $text != *LICENSE-WebView2.txt* ]] || fail "README.txt names a LICENSE-WebView2.txt that is not there"
  fi
}

# The package the fixture made.
want=(Orvask/ Orvask/LICENSE.txt Orvask/README.txt Orvask/THIRD-PARTY-NOTICES.txt Orvask/orvask.exe)
[[ -f $(dirname "$exe")/WebView2Loader.dll ]] && want+=(Orvask/WebView2Loader.dll)
[[ -n $notice ]] && want+=(Orvask/LICENSE-WebView2.txt)
check_eq "the zip's entries" "$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)" "$(zip_entries "$zip_file")"
unzip -q "$zip_file" -d "$scratch/zip"
got=$scratch/zip/Orvask
check_eq "orvask.exe's first bytes" "MZ" "$(head -c 2 "$got/orvask.exe")"
(($(stat -c %s "$got/orvask.exe") <= $(stat -c %s "$exe"))) || fail "orvask.exe in the zip is larger than the program built"
cmp -s "$ORVASK_SOURCE_DIR/LICENSE" "$got/LICENSE.txt" || fail "LICENSE.txt differs from the repository's LICENSE"
if [[ -n $notice ]]; then
  cmp -s "$notice" "$got/LICENSE-WebView2.txt" || fail "LICENSE-WebView2.txt differs from the SDK's notice"
fi
check_readme "$got/README.txt" "$([[ -n $notice ]] && echo 1 || echo 0)"
check_notices "$got/THIRD-PARTY-NOTICES.txt" windows
# The real program carries the page its tree built (its document's script tag and a label that
# only the page's own code holds, not some other page) and keeps its icon and version
# information through the strip.
if [[ -n ${ORVASK_PACKAGE_EXE:-} ]]; then
  for want in '<script type="module" src="/assets/app.js"></script>' '空の一覧で始める'; do
    LC_ALL=C grep -aqF "$want" "$got/orvask.exe" || fail "orvask.exe in the zip does not hold the page's [$want]"
  done
  bash "$(dirname "$0")/exe_resources.sh" "$got/orvask.exe" "$version" ||
    fail "the packaged orvask.exe lacks its resources"
fi

# A loader beside the program: it goes along, and so must the SDK's notice, or nothing is made.
stand_in "$scratch/prog"
printf 'MZ loader stand-in' >"$scratch/prog/WebView2Loader.dll"
mkdir -p "$scratch/bare-tree"
if out=$(bash "$package_script" --exe "$scratch/prog/orvask.exe" --tree "$scratch/bare-tree" \
  --out "$scratch/refused" 2>&1); then
  fail "a loader without the SDK's notice was packaged"
fi
[[ $out == *"WebView2 SDK's LICENSE.txt"* ]] || fail "refusing a loader without the notice said: $out"
[[ -z $(compgen -G "$scratch/refused/*" || true) ]] || fail "a refused package still wrote $(ls "$scratch/refused")"

mkdir -p "$scratch/sdk-tree/nuget/microsoft.web.webview2/1.0.0.0" "$scratch/sdk-tree/nuget/microsoft.web.webview2/1.0.10.0"
printf 'old notice\n' >"$scratch/sdk-tree/nuget/microsoft.web.webview2/1.0.0.0/LICENSE.txt"
printf 'Copyright (C) Microsoft Corporation. All rights reserved.\n' \
  >"$scratch/sdk-tree/nuget/microsoft.web.webview2/1.0.10.0/LICENSE.txt"
for run in 1 2; do
  bash "$package_script" --exe "$scratch/prog/orvask.exe" --tree "$scratch/sdk-tree" \
    --out "$scratch/with-loader-$run" >/dev/null || fail "packaging with a loader and its notice failed"
done
with_loader=$scratch/with-loader-1/orvask-$version-windows-x64.zip
check_eq "entries with a loader" \
  "$(printf '%s\n' Orvask/ Orvask/LICENSE-WebView2.txt Orvask/LICENSE.txt Orvask/README.txt Orvask/THIRD-PARTY-NOTICES.txt \
    Orvask/WebView2Loader.dll Orvask/orvask.exe | LC_ALL=C sort)" "$(zip_entries "$with_loader")"
check_eq "the notice packaged (the newest SDK's)" \
  "Copyright (C) Microsoft Corporation. All rights reserved." \
  "$(unzip -p "$with_loader" Orvask/LICENSE-WebView2.txt)"
unzip -p "$with_loader" Orvask/README.txt >"$scratch/readme-with-notice.txt"
check_readme "$scratch/readme-with-notice.txt" 1
cmp -s "$with_loader" "$scratch/with-loader-2/orvask-$version-windows-x64.zip" ||
  fail "the same inputs made two different zips"

# Mistakes in the call: said at once, exit status 1, and nothing made.
while IFS='|' read -r args message; do
  # shellcheck disable=SC2086 # the table's arguments are split on purpose
  if out=$(bash "$package_script" --out "$scratch/mistake" $args 2>&1); then
    fail "[$args] was accepted"
  fi
  [[ $out == *"$message"* ]] || fail "[$args] said [$out], want [$message]"
done <<EOT
--exe $scratch/none/orvask.exe|no such program: $scratch/none/orvask.exe
--exe $exe --bogus|unknown argument: --bogus
--exe|--exe needs a path
EOT
[[ ! -e $scratch/mistake ]] || fail "a refused call made $scratch/mistake"

finish
