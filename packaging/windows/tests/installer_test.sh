# One silent install and uninstall of the installer under this tree's wine (its prefix and kept
# server): per user, the program, the uninstaller, the Start-menu entry and the uninstall key
# are there; afterwards they are gone and the user's data file is as it was.
source "$(dirname "$0")/lib.sh"
run=${ORVASK_RUN:?names the wine-run of the tree}
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvask'

# win_var NAME: a Windows environment variable as the prefix's programs see it.
win_var() { "$run" cmd /c "echo %$1%" | tr -d '\r'; }
unix_path() { "$run" winepath -u "$1" | tr -d '\r'; }
reg_value() {  # reg_value NAME: one value of the uninstall key, or nothing
  "$run" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"
}

local_appdata=$(win_var LOCALAPPDATA)
appdata=$(win_var APPDATA)
[[ $local_appdata == ?:\\* && $appdata == ?:\\* ]] || { echo "FAIL: no user folders in the prefix ($local_appdata, $appdata)" >&2; exit 1; }
install_win=$local_appdata'\Programs\Orvask'
install_dir=$(unix_path "$install_win")
shortcut=$(unix_path "$appdata"'\Microsoft\Windows\Start Menu\Programs')/Orvask.lnk
data_dir=$(unix_path "$appdata")/orvask

# What an earlier interrupted run left is taken away first; a data file that was already there
# (another test's) is put back at the end.
rm -rf "$install_dir" "$shortcut"
"$run" reg delete "$key" /f >/dev/null 2>&1 || true
saved=$(mktemp -d)
cleanup() {
  rm -rf "$install_dir" "$shortcut"
  "$run" reg delete "$key" /f >/dev/null 2>&1 || true
  rm -rf "$data_dir"
  [[ -d $saved/orvask ]] && mv "$saved/orvask" "$data_dir"
  rm -rf "$saved"
}
trap cleanup EXIT
[[ -d $data_dir ]] && mv "$data_dir" "$saved/orvask"

# The user's data, as a running app leaves it: the file and the lock file beside it.
mkdir -p "$data_dir"
printf '{\n  "version": 1,\n  "snippets": []\n}\n' >"$data_dir/snippets.json"
: >"$data_dir/snippets.json.lock"
cp "$data_dir/snippets.json" "$saved/want.json"

"$run" "$setup_file" /S || fail "the silent install exited with $?"

# Installed: what the zip holds, and the uninstaller.
want=$(unzip -Z1 "$zip_file" | sed -n 's|^Orvask/\(..*\)$|\1|p'; echo uninstall.exe)
check_eq "the installed files" "$(LC_ALL=C sort <<<"$want")" "$(ls -A "$install_dir" 2>/dev/null | LC_ALL=C sort)"
[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
[[ -f $shortcut ]] && { strings -el "$shortcut" | grep -qF "$install_win\\orvask.exe" ||
  fail "the Start-menu entry does not start $install_win\\orvask.exe"; }
check_eq "DisplayName" "Orvask" "$(reg_value DisplayName)"
check_eq "DisplayVersion" "$version" "$(reg_value DisplayVersion)"
check_eq "InstallLocation" "$install_win" "$(reg_value InstallLocation)"
check_eq "UninstallString" "\"$install_win\\uninstall.exe\"" "$(reg_value UninstallString)"
check_eq "QuietUninstallString" "\"$install_win\\uninstall.exe\" /S" "$(reg_value QuietUninstallString)"

# The uninstaller runs a copy of itself from the temporary folder so that it can delete its own
# file, and returns at once: the test waits for the folder to go.
"$run" "$install_win\\uninstall.exe" /S || fail "the silent uninstall exited with $?"
for ((i = 0; i < 120; i++)); do
  [[ -e $install_dir ]] || break
  sleep 0.5
done
[[ ! -e $install_dir ]] || fail "the install folder is still there: $(ls -A "$install_dir")"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
[[ -z $(reg_value DisplayName) ]] || fail "the uninstall key is still there"
cmp -s "$saved/want.json" "$data_dir/snippets.json" || fail "the data file did not survive the uninstall"
[[ -f $data_dir/snippets.json.lock ]] || fail "the lock file beside the data file was removed"

finish
