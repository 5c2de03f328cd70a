# Signing the package with a certificate made here (self-signed, for code signing): orvask.exe in
# the zip, the installer and the uninstaller it installs all carry a signature that
# osslsigncode verifies against that certificate. Without a certificate the script says the
# files are unsigned; with a wrong password it fails and leaves nothing.
source "$(dirname "$0")/lib.sh"
set +e  # each step says what failed
run=${ORVASK_RUN:?names the wine-run of the tree}
scratch=$(mktemp -d)
install_win=
cleanup() {
  [[ -n $install_win ]] && "$run" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvask' /f >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT
exe=${ORVASK_PACKAGE_EXE:-$ORVASK_PACKAGE_OUT/stand-in/orvask.exe}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvask test signer" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$scratch/key.pem" -out "$scratch/cert.pem" \
  >/dev/null 2>&1 || { echo "FAIL: openssl could not make a certificate" >&2; exit 1; }
openssl pkcs12 -export -inkey "$scratch/key.pem" -in "$scratch/cert.pem" -out "$scratch/cert.pfx" \
  -passout pass:'s3cret pass' || { echo "FAIL: openssl could not make the PKCS#12 file" >&2; exit 1; }

# verified WHAT FILE: the file's signature checks out against the test certificate.
verified() {
  local out
  out=$(osslsigncode verify -CAfile "$scratch/cert.pem" -in "$2" 2>&1) ||
    fail "$1 is not signed by the test certificate: $(tail -n 3 <<<"$out")"
}

out=$(ORVASK_SIGN_PFX=$scratch/cert.pfx ORVASK_SIGN_PASSWORD='s3cret pass' \
  bash "$package_script" --exe "$exe" --tree "$ORVASK_BUILD_DIR" --out "$scratch/signed" 2>&1) ||
  fail "packaging with a certificate failed: $out"
[[ $out != *"NOT signed"* ]] || fail "a signed package was called unsigned"
signed_zip=$scratch/signed/orvask-$version-windows-x64.zip
signed_setup=$scratch/signed/orvask-$version-setup.exe
unzip -q "$signed_zip" -d "$scratch/zip" && verified "orvask.exe in the zip" "$scratch/zip/Orvask/orvask.exe"
verified "the installer" "$signed_setup"
# The uninstaller exists only inside the installer: it is looked at once installed.
install_win='Z:'${scratch//\//\\}'\installed'
"$run" "$signed_setup" /S "/D=$install_win" || fail "the signed installer exited with $?"
verified "the installed uninstaller" "$scratch/installed/uninstall.exe"
verified "the installed orvask.exe" "$scratch/installed/orvask.exe"
"$run" "$install_win\\uninstall.exe" /S
for _ in $(seq 120); do
  [[ -e $scratch/installed ]] || break
  sleep 0.5
done

# No certificate: said plainly, and the program carries no signature.
out=$(bash "$package_script" --exe "$exe" --tree "$ORVASK_BUILD_DIR" --out "$scratch/unsigned" 2>&1) ||
  fail "packaging without a certificate failed: $out"
[[ $out == *"NOT signed"*"SmartScreen will warn"* ]] || fail "an unsigned package was not called so: $out"
unzip -q "$scratch/unsigned/orvask-$version-windows-x64.zip" -d "$scratch/unsigned-zip"
osslsigncode verify -CAfile "$scratch/cert.pem" -in "$scratch/unsigned-zip/Orvask/orvask.exe" >/dev/null 2>&1 &&
  fail "the unsigned orvask.exe verifies"

# A wrong password, or a certificate without one: refused, and nothing made.
while IFS='|' read -r password message; do
  if out=$(ORVASK_SIGN_PFX=$scratch/cert.pfx ORVASK_SIGN_PASSWORD=$password \
    bash "$package_script" --exe "$exe" --tree "$ORVASK_BUILD_DIR" --out "$scratch/refused" 2>&1); then
    fail "packaging with password [$password] succeeded"
  fi
  [[ $out == *"$message"* ]] || fail "password [$password] said [$out], want [$message]"
  [[ -z $(compgen -G "$scratch/refused/*" || true) ]] || fail "a refused signing left $(ls "$scratch/refused")"
done <<EOT
wrong|signing orvask.exe failed
|without ORVASK_SIGN_PASSWORD
EOT

finish
