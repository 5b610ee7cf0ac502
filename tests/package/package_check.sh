#!/usr/bin/env bash
# Checks the packages scripts/package.sh made, as the people who install them
# would use them: every package holds what it should and nothing else, and
# the programs it installs run the example kit it ships to the outcomes the
# example is made for (return number 1 passes, 2 fails, 3 is not run).
#
#   package_check.sh PACKAGE_DIR BUILD_DIR
#
# PACKAGE_DIR holds the .tar.gz, the .deb and the ZIP; BUILD_DIR is the
# Linux build they came from, installed from once more into a scratch
# prefix. WINE and WINEPREFIX name the Wine loader and a booted prefix for
# the ZIP's programs.
set -u

packages=$(cd "${1:?usage: package_check.sh PACKAGE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: package_check.sh PACKAGE_DIR BUILD_DIR}" && pwd)
: "${WINE:?}" "${WINEPREFIX:?}"
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$source_dir/tests/lib/test_lib.sh"
make_scratch latcheck-packages

pass_text="This system/device has PASSED the PCI Latency testing"
fail_text="The PCI Latency testing has resulted in a FAIL for this system/device"
version=$(sed -n 's/^project(latcheck VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "package_check: no project version in CMakeLists.txt" >&2; exit 2; }

# The files of the sources that every package ships, by name: the documents
# and the example kit, and the manual pages where Linux ships them.
source_files() {
    (cd "$source_dir" && ls -1 "$@" 2>/dev/null)
}
documents=$(source_files docs/*.md)
examples=$(source_files examples/*)
manual_pages=$(cd "$source_dir/docs" 2>/dev/null && ls -1 ./*.1 2>/dev/null | sed 's|^\./||')

# The files a Linux install holds under its prefix, one a line, sorted;
# DEB adds what the Debian package holds on top and compresses the pages.
expected_linux_files() {
    local deb=${1:-}
    {
        echo bin/latcheck
        echo bin/latseal
        echo share/doc/latcheck/README.md
        printf 'share/doc/latcheck/%s\n' $documents $examples
        local page
        for page in $manual_pages; do
            echo "share/man/man1/$page${deb:+.gz}"
        done
        if [ -n "$deb" ]; then
            echo share/doc/latcheck/copyright
            echo share/doc/latcheck/changelog.gz
        fi
    } | sort
}

# files_under DIR: the files under DIR, relative to it, sorted.
files_under() {
    (cd "$1" && find . -type f | sed 's|^\./||' | sort)
}

# same_list WHAT EXPECTED ACTUAL: the two lists are equal; shows the
# difference when they are not.
same_list() {
    if [ "$2" = "$3" ]; then
        record_pass "$1"
    else
        record_failure "$1; expected (<) and found (>):"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2
    fi
}

# check_example WHAT LATSEAL LATCHECK KIT: runs the example of the kit in
# KIT with the programs given (commands, which may carry a launcher), as a
# harness lays it out: the sealed requirements in the parent of the working
# directory, the latency log in it.
check_example() {
    local what=$1 latseal=$2 latcheck=$3 kit=$4 number
    for number in 1 2 3; do
        local dir=$scratch/run-$what-$number
        mkdir -p "$dir/work"
        cp "$kit/pcilatreq.txt" "$dir/pcilatreq.ini"
        cp "$kit/alpcilat.log" "$dir/work/alpcilat.log"
        (cd "$dir" && $latseal seal pcilatreq.ini >/dev/null 2>&1)
        expect "$what: latseal seals the example's requirements" \
            [ "$(head -c 12 "$dir/pcilatreq.ini")" = "Crypt-951116" ]
        (cd "$dir/work" && $latcheck -r "$number" >"$dir/out.txt" 2>"$dir/err.txt" </dev/null)
        expect "$what: latcheck -r $number exits 0" [ "$?" -eq 0 ]
        local last
        last=$(tail -n 1 "$dir/work/alpcilat.log" | tr -d '\r')
        case $number in
            1) expect "$what: return number 1 passes" [ "$last" = "$pass_text" ] ;;
            2) expect "$what: return number 2 fails" [ "$last" = "$fail_text" ] ;;
            3) expect "$what: return number 3 is not run: the latency log is left as it was" \
                cmp -s "$dir/work/alpcilat.log" "$kit/alpcilat.log" ;;
        esac
        if [ "$number" = 3 ]; then
            expect "$what: return number 3 writes no result log" [ ! -e "$dir/work/latcheck.log" ]
        else
            expect "$what: return number $number copies the latency log to latcheck.log" \
                cmp -s "$dir/work/latcheck.log" "$dir/work/alpcilat.log"
        fi
        expect "$what: the requirements file is sealed again after -r $number" \
            [ "$(head -c 12 "$dir/pcilatreq.ini")" = "Crypt-951116" ]
    done
}

# ---------------------------------------------------------------------------
# cmake --install into a scratch prefix

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.out" 2>&1
expect "cmake --install succeeds" [ "$?" -eq 0 ]
same_list "the install holds the programs, pages, README, documents and example kit" \
    "$(expected_linux_files)" "$(files_under "$prefix")"
for program in latcheck latseal; do
    expect "the installed $program names the project version" \
        [ "$(cd "$scratch" && "$prefix/bin/$program" --version)" = "$program $version" ]
done
check_example install "$prefix/bin/latseal" "$prefix/bin/latcheck" "$prefix/share/doc/latcheck/examples"

# ---------------------------------------------------------------------------
# The .tar.gz

tarball=$packages/latcheck-$version-linux-$(uname -m).tar.gz
expect "the .tar.gz is named for the version" [ -f "$tarball" ]
mkdir -p "$scratch/tar"
tar -xzf "$tarball" -C "$scratch/tar"
top=$scratch/tar/latcheck-$version-linux-$(uname -m)
same_list "the .tar.gz holds one folder with what the install holds" \
    "$(expected_linux_files)" "$(files_under "$top" 2>/dev/null)"
check_example tar.gz "$top/bin/latseal" "$top/bin/latcheck" "$top/share/doc/latcheck/examples"

# ---------------------------------------------------------------------------
# The .deb

arch=$(dpkg --print-architecture)
deb=$packages/latcheck_${version}_$arch.deb
expect "the .deb is named for the version and the architecture" [ -f "$deb" ]
listed=$(dpkg -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sed 's|^\./usr/||' | sort)
same_list "dpkg -c lists the programs, pages, documents, example kit, copyright and changelog" \
    "$(expected_linux_files deb)" "$listed"
expect "dpkg -c shows every entry owned by root" \
    [ -z "$(dpkg -c "$deb" | awk '$2 != "root/root"')" ]
field() { dpkg-deb --field "$deb" "$1"; }
expect "the .deb is the package latcheck" [ "$(field Package)" = latcheck ]
expect "the .deb's version is the project version" [ "$(field Version)" = "$version" ]
expect "the .deb's architecture is the machine's" [ "$(field Architecture)" = "$arch" ]
expect "the .deb names a maintainer with an address" grep -qE '^.+ <[^ ]+@[^ ]+>$' <<<"$(field Maintainer)"
expect "the .deb's section is utils" [ "$(field Section)" = utils ]
expect "the .deb describes itself" [ "$(field Description | wc -l)" -ge 3 ]
# Computed from the programs' libraries, so each comes with its least version.
for library in libc6 'libstdc\+\+6'; do
    expect "the .deb depends on ${library//\\/} with a version" \
        grep -qE "(^|, )$library \(>= [0-9.]+\)(,|$)" <<<"$(field Depends)"
done
lintian --fail-on error "$deb" >"$scratch/lintian.out" 2>&1
expect "lintian finds no error in the .deb" [ "$?" -eq 0 ]
sed 's/^/  lintian: /' "$scratch/lintian.out"
debroot=$scratch/debroot
dpkg -x "$deb" "$debroot"
expect "the unpacked .deb's latseal runs" [ "$("$debroot/usr/bin/latseal" --version)" = "latseal $version" ]
check_example deb "$debroot/usr/bin/latseal" "$debroot/usr/bin/latcheck" \
    "$debroot/usr/share/doc/latcheck/examples"
for page in $manual_pages; do
    expect "the .deb's manual page $page is compressed and unpacks" \
        gzip -t "$debroot/usr/share/man/man1/$page.gz"
done

# ---------------------------------------------------------------------------
# The ZIP for Windows

zip=$packages/latcheck-$version-windows-x64.zip
expect "the ZIP is named for the version" [ -f "$zip" ]
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
top=$scratch/zip/latcheck-$version-windows-x64
expected=$(printf '%s\n' latcheck.exe latseal.exe README.md $documents $examples | sort)
same_list "the ZIP holds the two programs, the README, the documents and the example kit" \
    "$expected" "$(files_under "$top" 2>/dev/null)"
expect "latcheck.exe is a 64-bit Windows program" \
    grep -q 'PE32+ executable.*x86-64' <<<"$(file -b "$top/latcheck.exe")"
expect "latseal.exe is a 64-bit Windows console program" \
    grep -q 'PE32+ executable (console) x86-64' <<<"$(file -b "$top/latseal.exe")"
for text in README.md $documents $examples; do
    expect "the ZIP's $text is the source text with CR LF line ends" \
        cmp -s <(sed 's/\r$//; s/$/\r/' "$source_dir/$text") "$top/$text"
done
wine_environment "$WINEPREFIX"
check_example zip "$WINE $top/latseal.exe" "$WINE $top/latcheck.exe" "$top/examples"

finish packages
