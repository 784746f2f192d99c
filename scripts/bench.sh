#!/usr/bin/env bash
# bench.sh [BUILD_DIR] [bench_client options]: the Client-mode benchmark
# (korvp beside socat), once with every process pinned to CPU 0 and once
# unpinned, the same for Server mode (bench_server), the redirector beside
# korvp and socat (bench_redirector), then 1000 idle ports
# (bench_idle); everything inside the network sandbox.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
cmake --build "$dir" --target bench_client bench_pollbridge bench_server bench_idle bench_redirector korvp Brantel_VSP devsim korv_lang >/dev/null
echo "== pinned (taskset -c 0)"
"$root/scripts/sandbox.sh" taskset -c 0 "$dir/bin/bench_client" "$@"
echo "== unpinned"
"$root/scripts/sandbox.sh" "$dir/bin/bench_client" --only rtt,up,down "$@"
echo "== Server mode, pinned"
"$root/scripts/sandbox.sh" "$dir/bin/bench_server" 64 2000 --pin
echo "== Server mode, unpinned"
"$root/scripts/sandbox.sh" "$dir/bin/bench_server" 64 2000
echo "== Brantel_VSP beside korvp and socat (client role)"
"$root/scripts/sandbox.sh" "$dir/bin/bench_redirector" --only rtt,up,down
echo "== 1000 idle ports"
"$root/scripts/sandbox.sh" "$dir/bin/bench_idle" --ports 1000
