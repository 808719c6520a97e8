#!/bin/sh
# Installs the Debian packages that building, running and testing need, when any is missing.
# Usage: tools/install-deps.sh [extra package...]
set -eu

packages="cmake ninja-build g++ make pkg-config python3 clang-format zlib1g-dev qt6-base-dev libfontconfig-dev
libgtest-dev libbenchmark-dev fonts-wine clang libclang-rt-14-dev
desktop-file-utils appstream dpkg-dev file fakeroot lintian
qt6-translations-l10n xvfb x11-utils dbus-daemon dbus-x11 at-spi2-core python3-pyatspi weston qt6-wayland $*"

missing=""
for p in $packages; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# shellcheck disable=SC2086
$sudo apt-get install -y -q --no-install-recommends $missing
