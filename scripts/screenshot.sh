#!/usr/bin/env bash
# screenshot.sh [BUILD_DIR] [OUT_DIR]: pictures of every window of TELVAR_CONFIG_1P and korvservicectrlp.
# Runs the program under Xvfb inside the network sandbox, with devsim playing two
# converters that answer its broadcast search; the program's --screenshot option walks
# through the windows and saves one PNG per window into OUT_DIR (default
# BUILD_DIR/screenshots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${2:-$build/screenshots}
mkdir -p "$out"

if [ -z "${KORV_IN_SANDBOX:-}" ]; then
    exec env KORV_IN_SANDBOX=1 "$root/scripts/sandbox.sh" "$0" "$build" "$out"
fi

"$build/bin/devsim" converter --count 2 >"$out/devsim.log" 2>&1 &
devsim=$!
trap 'kill "$devsim" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    grep -q ready "$out/devsim.log" && break
    sleep 0.1
done

xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/TELVAR_CONFIG_1P" --screenshot "$out"
ls "$out"/*.png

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
