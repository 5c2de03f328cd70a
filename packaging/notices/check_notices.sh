# Sourced by the package tests: check_notices FILE [windows]: the third-party notices name every
# component the package bundles with its licence: the page's npm dependencies at the versions
# frontend/package.json pins, and for Windows the statically linked runtime and, when FILE's
# folder holds the WebView2 SDK's loader, the SDK's own notice. Calls `fail` for each gap.
check_notices() {
  local file=$1 platform=${2:-} text dep version
  [[ -f $file ]] || { fail "no third-party notices at $file"; return; }
  text=$(sed -e '1s/^\xEF\xBB\xBF//' -e 's/\r$//' "$file")
  local -A licence=([lit-html]=BSD-3-Clause [wanakana]=MIT)
  # Every runtime dependency of the page is bundled into it, so each needs its notice.
  while read -r dep version; do
    [[ -n ${licence[$dep]:-} ]] || { fail "the page depends on $dep, which the notices do not know"; continue; }
    [[ $text == *"$dep $version (${licence[$dep]})"* ]] ||
      fail "the notices do not name $dep $version (${licence[$dep]})"
  done < <(sed -n '/"dependencies"/,/}/s/^ *"\([^"]*\)": *"\([^"]*\)".*/\1 \2/p' \
    "$ORVASK_SOURCE_DIR/frontend/package.json")
  [[ $text == *"Copyright (c) 2017 Google LLC"* ]] || fail "the notices lack lit-html's copyright"
  [[ $text == *"Copyright (c) 2013 WaniKani Community Github"* ]] || fail "the notices lack wanakana's copyright"
  if [[ $platform == windows ]]; then
    for want in "mingw-w64 runtime (ZPL-2.1" "winpthreads (MIT" "Copyright (c) 2010 Lockless Inc." \
      "GCC Runtime Library Exception"; do
      [[ $text == *"$want"* ]] || fail "the Windows notices lack [$want]"
    done
    if [[ -f $(dirname "$file")/WebView2Loader.dll ]]; then
      [[ $text == *"Microsoft Edge WebView2 SDK"*"NOTICES AND INFORMATION"* ]] ||
        fail "the Windows notices lack the WebView2 SDK's NOTICE"
    fi
  else
    [[ $text != *winpthreads* ]] || fail "the notices name winpthreads, which this package does not hold"
  fi
}
