#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 in build-win and runs the
# whole suite against them under Wine: the unit tests, the end-to-end cases,
# the command-line and debugger-channel checks, and then the GUI checks on a
# virtual X display. Installs the Debian packages this needs when they are
# missing and the script runs as root; otherwise stops and names them.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/help.sh source-path=SCRIPTDIR
source scripts/lib/help.sh
no_arguments test-windows.sh scripts/test-windows.sh "$@"
build="build-win"
jobs=${LATCHECK_JOBS:-$(nproc)}

# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
# What the Windows tests use, and the Debian package that provides it. Wine's
# fonts, so the notice shows its text; mandoc, for the manual pages as HTML
# that the Windows install holds.
need_packages test-windows \
    "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix" \
    "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64" \
    "/usr/lib/wine/wine64 wine64" \
    "/usr/share/wine/fonts/courier.ttf fonts-wine" \
    "/usr/src/googletest/CMakeLists.txt googletest" \
    "Xvfb xvfb" \
    "xdotool xdotool" \
    "xprop x11-utils" \
    "import imagemagick" \
    "xmllint libxml2-utils" \
    "python3 python3" \
    "mandoc mandoc"

echo "== Windows build (mingw-w64), warnings as errors"
cmake --preset win -B "$build"
cmake --build "$build" -j "$jobs"

status=0
echo "== Windows tests under Wine"
ctest --test-dir "$build" -j "$jobs" --timeout 120 --output-on-failure --no-tests=error || status=1

echo "== Windows GUI checks under Xvfb"
tests/gui/gui_check.sh "$build" || status=1
exit "$status"
