# Makes the package that the other Windows package tests look at: the tree's orvask.exe when it
# is built here (ORVASK_PACKAGE_EXE), a compiled stand-in otherwise.
source "$(dirname "$0")/lib.sh"
rm -rf "$ORVASK_PACKAGE_OUT"
mkdir -p "$ORVASK_PACKAGE_OUT"
exe=${ORVASK_PACKAGE_EXE:-}
if [[ -z $exe ]]; then
  stand_in "$ORVASK_PACKAGE_OUT/stand-in"
  exe=$ORVASK_PACKAGE_OUT/stand-in/orvask.exe
fi
bash "$package_script" --exe "$exe" --tree "$ORVASK_BUILD_DIR" --out "$ORVASK_PACKAGE_OUT"
[[ -f $zip_file && -f $setup_file ]] || { echo "FAIL: the package files are missing" >&2; exit 1; }
