#!/usr/bin/env bash
# Makes the installers the end-to-end tests run: make-installers.sh OUT STUB PACK...
# PACK is the packer's command line (the host build's veln-pack, or the
# Windows one under Wine). Writes OUT/expect.txt: for each signed or unsigned
# variant its zip start, trailer and certificate table offset, as read by
# Python from the file itself.
set -euo pipefail
out=$1 stub=$2
shift 2
pack=("$@")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/product/sub folder"
printf 'product = "Sample"\nversion = "1.0.0"\npublisher = "Sample Maker"\nmain_exe = "sample.exe"\npayload = "p"\n' \
    >"$out/config.toml"
printf 'hello\r\n' >"$out/product/read me.txt"
head -c 100000 /dev/urandom >"$out/product/sub folder/data.bin"
cp "$stub" "$out/product/sample.exe"
cp "$stub" "$out/nopayload.exe"

# The plain product: no theme, the defaults of the configuration.
"${pack[@]}" --stub "$stub" --config "$out/config.toml" --product "$out/product" --out "$out/plain.exe"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$out/key.pem" -out "$out/cert.pem" -days 3650 \
    -subj "/CN=Veln Test Signing" >/dev/null 2>&1
python3 "$here/container_variants.py" split "$out/plain.exe" "$out"
for j in 0 1 2 3 4 5 6 7; do
    osslsigncode sign -certs "$out/cert.pem" -key "$out/key.pem" -in "$out/moved-$j.exe" -out "$out/signed-$j.exe" >/dev/null
done
cp "$out/signed-0.exe" "$out/appended.exe"
printf 'data after the certificate table' >>"$out/appended.exe"
# A configuration the stub refuses, and the uninstaller form of the plain installer.
printf 'product = "Sample"\nversion = "1.0.0"\npublisher = "Sample Maker"\nmain_exe = "sample.exe"\npayload = "p"\ncolour = 1\n' \
    >"$out/bad-config.toml"
python3 "$here/container_variants.py" replace "$out/plain.exe" config.toml "$out/bad-config.toml" "$out/badconfig.exe"
python3 "$here/container_variants.py" member "$out/plain.exe" uninstaller.exe "$out/uninstaller.exe"

