#!/usr/bin/env bash
# Builds the four packages; usage() below says which and where.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${LATCHECK_JOBS:-$(nproc)}

usage() {
    cat <<'EOF'
Builds the packages of latcheck and latseal, each in Release from a build
directory of its own, and gathers them in one folder, each with its SHA-256
checksum (PACKAGE.sha256):

  latcheck-VERSION-linux-ARCH.tar.gz   build-package (cpack -G TGZ)
  latcheck_VERSION_ARCH.deb            build-package (cpack -G DEB)
  latcheck-VERSION-windows-x64.zip     build-package-win, mingw-w64 (cpack -G ZIP)
  latcheck-VERSION-windows-x64.msi     build-package-win (scripts/make-msi.sh, wixl)

  scripts/package.sh [--out DIR] [--check]

--out DIR   where the packages go (default: out/packages in the source tree)
--check     then check them (tests/package/package_check.sh): install into
            a scratch prefix and run the example from there, the same from
            the unpacked .tar.gz, the .deb's list, fields and lintian, the
            .deb unpacked into a scratch root, the hardening of the Linux
            programs and the PE flags of the Windows ones, the Windows
            pages, the signatures, the ZIP's programs on the example under
            Wine, and the MSI installed, run, upgraded and removed under
            Wine; the licence in each, the checksums

Inside a git work tree, SOURCE_DATE_EPOCH defaults to the time of the last
commit, so that two builds of one commit give the same .deb and .tar.gz.

Authenticode: when LATCHECK_SIGN_KEY and LATCHECK_SIGN_CERT name a private
key and its certificate chain (PEM; LATCHECK_SIGN_PASSWORD_FILE a file
holding the key's password, LATCHECK_SIGN_TIMESTAMP a time-stamp server),
latcheck.exe, latseal.exe and the MSI are signed with osslsigncode; without
them they are left unsigned. --check without them signs with a throw-away
certificate of its own and verifies the signatures.

Installs the Debian packages it needs with apt-get when they are missing
and it runs as root; otherwise names them and stops.
EOF
}

out=$root/out/packages
check=0
while [ $# -gt 0 ]; do
    case "$1" in
        --out)
            out=${2:?--out needs a directory}
            shift
            ;;
        --check) check=1 ;;
        -h | --help)
            usage
            exit 0
            ;;
        *)
            echo "package.sh: unknown option '$1'" >&2
            usage >&2
            exit 2
            ;;
    esac
    shift
