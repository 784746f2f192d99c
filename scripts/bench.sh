#!/usr/bin/env bash
# bench.sh [BUILD_DIR] [bench_client options]: every benchmark, inside the
# network sandbox, korvp always a process of its own beside socat:
#   client   Client mode (bench_client: round trip with the floor bridge,
#            throughput), pinned to CPU 0 and unpinned
#   server   Server mode (bench_server), pinned and unpinned
#   streams  100 ports streaming both ways at once: one korvp against 100 socats
#   redirector  Brantel_VSP beside korvp Client mode and socat (bench_redirector)
#   idle     1000 idle ports
#   scale    2500 and 4000 idle ports, then 10000 with kernel.pty.max raised for the
#            run (root; restored afterwards) and the open-file limit raised
# KORV_BENCH_PARTS (comma-separated, default all) picks some of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
case "$dir" in /*) ;; *) dir="$root/$dir" ;; esac
parts=",${KORV_BENCH_PARTS:-client,server,streams,redirector,idle,scale},"
want() { [[ $parts == *",$1,"* ]]; }
# A benchmark that fails says so and the next one still runs.
sandbox() { "$root/scripts/sandbox.sh" "$@" || echo "(failed with status $?)"; }
cmake --build "$dir" --target bench_client bench_pollbridge bench_server bench_idle bench_streams \
    bench_redirector korvp Brantel_VSP devsim korv_lang >/dev/null

if want client; then
    echo "== Client mode, pinned (taskset -c 0)"
    sandbox taskset -c 0 "$dir/bin/bench_client" "$@"
    echo "== Client mode, unpinned"
    sandbox "$dir/bin/bench_client" "$@"
fi
if want server; then
    echo "== Server mode, pinned"
    sandbox "$dir/bin/bench_server" 64 10000 --pin
    echo "== Server mode, unpinned"
    sandbox "$dir/bin/bench_server" 64 10000
fi
if want streams; then
    echo "== 100 ports streaming both ways"
    sandbox "$dir/bin/bench_streams" --ports 100
fi
if want redirector; then
    echo "== Brantel_VSP beside korvp and socat (client role)"
    sandbox "$dir/bin/bench_redirector" --only rtt,up,down
fi
if want idle; then
    echo "== 1000 idle ports"
    sandbox "$dir/bin/bench_idle" --ports 1000
fi
if want scale; then
    # Each idle port holds four descriptors in korvp (five while connected);
    # this program holds one per port and one per device connection. Where
    # root may not raise the hard open-file limit (no CAP_SYS_RESOURCE), that
    # limit bounds the port count; korvp names it for the ports that do not fit.
    echo "== 2500 idle ports"
    sandbox "$dir/bin/bench_idle" --ports 2500
    echo "== 4000 idle ports"
    sandbox "$dir/bin/bench_idle" --ports 4000 --nofile 65536
    if [ "$(id -u)" -ne 0 ]; then
        echo "== 10000 idle ports: skipped (raising kernel.pty.max needs root)"
    else
        old_pty_max=$(sysctl -n kernel.pty.max)
        restore() { sysctl -q -w kernel.pty.max="$old_pty_max"; }
        trap restore EXIT
        sysctl -q -w kernel.pty.max=16384
        echo "== 10000 idle ports (kernel.pty.max $old_pty_max -> 16384 for this run)"
        sandbox "$dir/bin/bench_idle" --ports 10000 --nofile 131072
        restore
        trap - EXIT
    fi
fi
