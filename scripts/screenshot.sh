#!/usr/bin/env bash
# screenshot.sh [BUILD_DIR] [OUT_DIR]: pictures of every window of TELVAR_CONFIG_1P,
# korvp (English and Chinese), korvservicectrlp and Brantel_VSP.
# Runs the programs under Xvfb inside the network sandbox, with devsim playing the
# devices: two converters for TELVAR_CONFIG_1P, four port manager devices (echo) for
# korvp, whose tour holds every port open with data flowing, plus three devices
# answering the device detector's search and a management console for korvp's
# device tool pictures (30-*.png), and for Brantel_VSP an
# I/O controller on TCP plus two device servers answering its search. Each program's
# --screenshot option walks through its windows and saves one PNG per window into
# OUT_DIR (default BUILD_DIR/screenshots; korvp's into korvp-en/ and korvp-zh/,
# Brantel_VSP's into redirector/).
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
# Three devices for the detector on the search port written into KORV.INI below.
scanport=6799
"$build/bin/devsim" muster-device --port "$scanport" --count 3 --name KV-DS \
    --ip 10.231.0.50 --firmware "V2.1.0 2026-11" >"$out/devsim-muster.log" 2>&1 &
pids+=($!)
wait_ready "$out/devsim-muster.log"
for lang in en:English.ini zh:Chinese.ini; do
    tag=${lang%%:*}
    # The management console the tour logs in to, talking the tour's language;
    # korvp reads it from KORV_TOUR_CONSOLE=host:port (see manager/app/main.cpp).
    clog="$out/devsim-console-$tag.log"
    "$build/bin/devsim" device-console --listen 127.0.0.1 --port 0 --password 1234 \
        --lang "$tag" >"$clog" 2>&1 &
    cpid=$!
    pids+=($cpid)
    wait_ready "$clog"
    cport=$(sed -n 's/^ready \([0-9]*\).*/\1/p' "$clog" | head -1)
    home=$(mktemp -d)
    portdir=$(mktemp -d)
    mkdir -p "$home/Language"
    cp "$build"/bin/Language/*.ini "$home/Language/"
    # The shipped defaults with the language, the run mode and four ports.
    {
        sed '/^\[GlobalSet\]/a Global_Language='"${lang#*:}"'\nRunMode=Client\nGUIUpdateInterval=1\nStart_FormMode=1\nendevscan=1\nScanDevPort='"$scanport" \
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
        KORV_TOUR_CONSOLE="127.0.0.1:$cport" KORV_TOUR_CONSOLE_PASSWORD=1234 KORV_TOUR_DEVICES=3 \
        xvfb-run -a -e "$out/xvfb-korvp-$tag.log" -s "-screen 0 1280x900x24" "$build/bin/korvp" --screenshot "$out/korvp-$tag"
    rm -rf "$home" "$portdir"
    kill "$cpid" 2>/dev/null || true
done
ls "$out"/*.png "$out"/korvp-*/*.png

# korvservicectrlp in English and in Chinese: the service shows as installed (a unit
# file in a private unit folder) and a start fails (a systemctl that refuses), so
# the status line's failure text is in the pictures too.
for lang in English Chinese; do
    home=$(mktemp -d)
    units=$(mktemp -d)
    printf '[GlobalSet]\nGlobal_Language=%s.ini\nRunMode=Client\nendevscan=0\nAutoStartWithWindows=0\n' \
        "$lang" >"$home/KORV.INI"
    printf '[Unit]\nDescription=KORVService\n' >"$units/KORVService.service"
    printf '#!/bin/sh\necho "Failed to start KORVService.service: Unit KORVService.service not found." >&2\nexit 5\n' \
        >"$units/systemctl"
    chmod +x "$units/systemctl"
    KORV_HOME="$home" KORV_SYSTEMD_DIR="$units" KORV_SYSTEMCTL="$units/systemctl" \
        xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/korvservicectrlp" --screenshot "$out"
    rm -rf "$home" "$units"
done
ls "$out"/korvservicectrlp*.png

# Brantel_VSP: an I/O controller on TCP and two devices answering the search.
vsp="$out/redirector"
mkdir -p "$vsp"
"$build/bin/devsim" brantel-device --kind io --inputs 5a --outputs 81 >"$vsp/device.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^ready' "$vsp/device.log" && break
    sleep 0.1
done
devport=$(sed -n 's/^ready //p' "$vsp/device.log" | head -1)
"$build/bin/devsim" brantel-search --ip 127.0.0.1 --data-port "$devport" --nvt \
    >"$vsp/search1.log" 2>&1 &
pids+=($!)
"$build/bin/devsim" brantel-search --mac 02:00:00:12:3A:C7 --ip 10.231.0.1 --data-port 10001 \
    --nvt --tea --tcp-setup >"$vsp/search2.log" 2>&1 &
pids+=($!)
for f in search1 search2; do
    for _ in $(seq 100); do
        grep -q '^ready' "$vsp/$f.log" && break
        sleep 0.1
    done
done
rm -f "$vsp/VSP.conf"
KORV_PORT_DIR="$vsp/ports" xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/Brantel_VSP" \
    --screenshot "$vsp" "-i127.0.0.1:$devport" -c5 -N1 -F0 -W0 -L1
ls "$vsp"/*.png
