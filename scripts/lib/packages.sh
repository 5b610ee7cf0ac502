# shellcheck shell=bash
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
# script in the messages. While another process holds the dpkg lock or the
# lock of the package lists (an unattended upgrade on a fresh machine, say),
# apt-get waits for it up to ten minutes instead of giving up at once.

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

# apt_update: apt-get update, waiting up to ten minutes for the lock of the
# package lists, which DPkg::Lock::Timeout does not cover: a run that could
# not get the lock is tried again every 5 s. Returns apt-get's status.
apt_update() {
    local out status tries=0
    out=$(mktemp "${TMPDIR:-/tmp}/apt-update.XXXXXX") || return 1
    for (( ; ; )); do
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 update -q \
            </dev/null 2>&1 | tee "$out"
        status=${PIPESTATUS[0]}
        if [ "$status" -eq 0 ] || ! grep -q '^E: Could not get lock' "$out" ||
            [ "$tries" -ge 120 ]; then
            break
        fi
        tries=$((tries + 1))
        echo "apt-get update: the package lists are locked; trying again in 5 s"
        sleep 5
    done
    rm -f "$out"
    return "$status"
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
        apt_update ||
            { echo "$caller: apt-get update failed" >&2; exit 1; }
        export LATCHECK_APT_UPDATED=1
    fi
    echo "== $caller: installing ${missing_packages[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing_packages[@]}" </dev/null ||
        { echo "$caller: apt-get install ${missing_packages[*]} failed" >&2; exit 1; }
    find_missing_packages "$@"
    if [ "${#missing_packages[@]}" -gt 0 ]; then
        echo "$caller: still missing after the install: ${missing_packages[*]}" >&2
        exit 1
    fi
}
