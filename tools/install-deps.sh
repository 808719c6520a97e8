#!/bin/sh
# Installs the Debian packages a step needs, when any is missing.
# Usage: tools/install-deps.sh run|package|format|test [extra package...]
#   run:     building and running the program (compiler, CMake, Ninja, Qt, zlib, translations, fonts)
#   package: all of run, and what CPack needs to make the Debian package (file)
#   format:  clang-format alone
#   test:    all of run, and what the tests need (GoogleTest, clang, display servers, the AT-SPI bus,
#            the packaging checks, Syncthing)
set -eu

run_packages="cmake ninja-build g++ make pkg-config dpkg-dev zlib1g-dev libdeflate-dev qt6-base-dev
libfontconfig-dev qt6-translations-l10n fonts-wine"
test_packages="$run_packages python3 clang-format libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
desktop-file-utils appstream file fakeroot lintian
xvfb x11-utils dbus-daemon dbus-x11 at-spi2-core python3-pyatspi weston qt6-wayland
orca speech-dispatcher speech-dispatcher-espeak-ng espeak-ng openbox xdotool libglib2.0-bin locales
syncthing"

step=${1:-test}
[ $# -gt 0 ] && shift
case "$step" in
    run) packages="$run_packages $*" ;;
    package) packages="$run_packages file $*" ;;
    format) packages="clang-format $*" ;;
    test) packages="$test_packages $*" ;;
    *) echo "usage: $0 run|package|format|test [package...]" >&2; exit 2 ;;
esac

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
