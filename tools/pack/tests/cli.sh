#!/usr/bin/env bash
# The packer's command line: cli.sh VELN-PACK. Exit codes and what the
# messages name.
set -uo pipefail
pack=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# expect CODE PATTERN ARGS...: the run ends with CODE and its output holds PATTERN.
expect() {
    local code=$1 pattern=$2
    shift 2
    local out status
    out=$("$pack" "$@" 2>&1)
    status=$?
    if [ "$status" != "$code" ] || ! grep -qF -- "$pattern" <<<"$out"; then
        printf 'FAIL: veln-pack %s: exit %s, wanted %s with "%s":\n%s\n' "$*" "$status" "$code" "$pattern" "$out"
        failures=$((failures + 1))
    fi
}

for help in --help -h; do
    for option in --stub --config --product --theme --webview2 --out; do
        expect 0 "$option" "$help"
    done
    expect 0 "usage: veln-pack" --stub x "$help"
done
expect 2 "--stub, --config, --product and --out are required"
expect 2 "unknown option --stubb" --stubb x
expect 2 "missing value after --out" --stub x --out
expect 2 "missing value after --theme" --theme "" --out x
printf 'product = "T"\nversion = "1"\npublisher = "P"\nmain_exe = "t.exe"\npayload = "p"\n' >"$dir/config.toml"
expect 1 "$dir/config.toml is not the setup stub: not a Windows program" \
    --stub "$dir/config.toml" --config "$dir/config.toml" --product "$dir" --out "$dir/setup.exe"
[ -e "$dir/setup.exe" ] && { echo "FAIL: a refused packing wrote setup.exe"; failures=$((failures + 1)); }

# A packing that succeeds: its warnings, then the closing line; no progress
# line where standard error is no terminal.
python3 "$(dirname "$0")/stub_fixture.py" "$dir/stub.exe"
mkdir -p "$dir/product"
printf 'tool' >"$dir/product/t.exe"
printf 'read me\n' >"$dir/product/read me.txt"
printf '[[run]]\nprogram = "{target}\\\\after.cmd"\nat = "after-install"\n' >>"$dir/config.toml"
packing=(--stub "$dir/stub.exe" --config "$dir/config.toml" --product "$dir/product" --out "$dir/setup.exe")
expect 0 "veln-pack: warning: run #1 (after-install): program \"{target}\\\\after.cmd\" names after.cmd" "${packing[@]}"
size=$(python3 -c "import os, sys; print(f'{os.path.getsize(sys.argv[1]):,}')" "$dir/setup.exe")
expect 0 "veln-pack: wrote $dir/setup.exe ($size bytes): 2 product files, 12 bytes deflated to " \
    "${packing[@]}"
if "$pack" "${packing[@]}" 2>&1 | grep -q $'\r'; then
    echo "FAIL: a progress line went to a log"
    failures=$((failures + 1))
fi
exit $((failures > 0))
