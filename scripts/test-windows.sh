#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 in build-win and runs the
# whole suite against them under Wine: the unit tests, the end-to-end cases,
# the command-line and debugger-channel checks, and then the GUI checks on a
# virtual X display. Installs the Debian packages this needs when they are
# missing and the script runs as root; otherwise stops and names them.
set -euo pipefail
cd "$(dirname "$0")/.."
build="build-win"
jobs=$(nproc)

# What the Windows tests use, and the Debian package that provides it.
needs=(
    "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
    "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
    "/usr/lib/wine/wine64 wine64"
    "/usr/src/googletest/CMakeLists.txt googletest"
    "Xvfb xvfb"
    "xdotool xdotool"
    "xprop x11-utils"
    "import imagemagick"
)
# Fills `missing` with the packages of whatever is not there.
find_missing() {
    missing=()
    local need thing package
    for need in "${needs[@]}"; do
        read -r thing package <<< "$need"
        if [[ $thing == /* ]]; then
            [ -e "$thing" ] && continue
        else
            command -v "$thing" >/dev/null && continue
        fi
        missing+=("$package")
    done
}
find_missing
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
        echo "test-windows: the Windows tests need these Debian packages: ${missing[*]}" >&2
        echo "test-windows: install them (as root: apt-get install ${missing[*]}) and run again" >&2
        exit 1
    fi
    # Wine's fonts, so the notice shows its text. Recommendations are taken
    # too: that is the set of packages these tests were first run with.
    packages=("${missing[@]}")
    [[ " ${missing[*]} " == *" wine64 "* ]] && packages+=(fonts-wine)
    echo "== installing ${packages[*]}"
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y "${packages[@]}"
    find_missing
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "test-windows: still missing after the install: ${missing[*]}" >&2
        exit 1
    fi
fi

echo "== Windows build (mingw-w64), warnings as errors"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLATCHECK_WERROR=ON
cmake --build "$build" -j "$jobs"

status=0
echo "== Windows tests under Wine"
ctest --test-dir "$build" -j "$jobs" --timeout 120 --output-on-failure || status=1

echo "== Windows GUI checks under Xvfb"
tests/gui/gui_check.sh "$build" || status=1
exit "$status"
