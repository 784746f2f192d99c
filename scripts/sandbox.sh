#!/usr/bin/env bash
# sandbox.sh CMD...: runs CMD in the private test network namespace.
# Uses ../shared/tools/netsandbox beside the checkout when present, else the
# copy in tools/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sb="$root/../shared/tools/netsandbox"
[ -x "$sb" ] || sb="$root/tools/netsandbox"
exec "$sb" "$@"
