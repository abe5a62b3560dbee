# Shared by the scripts: quiet steps whose output goes to a log, shown on failure.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
logs="$build/logs"
mkdir -p "$logs"
jobs=$(nproc 2>/dev/null || echo 2)

# step NAME COMMAND...: runs the command with its output in build/logs/NAME.log.
step() {
    local name=$1
    shift
    local log="$logs/$name.log"
    printf '%s\n' "-- $name"
    if ! "$@" >"$log" 2>&1; then
        printf '%s\n' "-- $name failed; the end of $log:"
        tail -n 60 "$log"
        exit 1
    fi
}

# configure_and_build TREE [CMAKE OPTIONS...]: the tree of CMakePresets.json's
# preset of that name, under build/TREE.
configure_and_build() {
    local tree=$1
    shift
    step "configure-$tree" cmake -S "$root" --preset "$tree" "$@"
    step "build-$tree" cmake --build "$build/$tree" -j "$jobs"
}

build_native() { configure_and_build native "$@"; }
build_windows() { configure_and_build windows "$@"; }
build_fuzz() { configure_and_build fuzz "$@"; }
