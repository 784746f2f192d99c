#!/usr/bin/env bash
# screenshot.sh [BUILD_DIR] [OUT_DIR]: pictures of every window of TELVAR_CONFIG_1P
# and of korvp (in English and in Chinese). Runs the programs under Xvfb inside the
# network sandbox: devsim plays two converters for TELVAR_CONFIG_1P and four port
# manager devices (echo) for korvp, whose tour holds every port open with data
# flowing so that the list shows live ports with moving byte counts. Each program's
# --screenshot option walks through its windows and saves one PNG per window into
# OUT_DIR (default BUILD_DIR/screenshots; korvp's into korvp-en/ and korvp-zh/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${2:-$build/screenshots}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac
mkdir -p "$out"

if [ -z "${KORV_IN_SANDBOX:-}" ]; then
    exec env KORV_IN_SANDBOX=1 "$root/scripts/sandbox.sh" "$0" "$build" "$out"
fi

pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

wait_ready() { # log file
    for _ in $(seq 100); do
        grep -q ready "$1" && return 0
        sleep 0.1
    done
    echo "devsim did not start (see $1)" >&2
    return 1
}

"$build/bin/devsim" converter --count 2 >"$out/devsim.log" 2>&1 &
pids+=($!)
wait_ready "$out/devsim.log"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/TELVAR_CONFIG_1P" --screenshot "$out"

# korvp: four Client ports on four echo devices, in each language.
ports=()
for i in 1 2 3 4; do
    log="$out/devsim-korv$i.log"
    "$build/bin/devsim" korv-device --port 0 --mode echo >"$log" 2>&1 &
    pids+=($!)
    wait_ready "$log"
    ports+=("$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$log" | head -1)")
done
for lang in en:English.ini zh:Chinese.ini; do
    tag=${lang%%:*}
    home=$(mktemp -d)
    portdir=$(mktemp -d)
    mkdir -p "$home/Language"
    cp "$build"/bin/Language/*.ini "$home/Language/"
    # The shipped defaults with the language, the run mode and four ports.
    {
        sed '/^\[GlobalSet\]/a Global_Language='"${lang#*:}"'\nRunMode=Client\nGUIUpdateInterval=1\nStart_FormMode=1' \
            "$build/bin/KORV.INI"
        printf '\n[VSP]\n'
        n=5
        for p in "${ports[@]}"; do
            printf 'COM%d=127.0.0.1:%d;Active;Client\n' "$n" "$p"
            n=$((n + 1))
        done
    } >"$home/KORV.INI"
    mkdir -p "$out/korvp-$tag"
    KORV_HOME="$home" KORV_PORT_DIR="$portdir" KORV_AUTOSTART_DIR="$home/autostart" \
        xvfb-run -a -s "-screen 0 1280x900x24" "$build/bin/korvp" --screenshot "$out/korvp-$tag"
    rm -rf "$home" "$portdir"
done
ls "$out"/*.png "$out"/korvp-*/*.png
