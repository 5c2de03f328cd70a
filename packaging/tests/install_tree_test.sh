# `cmake --install` of the build tree into a scratch prefix holds every file the desktop needs,
# in the places the launcher and the icon theme look.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

prefix=$scratch/prefix
if ! cmake --install "$ORVASK_BUILD_DIR" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  fail "cmake --install failed"
  finish
fi
check_tree "$prefix"

# A DESTDIR install (what distribution builds do) stages the same tree under DESTDIR + prefix.
DESTDIR=$scratch/stage cmake --install "$ORVASK_BUILD_DIR" --prefix /opt/orvask >/dev/null 2>&1 ||
  fail "cmake --install with DESTDIR failed"
check_tree "$scratch/stage/opt/orvask"

# The installed app itself runs: the companion finds the data file under the given folder.
got=$(XDG_CONFIG_HOME=$scratch/config "$prefix/bin/orvask-cli" path)
[[ "$got" == "$scratch/config/orvask/snippets.json" ]] || fail "installed orvask-cli path printed '$got'"

finish
