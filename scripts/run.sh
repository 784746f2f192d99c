#!/usr/bin/env bash
# The main job: installs what is needed, builds everything and starts korvp:
# the desktop program when a display is there ($DISPLAY / $WAYLAND_DISPLAY),
# headless otherwise (ports from build/bin/KORV.INI; Ctrl+C stops them and
# saves). Arguments are passed on (e.g. --headless).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORV_BUILD_TESTS=OFF
if [ ! -x build/bin/korvp ]; then
    echo "korvp was not built (see the build output above)" >&2
    exit 1
fi
exec build/bin/korvp "$@"
