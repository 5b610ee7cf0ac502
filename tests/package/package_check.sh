#!/usr/bin/env bash
# Checks the packages scripts/package.sh made, as the people who install them
# would use them: every package holds what it should and nothing else (the
# licence included), its checksum file beside it matches, and the programs it
# installs run the example kit it ships to the outcomes the example is made
# for (return number 1 passes, 2 fails, 3 is not run). The MSI is installed
# silently into a Wine prefix of its own, run from the system PATH, upgraded
# by a package of a higher version and removed.
#
#   package_check.sh PACKAGE_DIR BUILD_DIR [WINDOWS_BUILD_DIR]
#
# PACKAGE_DIR holds the .tar.gz, the .deb, the ZIP and the MSI, each with
# its .sha256; BUILD_DIR is the Linux build they came from, installed from
# once more into a scratch prefix; WINDOWS_BUILD_DIR, the Windows build, is
# looked into for test seams where the mingw-w64 nm is at hand. WINE and WINEPREFIX name the Wine loader
# and a booted prefix for the ZIP's programs.
set -u

packages=$(cd "${1:?usage: package_check.sh PACKAGE_DIR BUILD_DIR}" && pwd)
build=$(cd "${2:?usage: package_check.sh PACKAGE_DIR BUILD_DIR}" && pwd)
windows_build=${3:+$(cd "$3" && pwd)}
: "${WINE:?}" "${WINEPREFIX:?}"
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$source_dir/tests/lib/test_lib.sh"
# shellcheck source=../../scripts/lib/sign.sh source-path=SCRIPTDIR
source "$source_dir/scripts/lib/sign.sh"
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
mapfile -t documents < <(source_files docs/*.md)
mapfile -t examples < <(source_files examples/*)
mapfile -t manual_pages < <(cd "$source_dir/docs" 2>/dev/null &&
    for page in *.1; do [ ! -e "$page" ] || echo "$page"; done)
# The manual pages as the Windows packages ship them, as HTML.
html_pages=()
for page in "${manual_pages[@]}"; do html_pages+=("docs/${page%.1}.html"); done

# The files a Linux install holds under its prefix, one a line, sorted;
# DEB adds what the Debian package holds on top and compresses the pages.
expected_linux_files() {
    local deb=${1:-}
    {
        echo bin/latcheck
        echo bin/latseal
        echo share/doc/latcheck/README.md
        # The Debian package names the licence in its copyright file.
        [ -n "$deb" ] || echo share/doc/latcheck/LICENSE
        printf 'share/doc/latcheck/%s\n' "${documents[@]}" "${examples[@]}"
        local page
        for page in "${manual_pages[@]}"; do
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

# crlf FILE: FILE with CR LF line ends, as the Windows packages ship text.
crlf() { sed 's/\r$//; s/$/\r/' "$1"; }

# lacks_pattern PATTERN TEXT: no line of TEXT matches the extended
# regular expression PATTERN.
lacks_pattern() { ! grep -qE -- "$1" <<<"$2"; }

# fails COMMAND...: the command fails.
fails() { ! "$@" </dev/null >/dev/null 2>&1; }

# checksum_matches PACKAGE: sha256sum -c of PACKAGE.sha256, in its folder.
checksum_matches() { (cd "$(dirname "$1")" && sha256sum --quiet -c "$(basename "$1").sha256"); }

# check_checksum PACKAGE: PACKAGE.sha256 lies beside PACKAGE, names it and
# holds its SHA-256.
check_checksum() {
    local package=$1 name
    name=$(basename "$package")
    expect "$name has its checksum file beside it" [ -f "$package.sha256" ]
    expect "$name.sha256 names $name" [ "$(awk '{ print $2 }' "$package.sha256" 2>/dev/null)" = "$name" ]
    expect "$name.sha256 holds the SHA-256 of $name" checksum_matches "$package"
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
        cp "$dir/pcilatreq.ini" "$dir/sealed.orig"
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
        expect "$what: the requirements file is left as it was sealed after -r $number" \
            cmp -s "$dir/pcilatreq.ini" "$dir/sealed.orig"
    done
}

# check_hardened WHAT DIR: the programs in DIR were built with the
# distribution's hardening flags, as hardening-check reads them back: PIE,
# the stack protector, fortified functions, full RELRO and binding at load.
# Control-flow marks are not asked for: the C runtime's start files of
# this distribution carry none, so the linker can give no program linked
# here the mark, and forcing it would claim what the start code lacks.
check_hardened() {
    local what=$1 dir=$2 program
    for program in latcheck latseal; do
        hardening-check --nocfprotection "$dir/$program" >"$scratch/hardening.out" 2>&1
        expect "$what: hardening-check passes $program" [ "$?" -eq 0 ]
        expect "$what: $program is PIE, stack-protected, fortified, with full RELRO, bound at load" \
            [ "$(grep -cE '^ (Position Independent Executable|Stack protected|Fortify Source functions|Read-only relocations|Immediate binding): yes' "$scratch/hardening.out")" -eq 5 ]
        sed 's/^/  hardening-check: /' "$scratch/hardening.out"
    done
}

# check_pe_flags PROGRAM: the Windows program is loaded at a random address
# (with the relocations for it), with no data run as code, and may use the
# whole 64-bit address space for that.
check_pe_flags() {
    local program=$1 name headers
    name=$(basename "$program")
    headers=$(x86_64-w64-mingw32-objdump -p "$program")
    for flag in DYNAMIC_BASE NX_COMPAT HIGH_ENTROPY_VA; do
        expect "$name is linked with $flag" grep -qx "[[:space:]]*$flag" <<<"$headers"
    done
    expect "$name keeps its relocations, so that it can be moved" \
        grep -q ' \.reloc ' <<<"$(x86_64-w64-mingw32-objdump -h "$program")"
}

# check_windows_page TOP HTML: the page HTML of the Windows package unpacked
# in TOP names no POSIX path or shell idiom (an absolute path such as
# /usr/share/doc, "2>&1", "| grep", "$?", "man -l"), and each of its links
# to a file leads to one that the package holds.
check_windows_page() {
    local top=$1 html=$2 text link missing=""
    text=$(sed 's/<[^>]*>//g' "$top/$html")
    expect "$html holds no POSIX path or shell idiom" \
        lacks_pattern '(^|[[:space:]("'"'"'])/[a-z]+/|2>&1|\| *grep|\$\?|man -l|TMPDIR' "$text"
    while IFS= read -r link; do
        [ -e "$top/$(dirname "$html")/$link" ] || missing+=" $link"
    done < <(grep -o 'href="[^"#:]*"' "$top/$html" | sed 's/^href="//; s/"$//')
    expect "every link of $html leads to a file of the package (missing:${missing:- none})" \
        [ -z "$missing" ]
}

# check_signature WHAT FILE: FILE carries an Authenticode signature that
# osslsigncode verifies against the signing certificate (or the CA file
# LATCHECK_SIGN_CAFILE), and a copy with one byte changed fails it.
check_signature() {
    local what=$1 file=$2 ca=${LATCHECK_SIGN_CAFILE:-${LATCHECK_SIGN_CERT:-}}
    if [ -z "$ca" ]; then
        record_failure "$what: no LATCHECK_SIGN_CERT to verify the signature with"
        return
    fi
    osslsigncode verify -CAfile "$ca" -in "$file" >"$scratch/verify.out" 2>&1
    expect "$what: osslsigncode verify passes its signature" [ "$?" -eq 0 ]
    expect "$what: the signature is SHA-256" grep -qi 'sha256' "$scratch/verify.out"
    local changed
    changed=$scratch/changed-$(basename "$file")
    cp "$file" "$changed"
    # A bit flipped well inside the signed part: past the headers, before
    # the signature at the end.
    python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    data = bytearray(f.read()); data[len(data) // 3] ^= 1; f.seek(0); f.write(data)' "$changed"
    expect "$what: a copy with one byte changed fails the verification" \
        fails osslsigncode verify -CAfile "$ca" -in "$changed"
    rm -f "$changed"
}

# check_unsigned_build PROGRAM: without a key the signing step leaves a
# program as it is and succeeds; with half a key pair it refuses, the
# program as it is.
check_unsigned_build() {
    local copy
    copy=$scratch/unsigned-$(basename "$1")
    cp "$1" "$copy"
    (unset LATCHECK_SIGN_KEY LATCHECK_SIGN_CERT && sign_windows_files "$copy") >/dev/null 2>&1
    expect "without a key the signing step succeeds" [ "$?" -eq 0 ]
    expect "without a key the program is left as it was" cmp -s "$1" "$copy"
    (unset LATCHECK_SIGN_CERT && LATCHECK_SIGN_KEY=$scratch/none.pem sign_windows_files "$copy") \
        >/dev/null 2>&1
    expect "a key without its certificate is refused" [ "$?" -ne 0 ]
    expect "a refused signing leaves the program as it was" cmp -s "$1" "$copy"
    rm -f "$copy"
}

# The names of the seams the tests and fuzz targets install (tests/support),
# which no program may carry: the fault seam and journal of the file
# operations, the files in memory, the memory plans, the line reader's
# restart, and the dictionary calls a test once reached through the
# expander's header. The walk down a code's chain (UnwindCode) is left out:
# it is the expander's own function now, which a compiler may keep as a
# local symbol, and the test compiles its own copy.
test_seam_names='ArmFileFault|ArmFileJournal|FileJournal|JournalRecord|JournalWritten|FaultHere'
test_seam_names+='|FaultedOperation|FileOperationCount|PutFaultSeamOver|ServeFilesFromMemory'
test_seam_names+='|MemoryFile|MemoryStream|ArmMemoryFault|MemoryFaultFired|ReuseReleasedMemory'
test_seam_names+='|RestartLineReaderAt|AllocateDictionary|FreeDictionary'

# check_no_test_seams WHAT NM FILE...: the symbols NM lists of the programs
# or objects FILE (demangled) name none of the test seams. A program without
# a symbol table (one linked stripped) shows nothing either way, so the check
# first asks for a function every program has (ExpandToSink, the expander's).
check_no_test_seams() {
    local what=$1 nm=$2 symbols
    shift 2
    symbols=$("$nm" -C "$@" 2>/dev/null)
    expect "$what has a symbol table to look in" grep -q 'ExpandToSink' <<<"$symbols"
    local found
    found=$(grep -oE -- "$test_seam_names" <<<"$symbols" | sort -u | tr '\n' ' ')
    if [ -z "$found" ]; then
        record_pass "$what holds no test seam"
    else
        record_failure "$what holds test seams: $found"
    fi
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
expect "the install's licence is the project's" cmp -s "$prefix/share/doc/latcheck/LICENSE" "$source_dir/LICENSE"
expect "the licence is the Apache License 2.0" \
    grep -q 'Apache License' "$source_dir/LICENSE"
check_example install "$prefix/bin/latseal" "$prefix/bin/latcheck" "$prefix/share/doc/latcheck/examples"
# The programs as linked, before the packages strip them.
for program in latcheck latseal; do
    check_no_test_seams "the release $program" nm "$build/$program"
done

# ---------------------------------------------------------------------------
# The .tar.gz

tarball=$packages/latcheck-$version-linux-$(uname -m).tar.gz
expect "the .tar.gz is named for the version" [ -f "$tarball" ]
check_checksum "$tarball"
mkdir -p "$scratch/tar"
tar -xzf "$tarball" -C "$scratch/tar"
top=$scratch/tar/latcheck-$version-linux-$(uname -m)
expect "the .tar.gz starts with an entry for its top folder, root's, mode 755" \
    [ "$(tar -tvzf "$tarball" | head -n 1 | awk '{ print $1, $2, $NF }')" = \
        "drwxr-xr-x root/root latcheck-$version-linux-$(uname -m)/" ]
same_list "the .tar.gz holds one folder with what the install holds" \
    "$(expected_linux_files)" "$(files_under "$top" 2>/dev/null)"
check_example tar.gz "$top/bin/latseal" "$top/bin/latcheck" "$top/share/doc/latcheck/examples"
check_hardened .tar.gz "$top/bin"
expect "the .tar.gz carries the licence" cmp -s "$top/share/doc/latcheck/LICENSE" "$source_dir/LICENSE"

# ---------------------------------------------------------------------------
# The .deb

arch=$(dpkg --print-architecture)
deb=$packages/latcheck_${version}_$arch.deb
expect "the .deb is named for the version and the architecture" [ -f "$deb" ]
check_checksum "$deb"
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
for library in libc6 'libstdc\+\+6' libssl3; do
    expect "the .deb depends on ${library//\\/} with a version" \
        grep -qE "(^|, )$library \(>= [0-9.]+\)(,|$)" <<<"$(field Depends)"
done
# The check's trust store: an empty folder of root's that only root may
# write, as the programs' folder is.
entry_of() { dpkg -c "$deb" | awk -v name="$1" '$NF == name { print $1, $2 }'; }
expect "the .deb holds the trust store /etc/latcheck/trusted, root's, mode 755" \
    [ "$(entry_of ./etc/latcheck/trusted/)" = "drwxr-xr-x root/root" ]
expect "the trust store's permissions are those of the programs' folder" \
    [ "$(entry_of ./etc/latcheck/trusted/)" = "$(entry_of ./usr/bin/)" ]
expect "the .deb's trust store holds no key" \
    [ -z "$(dpkg -c "$deb" | awk '$NF ~ /^\.\/etc\/latcheck\/trusted\/./')" ]
lintian --fail-on error --display-info "$deb" >"$scratch/lintian.out" 2>&1
expect "lintian finds no error in the .deb" [ "$?" -eq 0 ]
expect "lintian finds no hardening tag in the .deb, its notes included" \
    fails grep -q ' hardening-' "$scratch/lintian.out"
sed 's/^/  lintian: /' "$scratch/lintian.out"
debroot=$scratch/debroot
dpkg -x "$deb" "$debroot"
expect "the unpacked .deb's latseal runs" [ "$("$debroot/usr/bin/latseal" --version)" = "latseal $version" ]
check_example deb "$debroot/usr/bin/latseal" "$debroot/usr/bin/latcheck" \
    "$debroot/usr/share/doc/latcheck/examples"
check_hardened .deb "$debroot/usr/bin"
for page in "${manual_pages[@]}"; do
    expect "the .deb's manual page $page is compressed and unpacks" \
        gzip -t "$debroot/usr/share/man/man1/$page.gz"
done
copyright=$debroot/usr/share/doc/latcheck/copyright
expect "the .deb's copyright file is in the machine-readable form" \
    grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
expect "the .deb's copyright file puts every file under the Apache License 2.0" \
    grep -qzP 'Files: \*\nCopyright: [^\n]+\nLicense: Apache-2.0\n' "$copyright"
expect "the .deb's copyright file points at Debian's copy of the licence" \
    grep -q '/usr/share/common-licenses/Apache-2.0' "$copyright"
expect "the .deb's copyright file no longer reserves all rights" \
    fails grep -qi "all rights reserved" "$copyright"
# The changelog's date is that of the commit the package was built from
# (SOURCE_DATE_EPOCH), so that two builds of one commit give the same bytes.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    expect "the .deb's changelog is dated SOURCE_DATE_EPOCH" \
        grep -qF " -- $(dpkg-deb --field "$deb" Maintainer)  $(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S +0000')" \
        <(gzip -dc "$debroot/usr/share/doc/latcheck/changelog.gz")
fi

# ---------------------------------------------------------------------------
# The ZIP for Windows

zip=$packages/latcheck-$version-windows-x64.zip
expect "the ZIP is named for the version" [ -f "$zip" ]
check_checksum "$zip"
mkdir -p "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
top=$scratch/zip/latcheck-$version-windows-x64
windows_files=$(printf '%s\n' latcheck.exe latseal.exe README.md LICENSE.txt "${documents[@]}" \
    "${html_pages[@]}" "${examples[@]}" | sort)
same_list "the ZIP holds the two programs, the README, the licence, the documents, the manual pages as HTML and the example kit" \
    "$windows_files" "$(files_under "$top" 2>/dev/null)"
expect "latcheck.exe is a 64-bit Windows program" \
    grep -q 'PE32+ executable.*x86-64' <<<"$(file -b "$top/latcheck.exe")"
expect "latseal.exe is a 64-bit Windows console program" \
    grep -q 'PE32+ executable (console) x86-64' <<<"$(file -b "$top/latseal.exe")"
check_pe_flags "$top/latcheck.exe"
check_pe_flags "$top/latseal.exe"
check_signature "the ZIP's latcheck.exe" "$top/latcheck.exe"
check_signature "the ZIP's latseal.exe" "$top/latseal.exe"
check_unsigned_build "$top/latseal.exe"
# The Windows programs are linked stripped, so what they were linked from is
# looked at instead: every library and object of their release build, which
# builds no test.
windows_nm=x86_64-w64-mingw32-nm
if [ -n "$windows_build" ] && command -v "$windows_nm" >/dev/null; then
    mapfile -t windows_objects < <(find "$windows_build" \( -name '*.a' -o -name '*.obj' \) \
        -not -path '*/CMakeFiles/[0-9]*' | sort)
    check_no_test_seams "what the release latcheck.exe and latseal.exe are linked from" \
        "$windows_nm" "${windows_objects[@]}"
fi
for text in README.md "${documents[@]}" "${examples[@]}"; do
    expect "the ZIP's $text is the source text with CR LF line ends" \
        cmp -s <(crlf "$source_dir/$text") "$top/$text"
done
expect "the ZIP's LICENSE.txt is the licence with CR LF line ends" \
    cmp -s <(crlf "$source_dir/LICENSE") "$top/LICENSE.txt"
# The Windows pages are written for Windows (docs/windows), link to each
# other, and every link leads to a file of the package.
for page in "${manual_pages[@]}"; do
    html=docs/${page%.1}.html
    expect "the ZIP's $html is mandoc's HTML of the Windows page $page with CR LF line ends" \
        cmp -s <(mandoc -Thtml "$source_dir/docs/windows/$page" | crlf /dev/stdin) "$top/$html"
    expect "the ZIP's $html is a whole page with the NAME section" \
        grep -qE '<h1 class="Sh" id="NAME">' "$top/$html"
    check_windows_page "$top" "$html"
done
expect "the Windows page of latcheck links that of latseal" grep -q 'href="latseal.html"' "$top/docs/latcheck.html"
expect "the Windows page of latseal links that of latcheck" grep -q 'href="latcheck.html"' "$top/docs/latseal.html"
wine_environment "$WINEPREFIX"
check_example zip "$WINE $top/latseal.exe" "$WINE $top/latcheck.exe" "$top/examples"

# ---------------------------------------------------------------------------
# The MSI, in a Wine prefix of its own: installed silently, run from the
# system PATH, upgraded in place by a package of a higher version (made here
# from the ZIP's files), an older one refused, and removed without a trace;
# then installed with keys for the check's trust store.

msi=$packages/latcheck-$version-windows-x64.msi
expect "the MSI is named for the version" [ -f "$msi" ]
check_checksum "$msi"
check_signature "the MSI" "$msi"
msi_prefix=$scratch/msi-prefix
wine_environment "$msi_prefix"
wine_run "$WINE" wineboot --init >/dev/null 2>&1
"$(dirname "$WINE")/wineserver" -w
installed="$msi_prefix/drive_c/Program Files/latcheck"
install_folder="C:\\Program Files\\latcheck\\"
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'

# msiexec ARGS...: runs msiexec in the MSI's prefix; its exit status.
msiexec() { wine_run "$WINE" msiexec "$@" </dev/null >/dev/null 2>&1; }
# system_path: the system PATH as the registry holds it. It is never empty,
# so an empty answer is a query Wine lost while starting it, as it now and
# then does on a loaded machine: asked again, up to three times.
system_path() {
    local attempt path
    for attempt in 1 2 3; do
        path=$("$WINE" reg query "$environment_key" /v PATH </dev/null 2>/dev/null | tr -d '\r' |
            sed -n 's/^ *PATH *REG_[A-Z_]* *//p')
        [ -z "$path" ] || break
        echo "package_check: the registry query gave nothing (try $attempt of 3)" >&2
    done
    printf '%s\n' "$path"
}
# path_entries: how often the install folder stands in the system PATH.
path_entries() {
    system_path | tr ';' '\n' | grep -cixF "$install_folder"
}
# installed_entries: the entries of the installed-programs list for the
# product, as "NAME VERSION" lines.
installed_entries() {
    "$WINE" reg query "$uninstall_key" /s </dev/null 2>/dev/null | tr -d '\r' | awk '
        /^HKEY/ { name = ""; version = "" }
        /^ +DisplayName +REG_SZ/ { sub(/^ +DisplayName +REG_SZ +/, ""); name = $0 }
        /^ +DisplayVersion +REG_SZ/ { sub(/^ +DisplayVersion +REG_SZ +/, ""); version = $0 }
        name == "PCI Latency Check" && version != "" { print name " " version; name = "" }'
}
# uninstall_value NAME: the value NAME of the product's entry in the
# installed-programs list.
uninstall_value() {
    "$WINE" reg query "$uninstall_key" /s </dev/null 2>/dev/null | tr -d '\r' | awk -v name="$1" '
        /^HKEY/ { if (ours && value != "") print value; ours = 0; value = "" }
        /^ +DisplayName +REG_SZ +PCI Latency Check$/ { ours = 1 }
        $1 == name && $2 ~ /^REG_/ { sub(/^ +[^ ]+ +REG_[A-Z_]+ +/, ""); value = $0 }
        END { if (ours && value != "") print value }'
}
# same_files_as_zip WHAT: the install folder holds exactly the ZIP's files,
# byte for byte.
same_files_as_zip() {
    same_list "$1: the install folder holds the ZIP's files" "$windows_files" \
        "$(files_under "$installed" 2>/dev/null)"
    expect "$1: every installed file is the ZIP's, byte for byte" \
        diff -r -q "$top" "$installed"
}

cp "$msi" "$msi_prefix/drive_c/latcheck.msi"
expect "before the MSI, latseal.exe is not on the PATH" fails "$WINE" latseal.exe --version
msiexec /i 'C:\latcheck.msi' /qn
expect "msiexec /i /qn installs the MSI" [ "$?" -eq 0 ]
same_files_as_zip "the MSI"
expect "the MSI adds the install folder to the system PATH once" [ "$(path_entries)" = 1 ]
expect "the MSI keeps what the system PATH held" \
    grep -qi '^%SystemRoot%\\system32;' <<<"$(system_path)"
expect "the MSI has one entry with the version in the installed-programs list" \
    [ "$(installed_entries)" = "PCI Latency Check $version" ]
expect "the entry gives the install folder (InstallLocation)" \
    [ "$(uninstall_value InstallLocation)" = "$install_folder" ]
expect "the entry's help link is the installed Windows page of latcheck" \
    [ "$(uninstall_value HelpLink)" = "${install_folder}docs\\latcheck.html" ]
expect "the installed latseal.exe runs from the PATH and names the version" \
    [ "$(cd "$scratch" && "$WINE" latseal.exe --version </dev/null 2>/dev/null | tr -d '\r')" = "latseal $version" ]
check_example msi "$WINE latseal.exe" "$WINE latcheck.exe" "$installed/examples"

# The same files as a package of the next version, which must replace the
# installed one in place.
IFS=. read -r major minor patch <<<"$version"
next_version=$major.$minor.$((patch + 1))
"$source_dir/scripts/make-msi.sh" "$top" "$next_version" "$msi_prefix/drive_c/latcheck-next.msi" \
    >"$scratch/make-msi.out" 2>&1
expect "make-msi.sh makes a package of version $next_version" [ "$?" -eq 0 ]
msiexec /i 'C:\latcheck-next.msi' /qn
expect "msiexec /i /qn installs version $next_version over $version" [ "$?" -eq 0 ]
expect "the upgrade leaves one entry, of version $next_version" \
    [ "$(installed_entries)" = "PCI Latency Check $next_version" ]
same_files_as_zip "after the upgrade"
expect "after the upgrade the install folder stands in the system PATH once" [ "$(path_entries)" = 1 ]
check_example msi-upgraded "$WINE latseal.exe" "$WINE latcheck.exe" "$installed/examples"
msiexec /i 'C:\latcheck.msi' /qn
expect "the older MSI is refused while the newer one is installed" [ "$?" -ne 0 ]
expect "the refused older MSI leaves the newer one" \
    [ "$(installed_entries)" = "PCI Latency Check $next_version" ]

msiexec /x 'C:\latcheck-next.msi' /qn
expect "msiexec /x /qn removes the MSI" [ "$?" -eq 0 ]
left=$(for file in $windows_files; do [ -e "$installed/$file" ] && echo "$file"; done)
expect "the removal takes away every installed file (left: ${left:-none})" [ -z "$left" ]
expect "the removal takes away the install folder" [ ! -e "$installed" ]
expect "the removal takes the install folder off the system PATH" [ "$(path_entries)" = 0 ]
expect "the removal takes the entry off the installed-programs list" [ -z "$(installed_entries)" ]
# The trust store given at install: TRUSTED_KEYS names a folder whose *.pub
# files go into "trusted" beside latcheck.exe, which from then on judges
# only kits signed by one of them. An upgrade without the property, and the
# removal, leave the keys: neither may stop the check requiring signatures.
keys_folder=$msi_prefix/drive_c/keys
mkdir -p "$keys_folder"
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$scratch/lab.key" 2>/dev/null
openssl pkey -in "$scratch/lab.key" -pubout -out "$keys_folder/lab.pub" 2>/dev/null
echo "the lab's key" >"$keys_folder/notes.txt"
msiexec /i 'C:\latcheck.msi' /qn 'TRUSTED_KEYS=C:\keys'
expect "msiexec /i /qn TRUSTED_KEYS=C:\\keys installs the MSI" [ "$?" -eq 0 ]
same_list "the trust store holds the folder's .pub files alone" lab.pub \
    "$(files_under "$installed/trusted" 2>/dev/null)"
expect "the trusted key is the one given, byte for byte" \
    cmp -s "$keys_folder/lab.pub" "$installed/trusted/lab.pub"
expect "the trust folder's permissions are those of the program folder" \
    [ "$(stat -c '%a %U %G' "$installed/trusted")" = "$(stat -c '%a %U %G' "$installed")" ]
# trusted_check NAME SIGNED: a station with the example kit sealed, signed
# by the lab's key when SIGNED is 1; the installed latcheck.exe's status.
trusted_check() {
    local dir=$scratch/trusted-$1
    mkdir -p "$dir/work"
    cp "$installed/examples/pcilatreq.txt" "$dir/pcilatreq.ini"
    cp "$installed/examples/alpcilat.log" "$dir/work/"
    (cd "$dir" && "$WINE" latseal.exe seal pcilatreq.ini </dev/null >/dev/null 2>&1)
    if [ "$2" = 1 ]; then
        openssl dgst -sha256 -sign "$scratch/lab.key" -out "$dir/pcilatreq.ini.sig" "$dir/pcilatreq.ini"
    fi
    (cd "$dir/work" && "$WINE" latcheck.exe --exit-status /r 1 </dev/null >/dev/null 2>&1)
}
trusted_check signed 1
expect "the installed check judges a kit signed by the trusted key (PASS, 0)" [ "$?" -eq 0 ]
trusted_check unsigned 0
expect "the installed check refuses an unsigned kit (3)" [ "$?" -eq 3 ]
msiexec /i 'C:\latcheck-next.msi' /qn
expect "msiexec /i /qn installs version $next_version without TRUSTED_KEYS" [ "$?" -eq 0 ]
expect "the upgrade keeps the trusted key" cmp -s "$keys_folder/lab.pub" "$installed/trusted/lab.pub"
trusted_check upgraded 0
expect "after the upgrade the check still refuses an unsigned kit (3)" [ "$?" -eq 3 ]
msiexec /x 'C:\latcheck-next.msi' /qn
expect "msiexec /x /qn removes the MSI with a trust store" [ "$?" -eq 0 ]
same_list "the removal leaves the trusted keys and nothing else" trusted/lab.pub \
    "$(files_under "$installed" 2>/dev/null)"
rm -rf "$installed"
"$(dirname "$WINE")/wineserver" -k 2>/dev/null

finish packages