done
case $out in
    /*) ;;
    *) out=$root/$out ;;
esac

# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
# shellcheck source=lib/sign.sh source-path=SCRIPTDIR
source scripts/lib/sign.sh
needs=(
    "cmake cmake"
    "/usr/include/openssl/evp.h libssl-dev"
    "gzip gzip"
    "python3 python3"
    "file file"
    "dpkg-shlibdeps dpkg-dev"
    "x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64-posix"
    "x86_64-w64-mingw32-windres binutils-mingw-w64-x86-64"
    "mandoc mandoc"
    "wixl wixl"
    "msibuild msitools"
    "osslsigncode osslsigncode"
    "openssl openssl"
)
if [ "$check" = 1 ]; then
    needs+=("lintian lintian" "/usr/lib/wine/wine64 wine64" "hardening-check devscripts")
fi
need_packages package.sh "${needs[@]}"

# The dates the packages hold (the Debian changelog's, the files') are those
# of the last commit, not of the build.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
    export SOURCE_DATE_EPOCH
fi
version=$(sed -n 's/^project(latcheck VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# add_top_folder_entry TARBALL: CPack's archive holds an entry for every
# folder in it but the top one, which an unpacker then makes with modes and
# a date of its own. Writes TARBALL again with that entry first (mode 755,
# root's, dated as the latest folder in it), every member and the date in
# the gzip header kept, so that two builds of one commit still give the same
# bytes.
add_top_folder_entry() {
    python3 - "$1" <<'EOF'
import gzip, io, sys, tarfile
path = sys.argv[1]
with open(path, "rb") as packed:
    raw = packed.read()
stamp = int.from_bytes(raw[4:8], "little")
source = tarfile.open(fileobj=io.BytesIO(gzip.decompress(raw)))
members = source.getmembers()
top = members[0].name.split("/")[0]
if any(member.name == top for member in members):
    sys.exit(0)
folder = tarfile.TarInfo(top)
folder.type = tarfile.DIRTYPE
folder.mode = 0o755
folder.uname = folder.gname = "root"
folder.mtime = max(member.mtime for member in members if member.isdir())
archive = io.BytesIO()
with tarfile.open(fileobj=archive, mode="w", format=tarfile.PAX_FORMAT) as target:
    target.addfile(folder)
    for member in members:
        target.addfile(member, source.extractfile(member) if member.isfile() else None)
with open(path, "wb") as packed:
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=stamp) as compressed:
        compressed.write(archive.getvalue())
EOF
}

# build_programs BUILD_DIR CMAKE_OPTIONS...: configures BUILD_DIR for a
# Release build of the two programs alone and builds them, linked afresh,
# so that no signature of an earlier run is carried over.
build_programs() {
    local build=$1
    shift
    echo "== $build: the programs"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLATCHECK_TESTS=OFF -DLATCHECK_WERROR=ON "$@"
    rm -f "$build"/latcheck "$build"/latseal "$build"/latcheck.exe "$build"/latseal.exe
    cmake --build "$build" -j "$jobs" --target latcheck latseal
}

# make_packages BUILD_DIR GENERATORS: lets cpack make the packages of the
# programs built in BUILD_DIR.
make_packages() {
    local build=$1 generators=$2
    echo "== $build: $generators"
    rm -rf "$build/packages"
    (cd "$build" && cpack -G "$generators")
}

# The Linux build (the .deb and the .tar.gz) takes the distribution's
# hardening flags: fortified C library calls, the strong stack protector,
# full RELRO with every symbol bound at load. The compiler makes PIE by
# default. The stack clash probes and the control-flow marks that later
# dpkg releases add to hardening=+all (its "branch" and "stackclash"
# features) are asked for where dpkg-buildflags does not give them yet, so
# that hardening-check finds every feature it looks for; the check reads
# all of them back.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
hardened_cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
more_flags=(-fstack-clash-protection)
# The control-flow marks are x86's (CET).
[ "$(uname -m)" = x86_64 ] && more_flags+=(-fcf-protection)
for flag in "${more_flags[@]}"; do
    [[ " $hardened_cxxflags " == *" $flag"[\ =]* ]] || hardened_cxxflags+=" $flag"
done
hardened_ldflags=$(dpkg-buildflags --get LDFLAGS)
build_programs build-package "-DCMAKE_CXX_FLAGS=$hardened_cxxflags" \
    "-DCMAKE_EXE_LINKER_FLAGS=$hardened_ldflags"
make_packages build-package "TGZ;DEB"
tarball=build-package/packages/latcheck-$version-linux-$(uname -m).tar.gz
add_top_folder_entry "$tarball"
(cd "$(dirname "$tarball")" && sha256sum "$(basename "$tarball")" > "$(basename "$tarball").sha256")
# The check signs with a throw-away certificate of its own when no key is
# given, so that it can verify the signatures.
if [ "$check" = 1 ] && [ -z "${LATCHECK_SIGN_KEY:-}" ] && [ -z "${LATCHECK_SIGN_CERT:-}" ]; then
    echo "== a throw-away signing certificate for the check"
    rm -rf build-package-win/test-signer
    make_test_signer build-package-win/test-signer
fi
# The Windows programs are linked stripped and signed before they are
# packed: a strip at packing time would break the signature.
build_programs build-package-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
sign_windows_files build-package-win/latcheck.exe build-package-win/latseal.exe
make_packages build-package-win ZIP

# The MSI installs what the ZIP holds, from an install of the same build.
echo "== build-package-win: MSI"
msi_root="build-package-win/msi-root"
rm -rf "$msi_root"
cmake --install build-package-win --prefix "$msi_root" >/dev/null
msi=latcheck-$version-windows-x64.msi
scripts/make-msi.sh "$msi_root" "$version" "build-package-win/packages/$msi"
sign_windows_files "build-package-win/packages/$msi"
(cd build-package-win/packages && sha256sum "$msi" > "$msi.sha256")

rm -rf "$out"
mkdir -p "$out"
for package in build-package/packages/*.tar.gz build-package/packages/*.deb \
    build-package-win/packages/*.zip "build-package-win/packages/$msi"; do
    cp "$package" "$package.sha256" "$out/"
done
echo "== packages in $out"
ls -l "$out"

if [ "$check" = 1 ]; then
    # The Windows programs run in a Wine prefix of their build directory,
    # booted once and kept for the next run.
    export WINE=/usr/lib/wine/wine64
    export WINEPREFIX=$root/build-package-win/wineprefix
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== booting the Wine prefix $WINEPREFIX"
        bash tests/lib/test_lib.sh wine-run "$WINEPREFIX" "$WINE" wineboot --init
        "$(dirname "$WINE")/wineserver" -w
    fi
    tests/package/package_check.sh "$out" "$root/build-package" "$root/build-package-win"
fi
