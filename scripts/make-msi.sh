#!/usr/bin/env bash
# Makes the Windows Installer package of latcheck and latseal with wixl
# (Debian's msitools) from a folder laid out as the ZIP is.
#
#   scripts/make-msi.sh FOLDER VERSION OUTPUT
#
# FOLDER holds the files to install (a `cmake --install` of the mingw-w64
# build), VERSION is A.B.C, OUTPUT the .msi to write. The package installs
# per machine into Program Files\latcheck, appends that folder to the system
# PATH (and takes it off again on removal), has an entry with the version in
# the list of installed programs, replaces any older version of the
# product when installed (cmake/windows/latcheck.wxs), and copies the public
# keys of the folder the property TRUSTED_KEYS names, if given, into the
# check's trust store, the folder "trusted" of the install. The product code is
# made from the version, so that every build of a version names the same
# product; wixl gives every package a fresh package code and date, so two
# runs give packages of different bytes that install the same files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -ne 3 ]; then
    echo "usage: make-msi.sh FOLDER VERSION OUTPUT" >&2
    exit 2
fi
folder=$(cd "$1" && pwd)
version=$2
output=$3
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "make-msi.sh: the version must be A.B.C, not '$version'" >&2
    exit 2
fi
for tool in wixl wixl-heat msibuild msiinfo; do
    command -v "$tool" >/dev/null || {
        echo "make-msi.sh: $tool is missing (Debian: apt-get install wixl msitools)" >&2
        exit 1
    }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-msi.XXXXXX")
trap 'rm -rf "$work"' EXIT

# name_guid TEXT: a GUID made from TEXT alone (SHA-1, laid out as a
# name-based UUID of version 5), so that the same TEXT gives the same GUID on
# every build.
name_guid() {
    local hash
    hash=$(printf '%s' "$1" | sha1sum | cut -c1-32)
    printf '%s-%s-5%s-%x%s-%s\n' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
        $(((0x${hash:16:1} & 0x3) | 0x8)) "${hash:17:3}" "${hash:20:12}" | tr a-f A-F
}

# The files, in a fixed order, relative to the folder.
(cd "$folder" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) > "$work/files.txt"
[ -s "$work/files.txt" ] || {
    echo "make-msi.sh: $folder holds no files" >&2
    exit 1
}
# Every version is a product of its own, which a major upgrade needs.
product_code=$(name_guid "latcheck product $version")

# wixl finds files by paths relative to the folder it runs in.
ln -s "$folder" "$work/files"
cp "$root/platform/latcheck.ico" "$root/cmake/windows/latcheck.wxs" "$work/"
sed 's|^|files/|' "$work/files.txt" |
    wixl-heat --var var.SourceDir -p files/ --component-group LatcheckFiles \
        --directory-ref INSTALLDIR --win64 > "$work/files.wxs"
(cd "$work" && wixl --arch x64 -D Win64=yes -D "Version=$version" -D "ProductCode=$product_code" \
    -D "Manufacturer=latcheck developers" \
    -D IconFile=latcheck.ico -D SourceDir=files -o latcheck.msi latcheck.wxs files.wxs)

# The system PATH entry. wixl knows no Environment element, so the table is
# added to the package afterwards, as the WiX toolset would write it: "=-*"
# sets the variable on install and removes the part on removal, system-wide;
# "[~];" appends the folder to what PATH holds. It hangs on the component of
# latcheck.exe, so it comes and goes with the program.
component=$(awk '/<Component /{ match($0, /Id="[^"]*"/); id = substr($0, RSTART + 4, RLENGTH - 5) }
    /Source="[^"]*\/latcheck\.exe"/ { print id; exit }' "$work/files.wxs")
[ -n "$component" ] || {
    echo "make-msi.sh: no latcheck.exe in $folder" >&2
    exit 1
}
msibuild "$work/latcheck.msi" -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \
\`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \
\`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
msibuild "$work/latcheck.msi" -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \
\`Component_\`) VALUES ('LatcheckPath', '=-*PATH', '[~];[INSTALLDIR]', '$component')"
sequence=$(msiinfo export "$work/latcheck.msi" InstallExecuteSequence)
for action in "RemoveEnvironmentStrings 3300" "WriteEnvironmentStrings 5200"; do
    read -r name number <<< "$action"
    if ! grep -q "^$name	" <<< "$sequence"; then
        msibuild "$work/latcheck.msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \
\`Sequence\`) VALUES ('$name', $number)"
    fi
done

# The keys a station trusts, given at install: TRUSTED_KEYS names a folder,
# whose *.pub files the MoveFiles action copies into the trust store
# (the folder "trusted" of the install, TRUSTEDDIR, made then), as the WiX
# toolset's CopyFile would write it; wixl knows no CopyFile. It hangs on the
# component of latcheck.exe, the check that reads the store. Without the
# property the row does nothing, and no folder is made. The copies are no files of the package: a removal, and
# so an upgrade, leaves them, for an upgrade run without the property must
# not empty the store and stop the check from requiring signatures. The
# property is secure, so that it reaches the install run as the system.
msibuild "$work/latcheck.msi" -q "CREATE TABLE \`MoveFile\` (\`FileKey\` CHAR(72) NOT NULL, \
\`Component_\` CHAR(72) NOT NULL, \`SourceName\` CHAR(255) LOCALIZABLE, \
\`DestName\` CHAR(255) LOCALIZABLE, \`SourceFolder\` CHAR(72), \`DestFolder\` CHAR(72) NOT NULL, \
\`Options\` SHORT NOT NULL PRIMARY KEY \`FileKey\`)"
msibuild "$work/latcheck.msi" -q "INSERT INTO \`MoveFile\` (\`FileKey\`, \`Component_\`, \
\`SourceName\`, \`SourceFolder\`, \`DestFolder\`, \`Options\`) \
VALUES ('TrustedKeys', '$component', '*.pub', 'TRUSTED_KEYS', 'TRUSTEDDIR', 0)"
sequence=$(msiinfo export "$work/latcheck.msi" InstallExecuteSequence)
if ! grep -q "^MoveFiles	" <<< "$sequence"; then
    msibuild "$work/latcheck.msi" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \
\`Sequence\`) VALUES ('MoveFiles', 3800)"
fi
secure=$(msiinfo export "$work/latcheck.msi" Property | awk -F '\t' '$1 == "SecureCustomProperties" { print $2 }')
msibuild "$work/latcheck.msi" -q "UPDATE \`Property\` SET \`Value\` = '${secure:+$secure;}TRUSTED_KEYS' \
WHERE \`Property\` = 'SecureCustomProperties'"

mv "$work/latcheck.msi" "$output"
