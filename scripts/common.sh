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

# build_step NAME COMMAND...: step for a build. On a terminal its line shows
# how far the build is, from the last "[done/total]" line of Ninja's output.
build_step() {
    local name=$1
    shift
    [ -t 1 ] || { step "$name" "$@"; return; }
    local log="$logs/$name.log" shown="" at
    printf -- '-- %s' "$name"
    "$@" >"$log" 2>&1 &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        at=$(tail -c 4096 "$log" | grep -ao '^\[[0-9]*/[0-9]*\]' | tail -n 1) || true
        if [ -n "$at" ] && [ "$at" != "$shown" ]; then
            printf '\r-- %s: step %s\033[K' "$name" "$(tr -d '[]' <<<"$at" | sed 's|/| of |')"
            shown=$at
        fi
        sleep 1
    done
    if ! wait "$pid"; then
        printf '\r\033[K%s\n' "-- $name failed; the end of $log:"
        tail -n 60 "$log"
        exit 1
    fi
    printf '\r\033[K%s\n' "-- $name"
}

# configure_and_build TREE [CMAKE OPTIONS...]: the tree of CMakePresets.json's
# preset of that name, under build/TREE.
configure_and_build() {
    local tree=$1
    shift
    step "configure-$tree" cmake -S "$root" --preset "$tree" "$@"
    build_step "build-$tree" cmake --build "$build/$tree" -j "$jobs"
}

build_native() { configure_and_build native "$@"; }
build_windows() { configure_and_build windows "$@"; }
build_fuzz() { configure_and_build fuzz "$@"; }
