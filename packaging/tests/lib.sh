# Shared checks of an installed Orvask tree, used on a `cmake --install` prefix and on the
# unpacked Debian package alike. Needs ORVASK_APP_ID, ORVASK_ICON_SIZES and ORVASK_SOURCE_DIR
# from CTest.
source "$ORVASK_SOURCE_DIR/packaging/notices/check_notices.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# png_size FILE: "WIDTHxHEIGHT" from the PNG header.
png_size() {
  local magic
  magic=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [[ "$magic" == 89504e470d0a1a0a ]] || { echo "not-a-png"; return; }
  local w h
  w=$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')
  h=$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')
  echo "${w}x${h}"
}

# desktop_key FILE KEY: the value of an unlocalised key of the [Desktop Entry] group.
desktop_key() {
  awk -v key="$2" -F= '
    /^\[/ { group = $0; next }
    group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

# check_tree PREFIX: every file the app installs, where the desktop and icon theme look for it,
# and nothing of the test builds.
check_tree() {
  local prefix=$1 id=$ORVASK_APP_ID share=$1/share
  for bin in orvask orvask-cli; do
    [[ -f "$prefix/bin/$bin" && -x "$prefix/bin/$bin" ]] || fail "$prefix/bin/$bin is not an executable file"
  done
  local extra
  extra=$(find "$prefix/bin" -mindepth 1 ! -name orvask ! -name orvask-cli -printf '%f ' 2>/dev/null)
  [[ -z "$extra" ]] || fail "unexpected files in bin/: $extra"

  local desktop=$share/applications/$id.desktop
  if [[ -f "$desktop" ]]; then
    local key want
    for key in Name Exec Icon StartupWMClass Categories; do
      case $key in
        Name) want=Orvask ;;
        Exec) want=orvask ;;
        Icon | StartupWMClass) want=$id ;;
        Categories) want="GTK;Utility;" ;;
      esac
      [[ "$(desktop_key "$desktop" $key)" == "$want" ]] ||
        fail "$key of the launcher entry is '$(desktop_key "$desktop" $key)', want '$want'"
    done
    LC_ALL=C grep -q $'^Comment\\[ja\\]=.*[\x80-\xff]' "$desktop" || fail "the launcher entry has no Japanese comment"
  else
    fail "no launcher entry $desktop"
  fi

  local metainfo=$share/metainfo/$id.metainfo.xml
  if [[ -f "$metainfo" ]]; then
    grep -qF "<id>$id</id>" "$metainfo" || fail "the metainfo does not carry the id $id"
    grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
      fail "the metainfo does not launch $id.desktop"
    grep -qF "<project_license>MIT</project_license>" "$metainfo" || fail "the metainfo names no MIT project licence"
    local binary
    for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo"); do
      [[ -x "$prefix/bin/$binary" ]] || fail "the metainfo provides $binary, which is not installed"
    done
  else
    fail "no metainfo $metainfo"
  fi

  local copyright=$share/doc/orvask/copyright
  if [[ -f "$copyright" ]]; then
    grep -qx 'License: MIT' "$copyright" || fail "the copyright file does not license the files under MIT"
    grep -qF 'Permission is hereby granted, free of charge' "$copyright" || fail "the copyright file lacks the MIT text"
  else
    fail "no copyright file $copyright"
  fi

  check_notices "$share/doc/orvask/THIRD-PARTY-NOTICES"

  local icons=$share/icons/hicolor size png
  [[ -s "$icons/scalable/apps/$id.svg" ]] || fail "no scalable icon"
  grep -q '<svg' "$icons/scalable/apps/$id.svg" 2>/dev/null || fail "the scalable icon is not an SVG"
  for size in $ORVASK_ICON_SIZES; do
    png=$icons/${size}x${size}/apps/$id.png
    if [[ -f "$png" ]]; then
      [[ "$(png_size "$png")" == "${size}x${size}" ]] || fail "$png is $(png_size "$png"), want ${size}x${size}"
    else
      fail "no ${size}x${size} icon"
    fi
  done
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
