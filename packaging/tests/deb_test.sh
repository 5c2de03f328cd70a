# The Debian package built by CPack: its control fields and dependencies, its files and their
# owners and modes, dependency resolution on this machine (simulated, nothing is installed), and
# the unpacked app starting in a window of its own.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

scratch=$(mktemp -d)
xvfb_pid=
trap '[[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

if ! cpack --config "$ORVASK_BUILD_DIR/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
  finish
fi
echo "package built in ${SECONDS}s"
deb=$scratch/out/orvask_${ORVASK_VERSION}_$(dpkg --print-architecture).deb
if [[ ! -f "$deb" ]]; then
  ls "$scratch/out" >&2
  fail "no package $deb"
  finish
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[[ "$(field Package)" == orvask ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$ORVASK_VERSION" ]] || fail "Version is '$(field Version)'"
[[ "$(field Architecture)" == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
[[ "$(field Section)" == utils ]] || fail "Section is '$(field Section)'"
[[ "$(field Homepage)" == https://* ]] || fail "Homepage is '$(field Homepage)'"
[[ "$(field Maintainer)" == *'<'*@*'>' ]] || fail "Maintainer is '$(field Maintainer)'"
[[ "$(field Description)" == *clipboard* ]] || fail "Description is '$(field Description)'"

# Dependencies: the explicit run-time ones, and the libraries dpkg-shlibdeps found in the
# binaries (libc6 and libstdc++6 for both, the toolkit's own libraries for the window; the
# window calls no script engine of its own, so that comes in through the web view's library).
depends=$(field Depends)
echo "Depends: $depends"
for dep in libwebkit2gtk-4.1-0 libgtk-3-0 fonts-morisawa-bizud-gothic xdg-utils libc6 libstdc++6 \
  libglib2.0-0; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] || fail "Depends lacks $dep"
done

# Contents: owned by root, the binaries executable, the data files readable, nothing else.
listing=$(dpkg-deb --contents "$deb")
while read -r mode owner _ _ _ path _; do
  [[ "$owner" == root/root ]] || fail "$path is owned by $owner"
  case $path in
    ./usr/bin/?*) [[ "$mode" == -rwxr-xr-x ]] || fail "$path has mode $mode" ;;
    */) [[ "$mode" == drwxr-xr-x ]] || fail "$path has mode $mode" ;;
    *) [[ "$mode" == -rw-r--r-- ]] || fail "$path has mode $mode" ;;
  esac
  case $path in
    ./ | ./usr/ | ./usr/bin/* | ./usr/share/ | ./usr/share/applications/* | ./usr/share/metainfo/* | \
      ./usr/share/icons/* | ./usr/share/doc/*) ;;
    *) fail "unexpected path $path" ;;
  esac
done <<<"$listing"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
check_tree "$root/usr"
for bin in orvask orvask-cli; do
  readelf -S "$root/usr/bin/$bin" | grep -q '\.debug_info' && fail "/usr/bin/$bin is not stripped"
  missing=$(ldd "$root/usr/bin/$bin" | grep 'not found')
  [[ -z "$missing" ]] || fail "/usr/bin/$bin lacks libraries: $missing"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/$ORVASK_APP_ID.desktop" || fail "packaged launcher entry is invalid"
fi

# Dependency resolution against this machine's package lists, simulated only.
if [[ -n "$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' -print -quit 2>/dev/null)" ]]; then
  if ! apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
    ! grep -q '^Inst orvask \|^Conf orvask ' "$scratch/apt.log"; then
    cat "$scratch/apt.log" >&2
    fail "apt-get cannot resolve the package's dependencies"
  fi
else
  echo "note: no apt package lists here, dependency resolution not simulated"
fi

echo "files and dependencies checked at ${SECONDS}s"

# The unpacked app starts: a window titled Orvask appears and the first start seeds the data file.
# Its home is a scratch folder, so nothing of this machine's user is read or written.
# The display is one of the test's own, on a number Xvfb picks itself: a display number chosen
# here could be taken by a run beside this one between the choice and the start.
if command -v Xvfb >/dev/null && command -v dbus-run-session >/dev/null && command -v xdotool >/dev/null &&
  command -v xprop >/dev/null; then
  source "$ORVASK_SOURCE_DIR/shell/win32/tests/display.sh"
  start_display "$scratch" || { fail "no display for the packaged app"; finish; }
  home=$scratch/home
  mkdir -p "$home/config" "$home/data" "$home/cache" "$home/runtime"
  chmod 700 "$home/runtime"
  cat >"$scratch/start.sh" <<'START'
"$ORVASK_BIN" >"$LOG" 2>&1 &
pid=$!
window=
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --name '^Orvask$' 2>/dev/null | head -n1)
  [[ -n "$window" && -f "$XDG_CONFIG_HOME/orvask/snippets.json" ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
status=0
if ! kill -0 "$pid" 2>/dev/null; then
  echo "FAIL: orvask ended on its own" >&2
  status=1
elif [[ -z "$window" ]]; then
  echo "FAIL: no window titled Orvask appeared" >&2
  status=1
elif [[ ! -f "$XDG_CONFIG_HOME/orvask/snippets.json" ]]; then
  echo "FAIL: the first start did not create the data file" >&2
  status=1
elif grep -qaF "$ORVASK_APP_ID" "$ORVASK_BIN"; then
  # The app names itself by the id: then its window must carry it as both its WM_CLASS name and
  # class, or the launcher entry's StartupWMClass matches nothing.
  wm_class=$(xprop -id "$window" WM_CLASS 2>/dev/null)
  [[ "$wm_class" == *"\"$ORVASK_APP_ID\", \"$ORVASK_APP_ID\""* ]] ||
    { echo "FAIL: the window's $wm_class does not name $ORVASK_APP_ID" >&2; status=1; }
else
  echo "note: the app does not name itself by $ORVASK_APP_ID yet; window class not checked"
fi
kill "$pid" 2>/dev/null
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
START
  # No accessibility bus: activating one starts daemons that can outlive the session by minutes
  # and hold this test's output open. The address names a socket that does not exist.
  # Everything the session prints goes to a file for the same reason.
  env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    NO_AT_BRIDGE=1 AT_SPI_BUS_ADDRESS="unix:path=$home/runtime/no-a11y-bus" \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" \
    ORVASK_BIN="$root/usr/bin/orvask" LOG="$scratch/app.log" \
    timeout --kill-after=10 120 \
    dbus-run-session -- bash "$scratch/start.sh" \
    >"$scratch/session.log" 2>&1 </dev/null ||
    { cat "$scratch/session.log" "$scratch/app.log" >&2; fail "the packaged app did not start"; }
  grep '^note:' "$scratch/session.log"
else
  echo "note: Xvfb, dbus-run-session, xdotool or xprop missing, start not checked"
fi

echo "start checked at ${SECONDS}s"
finish
