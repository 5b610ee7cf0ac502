#!/usr/bin/env bash
# latseal removes only its own leftovers: beside an output, of the files that
# carry a work file's name, only the regular file of the same user, named
# with this host's and PID namespace's tag, whose process is gone, is
# removed; every other one is left and named on standard error with why:
# another user's (made as nobody with setpriv, when run as root), one with
# another host's tag, one named as older programs named them, a live
# process's, a symlink.
#
# Environment: LATSEAL names the program.
set -u
: "${LATSEAL:?}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/latseal-stale-XXXXXX")
trap 'kill "$live" 2> /dev/null; rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
failures=0

fail() {
    echo "stale_work: $*" >&2
    failures=$((failures + 1))
}

# The 32-bit FNV-1a hash of $1, in hex.
fnv() {
    local hash=2166136261 byte
    for byte in $(printf %s "$1" | od -An -tu1); do
        hash=$((((hash ^ byte) * 16777619) & 0xffffffff))
    done
    printf '%08x' "$hash"
}

# The tag of this host and PID namespace, and the name of the work file of
# out.ini that process $1 makes at attempt $2 (with tag $3, none for an
# older program's name).
tag=$(fnv "$(hostname):$(stat -L -c '%d:%i' /proc/self/ns/pid)" | cut -c 1-6)
work_name() {
    printf '.out.ini.%s.%s%s-%s.tmp' "$(fnv out.ini)" "${3:+$3.}" "$1" "$2"
}

mkdir dir
chmod 755 "$scratch"
chmod 1777 dir
printf 'Return#= 1\nTestName= Bus idle, NumDevices= 1\n' > plain.txt
true &
gone=$!
wait "$gone"
sleep 600 &
live=$!
other_tag=abcdef
[ "$tag" != "$other_tag" ] || other_tag=fedcba
own=$(work_name "$gone" 0 "$tag")
echo stale > "dir/$own"
declare -A why=(
    ["$(work_name "$gone" 1 "$other_tag")"]="made on another host or in another PID namespace"
    ["$(work_name "$gone" 2 "")"]="made on another host or in another PID namespace"
    ["$(work_name "$live" 0 "$tag")"]="its process is still running"
    ["$(work_name "$gone" 3 "$tag")"]="not a regular file"
)
for name in "${!why[@]}"; do
    echo "not latseal's" > "dir/$name"
done
rm "dir/$(work_name "$gone" 3 "$tag")"
ln -s ../plain.txt "dir/$(work_name "$gone" 3 "$tag")"
if [ "$(id -u)" -eq 0 ] && command -v setpriv > /dev/null; then
    foreign=$(work_name "$gone" 4 "$tag")
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "echo another user\\'s > 'dir/$foreign'"
    why[$foreign]="owned by another user"
fi

"$LATSEAL" seal -o dir/out.ini plain.txt > out.txt 2> err.txt
status=$?
[ "$status" -eq 0 ] || fail "latseal exited $status: $(cat err.txt)"
[ ! -e "dir/$own" ] || fail "its own leftover of an ended process was not removed"
for name in "${!why[@]}"; do
    [ -e "dir/$name" ] || [ -L "dir/$name" ] || fail "$name was removed"
    grep -qxF "latseal: dir/$name: left alone: ${why[$name]}" err.txt ||
        fail "$name: no warning that it was left (${why[$name]}): $(cat err.txt)"
done
[ "$(grep -c 'left alone' err.txt)" -eq "${#why[@]}" ] || fail "other warnings: $(cat err.txt)"
grep -q 'not latseal' plain.txt && fail "the symlink's target was written"
echo "stale work files: ${#why[@]} left and named, the own one removed, $failures faults"
[ "$failures" -eq 0 ]