# The sample product of the install and uninstall runs: nested folders, a
# file name with blanks, a before-install hook that runs a payload file and an
# after-install hook. hooks-1.0.0 and hooks-2.0.0 install and update it;
# failing-before-hook (version 3) and failing-after-hook (version 4) are
# updates whose hook fails; missing-uninstaller is version 1 without its
# uninstaller.
app="$out/app"
mkdir -p "$app/tools" "$app/docs/deep er"
cp "$stub" "$app/sample.exe"
printf 'one\r\n' >"$app/docs/deep er/notes one.txt"
printf '@echo prepared> before-install.txt\r\n' >"$app/tools/prepare.cmd"
printf '@echo after> "%%~dp0..\\after-install.txt"\r\n' >"$app/tools/after.cmd"
for form in hooks-1.0.0:1.0.0 hooks-2.0.0:2.0.0 failing-before-hook:3.0.0 failing-after-hook:4.0.0; do
    name=${form%%:*} version=${form#*:}
    hook='"{payload}\\tools\\prepare.cmd"'
    [ "$version" = 3.0.0 ] && hook='"exit 3"'
    after='"{target}\\tools\\after.cmd"'
    [ "$version" = 4.0.0 ] && after='"exit 5"'
    cat >"$out/$name.toml" <<TOML
product = "Sample App"
version = "$version"
publisher = "Sample Maker"
main_exe = "sample.exe"
payload = "app"
launch_at_finish = false

[[run]]
program = "cmd.exe"
args = ["/c", $hook]
at = "before-install"

[[run]]
program = "cmd.exe"
args = ["/c", $after]
at = "after-install"
TOML
    printf '%s\r\n' "$version" >"$app/version.txt"
    "${pack[@]}" --stub "$stub" --config "$out/$name.toml" --product "$app" --out "$out/$name.exe"
done

# The sample app under other names: one whose target ends with a separator,
# one whose target is a folder the user may already have.
for version in 1.0.0 2.0.0; do
    sed -e 's/^product = .*/product = "Trail Tool"/' -e 's/^version = .*/version = "'$version'"/' \
        -e 's/^payload = .*/&\ntarget = "{localappdata}\\\\Programs\\\\{product}\\\\"/' \
        "$out/hooks-1.0.0.toml" >"$out/trailing-separator-$version.toml"
    "${pack[@]}" --stub "$stub" --config "$out/trailing-separator-$version.toml" --product "$app" \
        --out "$out/trailing-separator-$version.exe"
done
sed -e 's/^product = .*/product = "Keeper"/' -e 's/^payload = .*/&\ntarget = "{localappdata}\\\\Keeper Data"/' \
    "$out/hooks-1.0.0.toml" >"$out/existing-folder.toml"
"${pack[@]}" --stub "$stub" --config "$out/existing-folder.toml" --product "$app" --out "$out/existing-folder.exe"

# A machine-scope tool whose folder name holds blanks, "&", parentheses and
# "%", with both shortcuts, a firewall rule and a registry value that an
# uninstall deletes; it leaves running programs alone. Its program is the
# engine tests' probe, which keeps running until it is ended.
tool="$out/tool"
mkdir -p "$tool/lib"
cp "$(dirname "$stub")/probe.exe" "$tool/tool.exe"
printf 'library\r\n' >"$tool/lib/data one.txt"
for version in 1.0.0 2.0.0; do
    cat >"$out/machine-$version.toml" <<TOML
product = "Sample Tool"
version = "$version"
publisher = "Sample Maker"
scope = "machine"
target = "{programfiles}\\\\Sample & Co (x86) 100%\\\\{product}"
main_exe = "tool.exe"
payload = "tool"
close_running = false

[shortcuts]
start_menu = true
desktop = true

[[firewall]]
name = "Sample Tool"
ports = [8080]
protocol = "tcp"
profiles = ["private"]
program = "{target}\\\\tool.exe"

[[remove_registry_value]]
key = "HKCU\\\\Software\\\\Sample Maker"
name = "Sample Tool"
TOML
    printf '%s\r\n' "$version" >"$tool/version.txt"
    "${pack[@]}" --stub "$stub" --config "$out/machine-$version.toml" --product "$tool" --out "$out/machine-$version.exe"
done

# A product with a theme of its own (two pages, a script, a style sheet, an
# image), whose publisher holds quotes and a backslash.
themed="$out/themed"
mkdir -p "$themed/data"
cp "$stub" "$themed/themed.exe"
printf 'themed\r\n' >"$themed/data/one.txt"
cat >"$out/themed.toml" <<'TOML'
product = "Themed & 'App'"
version = "1.0.0"
publisher = "Say \"Hi\" \\ Co"
main_exe = "themed.exe"
payload = "themed"
theme = "theme"
launch_at_finish = false

[window]
width = 640
height = 480
TOML
"${pack[@]}" --stub "$stub" --config "$out/themed.toml" --product "$themed" --theme "$here/window/theme" \
    --out "$out/themed.exe"
# The same with the start-up tests' stand-in for the webview runtime's bootstrapper.
"${pack[@]}" --stub "$stub" --config "$out/themed.toml" --product "$themed" --theme "$here/window/theme" \
    --webview2 "$(dirname "$stub")/webview2_setup.exe" --out "$out/themed-bootstrap.exe"

# A product whose before-install hook talks: it waits for one line from the
# page, so a window run stays on its installing step until the test writes.
# Its program is the engine tests' hook child, which also stands in for the
# product when started without arguments.
paced="$out/paced"
mkdir -p "$paced"
cp "$(dirname "$stub")/hook_child.exe" "$paced/paced.exe"
printf 'paced\r\n' >"$paced/notes.txt"
cat >"$out/paced.toml" <<'TOML'
product = "Paced Sample"
version = "1.0.0"
publisher = "Sample Maker"
main_exe = "paced.exe"
payload = "paced"

[shortcuts]
start_menu = false

[[run]]
program = "{payload}\\paced.exe"
args = ["echo", "1"]
at = "before-install"
talk = true
TOML
"${pack[@]}" --stub "$stub" --config "$out/paced.toml" --product "$paced" --out "$out/paced.exe"

# A product team's signing flow: the stub signed, then packed with a [sign]
# table whose command signs the uninstaller form and the installer.
osslsigncode sign -certs "$out/cert.pem" -key "$out/key.pem" -in "$stub" -out "$out/signed-stub.exe" >/dev/null
cat >"$out/sign.sh" <<SH
#!/bin/sh
osslsigncode sign -certs "$out/cert.pem" -key "$out/key.pem" -in "\$1" -out "\$1.signed" >/dev/null && mv "\$1.signed" "\$1"
SH
chmod +x "$out/sign.sh"
cat >"$out/signed.toml" <<TOML
product = "Signed Sample"
version = "1.0.0"
publisher = "Sample Maker"
main_exe = "sample.exe"
payload = "product"
launch_at_finish = false

[shortcuts]
start_menu = false

[sign]
command = "$out/sign.sh"
args = ["{file}"]
TOML
"${pack[@]}" --stub "$out/signed-stub.exe" --config "$out/signed.toml" --product "$out/product" \
    --out "$out/signed-setup.exe"

# The authors' reference's minimal theme, as a product would pack it.
cat >"$out/minimal.toml" <<'TOML'
product = "Minimal Sample"
version = "1.0.0"
publisher = "Sample Maker"
main_exe = "sample.exe"
payload = "product"
theme = "docs/minimal-theme"

[shortcuts]
start_menu = false
TOML
"${pack[@]}" --stub "$stub" --config "$out/minimal.toml" --product "$out/product" \
    --theme "$here/../docs/minimal-theme" --out "$out/minimal.exe"

# A plain per-user product and its hostile updates (hostile_installers.py).
hostile="$out/hostile"
mkdir -p "$hostile/data"
cp "$stub" "$hostile/sample.exe"
printf 'one\r\n' >"$hostile/data/one.txt"
cat >"$out/hostile.toml" <<'TOML'
product = "Hostile Sample"
version = "1.0.0"
publisher = "Sample Maker"
main_exe = "sample.exe"
payload = "hostile"
launch_at_finish = false

[shortcuts]
start_menu = false
TOML
"${pack[@]}" --stub "$stub" --config "$out/hostile.toml" --product "$hostile" --out "$out/hostile-1.0.0.exe"
python3 "$here/hostile_installers.py" "$out/hostile-1.0.0.exe" "$out"

# The sample product in a small frameless window, and in a framed one whose
# frame can neither minimize nor close it.
for form in "frameless:frame = false" "unclosable:minimize = false
close = false"; do
    name=${form%%:*}
    printf 'product = "Sample"\nversion = "1.0.0"\npublisher = "Sample Maker"\nmain_exe = "sample.exe"\npayload = "p"\n\n[window]\nwidth = 500\nheight = 300\n%s\n' \
        "${form#*:}" >"$out/$name.toml"
    "${pack[@]}" --stub "$stub" --config "$out/$name.toml" --product "$out/product" --out "$out/$name.exe"
done

# The example product, packed as scripts/example packs it, for the window's tour.
example="$out/example"
mkdir -p "$example"
cp -r "$here/../examples/sample/product/." "$example/"
cp "$(dirname "$stub")/sample.exe" "$example/"
"${pack[@]}" --stub "$stub" --config "$here/../examples/sample/config.toml" --product "$example" \
    --out "$out/Veln Sample Setup.exe"

# A theme whose page asks twice at once for a file of 16 MiB, the most a
# theme file may hold.
mkdir -p "$out/large-theme"
cp "$here/window/large-theme/index.html" "$out/large-theme/"
head -c 16777216 /dev/urandom >"$out/large-theme/large.bin"
printf 'product = "Large Theme Sample"\nversion = "1.0.0"\npublisher = "Sample Maker"\nmain_exe = "sample.exe"\npayload = "p"\ntheme = "t"\n' \
    >"$out/large-theme.toml"
"${pack[@]}" --stub "$stub" --config "$out/large-theme.toml" --product "$out/product" --theme "$out/large-theme" \
    --out "$out/large-theme.exe"

python3 "$here/container_variants.py" without "$out/hooks-1.0.0.exe" uninstaller.exe "$out/missing-uninstaller.exe"

python3 "$here/container_variants.py" expect "$out" plain.exe appended.exe signed-{0..7}.exe >"$out/expect.txt"
touch "$out/done"
