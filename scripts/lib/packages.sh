# Sourced by the scripts: installs the Debian packages a script needs.
#
#   need_packages CALLER "THING PACKAGE"...
#
# THING is a command looked up on PATH, or an absolute path that must exist;
# PACKAGE is the Debian package that provides it. When some THING is missing
# and the script runs as root where apt-get exists, the package lists are
# updated (once per run of the scripts, however many call this) and the
# packages of the missing things installed, recommendations included;
# otherwise the packages are named and the script stops. CALLER names the
# script in the messages.

# Sets `missing_packages` to the packages of the THINGs that are not there.
find_missing_packages() {
    missing_packages=()
    local need thing package
    for need in "$@"; do
        read -r thing package <<< "$need"
        if [[ $thing == /* ]]; then
            [ -e "$thing" ] && continue
        else
            command -v "$thing" >/dev/null 2>&1 && continue
        fi
        [[ " ${missing_packages[*]} " == *" $package "* ]] || missing_packages+=("$package")
    done
}

need_packages() {
    local caller=$1
    shift
    find_missing_packages "$@"
    [ "${#missing_packages[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
        echo "$caller: needs these Debian packages: ${missing_packages[*]}" >&2
        echo "$caller: install them (as root: apt-get install ${missing_packages[*]}) and run again" >&2
        exit 1
    fi
    if [ "${LATCHECK_APT_UPDATED:-}" != 1 ]; then
        echo "== $caller: updating the package lists"
        DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null ||
            { echo "$caller: apt-get update failed" >&2; exit 1; }
        export LATCHECK_APT_UPDATED=1
    fi
    echo "== $caller: installing ${missing_packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing_packages[@]}" </dev/null ||
        { echo "$caller: apt-get install ${missing_packages[*]} failed" >&2; exit 1; }
    find_missing_packages "$@"
    if [ "${#missing_packages[@]}" -gt 0 ]; then
        echo "$caller: still missing after the install: ${missing_packages[*]}" >&2
        exit 1
    fi
}
