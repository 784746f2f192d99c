#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the programs and the tests need.
# Idempotent: does nothing when everything is there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev libqt6opengl6-dev libgl-dev
    libgtest-dev libgmock-dev
    libopencc-dev libtelnet-dev
    clang-14 libclang-rt-14-dev
    socat xvfb xauth iproute2 util-linux procps qt6-translations-l10n
    libsystemd-dev systemd fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
