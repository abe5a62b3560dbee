#!/usr/bin/env bash
# A signed product's life under Wine: the installer made from a signed stub
# with a [sign] table verifies against the team's certificate, installs, and
# the uninstaller it installs verifies too and removes the product.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
in=${VELN_INSTALLERS:?}
target="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/Programs/Signed Sample"
uninstaller="$target/Uninstall Signed Sample.exe"

verify() {
    if ! osslsigncode verify -CAfile "$in/cert.pem" -in "$1" >"$in/verify.log" 2>&1; then
        cat "$in/verify.log"
        echo "FAIL: $1 does not verify"
        exit 1
    fi
}
run() {
    local status=0
    "$root/scripts/wine-run" "$@" || status=$?
    if [ "$status" != 0 ]; then
        echo "FAIL: $* ended with exit code $status"
        exit 1
    fi
}

rm -rf "$target"
verify "$in/signed-setup.exe"
run "$in/signed-setup.exe" --silent
cmp "$in/product/read me.txt" "$target/read me.txt"
verify "$uninstaller"

run "$uninstaller" --uninstall --silent
# The folder goes once the uninstaller has ended, through the cmd loop.
for _ in $(seq 300); do
    [ -e "$target" ] || exit 0
    sleep 0.1
done
echo "FAIL: $target is still there after the uninstall"
exit 1
