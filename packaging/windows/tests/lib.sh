# Shared helpers of the Windows package tests: where the package under test is, and checks.
set -euo pipefail

: "${ORVASK_SOURCE_DIR:?}" "${ORVASK_BUILD_DIR:?}" "${ORVASK_PACKAGE_OUT:?}"
version=$(sed -n 's/^project(Orvask VERSION \([0-9][0-9.]*\).*/\1/p' "$ORVASK_SOURCE_DIR/CMakeLists.txt")
zip_file=$ORVASK_PACKAGE_OUT/orvask-$version-windows-x64.zip
setup_file=$ORVASK_PACKAGE_OUT/orvask-$version-setup.exe
package_script=$ORVASK_SOURCE_DIR/scripts/package-windows

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check_eq() {  # check_eq WHAT WANT GOT
  [[ $2 == "$3" ]] || fail "$1: want [$2], got [$3]"
}
finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# stand_in DIR: a tiny Windows program named orvask.exe, for packaging where no window host is built.
stand_in() {
  mkdir -p "$1"
  printf '%s\n' '/* Stands in for the window host in package tests. */' \
    'int main(void) { return 0; }' >"$1/stand_in.c"
  "${ORVASK_MINGW_CC:?}" -O2 -o "$1/orvask.exe" "$1/stand_in.c"
}
