#!/usr/bin/env bash
# bench.sh [BUILD_DIR] [megabytes=32] [round trips=2000]
# Runs the bridge benchmarks inside the test sandbox, each unpinned and with
# everything on one CPU (--pin). Build the bench_* targets first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
mb=${2:-32}
trips=${3:-2000}

run() {
    local program="$dir/bin/$1"
    shift
    if [ ! -x "$program" ]; then
        echo "(skipped: $program not built)"
        return
    fi
    "$root/scripts/sandbox.sh" "$program" "$@"
}

echo "== Server mode"
run bench_server "$mb" "$trips"
run bench_server "$mb" "$trips" --pin | tail -n +3
