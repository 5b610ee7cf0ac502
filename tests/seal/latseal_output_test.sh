#!/usr/bin/env bash
# latseal never loses an author's file: -o refuses an existing OUT, or a
# symlink at OUT, unless -f is given; OUT names as long as the file system
# allows work; files of others beside a treated file are never removed; runs
# at once on one file, and runs killed at any moment, leave the old file or
# the whole new one, and the work file a killed run leaves is removed by the
# next run on that file; every file is synced before it replaces the old one
# and its directory after; a limit on the address space ends every command
# with a message and a failed status, the files as they were.
#
#   LATSEAL   command that runs latseal (may carry an emulator prefix)
#
# Under Wine only the cases of every platform run: killing, memory limits,
# symlinks, other users and the system-call trace are POSIX matters.
set -u

: "${LATSEAL:?set LATSEAL to the command that runs latseal}"

# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
make_scratch latseal-output-test
cd "$scratch" || exit 1
mkdir "$scratch/tmp"
export TMPDIR="$scratch/tmp"
# shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
wine_prefix=$(printf '%s\n' $LATSEAL | sed -n '/^wine-run$/{n;p;q}')
posix=1
[ -n "$wine_prefix" ] && posix=0

# run ARGS...: runs latseal, keeping stdout, stderr and the exit status.
run() {
    $LATSEAL "$@" >out.txt 2>err.txt </dev/null
    status=$?
}

# run_in FILE ARGS...: run with standard input from FILE.
run_in() {
    local input=$1
    shift
    $LATSEAL "$@" >out.txt 2>err.txt <"$input"
    status=$?
}

has() { grep -qF -- "$2" "$1"; }
same() { cmp -s "$1" "$2"; }
# stamp FILE: what must not change when a file is left alone: its inode,
# modification time to the nanosecond, size and permission bits.
stamp() { stat -c '%i %y %s %a' "$1"; }
# work_files_in DIR: the names of latseal's work files in DIR
# (".NAME.HASH.PID-N.tmp").
work_files_in() {
    find "$1" -mindepth 1 -maxdepth 1 -regextype posix-extended \
        -regex '.*/\..+\.[0-9a-f]{8}\.([0-9a-f]{6}\.)?[0-9]+-[0-9]+\.tmp' -printf '%f\n'
}
no_work_files_in() { [ -z "$(work_files_in "$1")" ]; }
# is_one_of FILE A B: FILE holds exactly the bytes of A or of B.
is_one_of() { same "$1" "$2" || same "$1" "$3"; }

text='Return#= 1
TestName= Bus master idle, NumDevices= 2
Return#= 2
TestName= Burst write, NumDevices= 3
'
printf '%s' "$text" > plain.txt
cp plain.txt sealed.ini
run seal sealed.ini
expect "the fixture is sealed" [ "$status" -eq 0 ]
# What unsealing in place gives on this platform (CR LF line ends on
# Windows): the bytes every unseal -o must give.
cp sealed.ini unsealed.txt
run unseal unsealed.txt
expect "the fixture unseals" [ "$status" -eq 0 ]
cp plain.txt plain.orig
cp sealed.ini sealed.orig

# ---------------------------------------------------------------------------
# -o and an existing OUT: refused, the file left to the nanosecond, unless -f
# (or --force) is given; then replaced by the bytes the in-place command
# gives. Commands: COMMAND|INPUT|BYTES IT MUST GIVE; the input is given as a
# file and as standard input.
output_cases=(
    "seal|plain.txt|sealed.ini"
    "unseal|sealed.ini|unsealed.txt"
)
for output_case in "${output_cases[@]}"; do
    IFS='|' read -r command input wanted <<< "$output_case"
    for form in file stdin; do
        what="$command -o ($form)"
        printf "an author's own file\\n" > out.ini
        touch -d '2020-01-02 03:04:05.123456789' out.ini
        [ "$posix" = 1 ] && chmod 640 out.ini
        cp -p out.ini out.orig
        before=$(stamp out.ini)
        if [ "$form" = file ]; then run "$command" -o out.ini "$input"; else run_in "$input" "$command" -o out.ini -; fi
        expect "$what over an existing file exits 1" [ "$status" -eq 1 ]
        expect "$what over an existing file says why and what to give" \
            has err.txt "latseal: out.ini: already exists; left unchanged (give -f to replace it)"
        expect "$what leaves the existing file's bytes" same out.ini out.orig
        expect "$what leaves its inode, time, size and mode" [ "$(stamp out.ini)" = "$before" ]
        expect "$what leaves no work file" no_work_files_in .
        for force in -f --force; do
            cp -p out.orig out.ini
            if [ "$form" = file ]; then
                run "$command" "$force" -o out.ini "$input"
            else
                run_in "$input" "$command" -o out.ini "$force" -
            fi
            expect "$what $force exits 0" [ "$status" -eq 0 ]
            expect "$what $force gives the in-place bytes" same out.ini "$wanted"
            if [ "$posix" = 1 ]; then
                expect "$what $force keeps the replaced file's mode" [ "$(stat -c %a out.ini)" = 640 ]
            fi
            expect "$what $force leaves no work file" no_work_files_in .
        done
    done
done
expect "-o leaves the plain input alone" same plain.txt plain.orig
expect "-o leaves the sealed input alone" same sealed.ini sealed.orig

# -o onto the input itself is an existing OUT too.
cp plain.txt self.ini
run seal -o self.ini self.ini
expect "seal -o onto the input itself is refused without -f" [ "$status" -eq 1 ]
expect "the input itself is left" same self.ini plain.txt
run seal -f -o self.ini self.ini
expect "seal -f -o onto the input itself seals it" same self.ini sealed.ini

# -o - writes standard output whatever exists, even a file named '-'; -f is
# no option of its own.
printf "a file named '-'\\n" > ./-
cp ./- dash.orig
run seal -o - plain.txt
expect "seal -o - exits 0" [ "$status" -eq 0 ]
expect "seal -o - writes the sealed bytes" same out.txt sealed.ini
run unseal -o - sealed.ini
expect "unseal -o - writes the plain text" same out.txt unsealed.txt
expect "-o - never touches a file named '-'" same ./- dash.orig
rm -f ./- dash.orig
for args in "seal -f plain.txt" "unseal --force sealed.ini" "show -f sealed.ini" "check -f -o x.ini sealed.ini"; do
    run $args
    expect "'$args' is a usage error" [ "$status" -eq 2 ]
done
rm -f out.ini out.orig self.ini

# ---------------------------------------------------------------------------
# OUT names as long as the file system allows: the work file's name stays
# short whatever the length of OUT's. Windows programs are bound to 260
# characters for the whole path, so under Wine only a name that fits.
long_lengths=(252 255)
[ "$posix" = 0 ] && long_lengths=(120)
for length in "${long_lengths[@]}"; do
    sealed_name=$(printf 's%.0s' $(seq 1 $((length - 4)))).ini
    plain_name=$(printf 'p%.0s' $(seq 1 $((length - 4)))).txt
    run seal -o "$sealed_name" plain.txt
    expect "seal -o into a $length-character name exits 0" [ "$status" -eq 0 ]
    expect "seal -o into a $length-character name gives the sealed bytes" same "$sealed_name" sealed.ini
    run unseal -o "$plain_name" "$sealed_name"
    expect "unseal -o into a $length-character name exits 0" [ "$status" -eq 0 ]
    expect "unseal -o into a $length-character name gives the text" same "$plain_name" unsealed.txt
    run seal -f -o "$sealed_name" "$plain_name"
    expect "seal -f -o over a $length-character name exits 0" [ "$status" -eq 0 ]
    run unseal "$sealed_name"
    expect "unseal in place of a $length-character name exits 0" [ "$status" -eq 0 ]
    run seal "$sealed_name"
    expect "seal in place of a $length-character name gives the sealed bytes" same "$sealed_name" sealed.ini
    expect "$length-character names leave no work file" no_work_files_in .
    rm -f "$sealed_name" "$plain_name"
done

# ---------------------------------------------------------------------------
# Files of others beside a treated file, named like work files of old and of
# other tools, are never removed or changed, whatever latseal does there.
mkdir beside
others=(req.ini.tmp req.ini.new req.ini.xxx req.ini.in .req.ini.tmp .req.ini.1.tmp
    ".req.ini.0000000g.1-0.tmp" .req.ini.tmp.tmp)
for other in "${others[@]}"; do
    printf 'kept: %s\n' "$other" > "beside/$other"
done
cp plain.txt beside/req.ini
for args in "seal beside/req.ini" "unseal beside/req.ini" "seal -f -o beside/req.ini plain.txt" \
    "unseal -f -o beside/req.ini sealed.ini" "seal -o beside/new.ini plain.txt" \
    "seal beside/req.ini"; do
    run $args
    expect "'$args' exits 0" [ "$status" -eq 0 ]
done
expect "the files beside were treated" same beside/req.ini sealed.ini
kept=1
for other in "${others[@]}"; do
    [ "$(cat "beside/$other" 2>/dev/null)" = "kept: $other" ] || kept=0
done
expect "every file of others beside the treated file is kept as it was" [ "$kept" = 1 ]
expect "and no work file is left there" no_work_files_in beside

# A link to nothing at OUT is never written through nor replaced, -f or not
# (a link the file system beneath Wine holds, too).
mkdir dangling
ln -s missing.ini dangling/dangling.ini
for args in "seal -o dangling/dangling.ini plain.txt" "seal -f -o dangling/dangling.ini plain.txt" \
    "unseal -f -o dangling/dangling.ini sealed.ini"; do
    run $args
    expect "'$args' is refused" [ "$status" -eq 1 ]
    expect "'$args' says why" has err.txt "dangling/dangling.ini: is a symlink to a file that does not exist"
    expect "'$args' keeps the link" [ "$(readlink dangling/dangling.ini)" = missing.ini ]
    expect "'$args' makes no file through it" [ ! -e dangling/missing.ini ]
done
expect "a refused link leaves no work file" no_work_files_in dangling

# ---------------------------------------------------------------------------
# POSIX from here on.
if [ "$posix" = 0 ]; then
    finish "latseal output"
    exit $?
fi

# Symlinks at OUT: refused unless -f; with -f the link's target is replaced
# and the link stays. A link to nothing is never written through.
mkdir linked
printf 'the target of a link\n' > linked/target.ini
touch -d '2020-01-02 03:04:05' linked/target.ini
cp -p linked/target.ini target.orig
ln -s target.ini linked/link.ini
before=$(stamp linked/target.ini)
for args in "seal -o linked/link.ini plain.txt" "unseal -o linked/link.ini sealed.ini"; do
    run $args
    expect "'$args' is refused" [ "$status" -eq 1 ]
    expect "'$args' says to give -f" has err.txt "linked/link.ini: already exists; left unchanged (give -f"
    expect "'$args' keeps the link" [ -L linked/link.ini ]
    expect "'$args' leaves the target to the nanosecond" [ "$(stamp linked/target.ini)" = "$before" ]
done
run seal -f -o linked/link.ini plain.txt
expect "seal -f -o onto a link exits 0" [ "$status" -eq 0 ]
expect "the link stays a link" [ "$(readlink linked/link.ini)" = target.ini ]
expect "the link's target holds the sealed bytes" same linked/target.ini sealed.ini
ln -s ../target.orig linked/.target.ini.tmp
run seal -f -o linked/link.ini plain.txt
# link_kept LINK ORIGINAL: LINK is still a link to a file with ORIGINAL's bytes.
link_kept() { [ -L "$1" ] && same "$1" "$2"; }
expect "a link named like a work file is neither followed nor removed" \
    link_kept linked/.target.ini.tmp target.orig
expect "links leave no work file" no_work_files_in linked
rm -rf linked target.orig

# Every file is on stable storage before it replaces the old one, and its
# directory entry after: in the system calls, the file moved over the target
# is synced before the rename and a directory after it. A work file made
# with no name is synced through its descriptor and given its name
# (linkat of /proc/self/fd/N) before the rename.
if command -v strace >/dev/null; then
    # synced_around TRACE TARGET: in TRACE, the file renamed to TARGET was
    # synced before the rename, and a directory was synced after it.
    synced_around() {
        awk -v target="$2" '
            function quoted(text) { return substr(text, index(text, "\"") + 1) }
            / openat\(/ {
                name = quoted($0); name = substr(name, 1, index(name, "\"") - 1)
                fd = $NF; opened[fd] = name; directory[fd] = /O_DIRECTORY/
                fdsynced[fd] = 0
            }
            / fsync\(/ {
                fd = $0; sub(/.*fsync\(/, "", fd); sub(/\).*/, "", fd)
                if (renamed && directory[fd]) after = 1
                synced[opened[fd]] = 1
                fdsynced[fd] = 1
            }
            / linkat\(/ {
                from = quoted($0); to = substr(from, index(from, "\"") + 1)
                from = substr(from, 1, index(from, "\"") - 1)
                to = quoted(to); to = substr(to, 1, index(to, "\"") - 1)
                if (from ~ /^\/proc\/self\/fd\//) {
                    sub(/^\/proc\/self\/fd\//, "", from)
                    synced[to] = fdsynced[from]
                }
            }
            / rename(at2?)?\(/ {
                from = quoted($0); to = substr(from, index(from, "\"") + 1)
                from = substr(from, 1, index(from, "\"") - 1)
                to = quoted(to); to = substr(to, 1, index(to, "\"") - 1)
                if (to == target) { renamed = 1; before = synced[from] == 1 }
            }
            END { exit !(renamed && before && after) }
        ' "$1"
    }
    cp plain.txt durable.ini
    # COMMAND LINE|THE FILE IT REPLACES
    durable_cases=("seal durable.ini|durable.ini" "unseal durable.ini|durable.ini"
        "seal -o durable-new.ini plain.txt|durable-new.ini"
        "unseal -f -o durable-new.ini sealed.ini|durable-new.ini")
    for durable_case in "${durable_cases[@]}"; do
        IFS='|' read -r args target <<< "$durable_case"
        # shellcheck disable=SC2086 # LATSEAL and the arguments are command lines: split into their words
        strace -f -qq -e trace=openat,fsync,linkat,rename,renameat,renameat2 -o trace.txt $LATSEAL $args >/dev/null 2>&1
        expect "'$args' syncs the file before its rename and the directory after" \
            synced_around trace.txt "$target"
    done
    rm -f durable.ini durable-new.ini trace.txt
else
    echo "note: strace not found; the sync order is not checked"
fi

# The cases below run as an unprivileged user where root can switch to one,
# in a folder of that user's; else as the user running the test.
as_user=()
user_dir() {
    mkdir -p "$1"
    if [ "${#as_user[@]}" -gt 0 ]; then chown 65534:65534 "$1"; fi
}
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$scratch"
    # The work files of '-o -' go to the temporary folder.
    chmod 1777 "$TMPDIR"
fi
# as LATSEAL ARGS...: latseal as that user, standard streams as for run.
as() {
    # shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
    "${as_user[@]}" $LATSEAL "$@"
}

# A text of about SIZE bytes in lines of 76 characters, in FILE.
random_text() {
    base64 -w 76 < /dev/urandom | head -c "$2" > "$1"
    printf '\n' >> "$1"
}

# Runs killed at random moments (SIGKILL) while they seal or unseal a text of
# a few megabytes in place, and while they write it into OUT: the file is the
# old one or the whole new one every time, no work file outlives a killed
# run where the system allows (see below), and what a killed run left is
# removed by the next run on that file, which then gives the whole result.
# The moments spread over a whole run, timed first.
user_dir kill
random_text kill/big.txt 2000000
cp kill/big.txt kill/big.ini
as seal kill/big.ini 2>/dev/null
cp kill/big.ini big.sealed
cp kill/big.txt big.plain
start=$(date +%s%N)
as unseal kill/big.ini 2>/dev/null
as seal kill/big.ini 2>/dev/null
span_ms=$((($(date +%s%N) - start) / 2000000 + 5))
kills=40
mixed=0
left=0
not_removed=0
not_whole=0
for ((round = 0; round < kills; round++)); do
    if same kill/big.ini big.sealed; then op=unseal; else op=seal; fi
    if [ $((round % 4)) = 3 ]; then
        # Into OUT, replacing the last one.
        # shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
        "${as_user[@]}" $LATSEAL seal -f -o kill/out.ini kill/big.txt >/dev/null 2>&1 &
    else
        # shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
        "${as_user[@]}" $LATSEAL "$op" kill/big.ini >/dev/null 2>&1 &
    fi
    pid=$!
    delay=$((RANDOM % span_ms))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    is_one_of kill/big.ini big.plain big.sealed || mixed=$((mixed + 1))
    if [ -e kill/out.ini ] && ! same kill/out.ini big.sealed; then mixed=$((mixed + 1)); fi
    stale=$(work_files_in kill)
    [ -n "$stale" ] || continue
    left=$((left + 1))
    # The next run on the file the stale work file belongs to.
    if [ $((round % 4)) = 3 ]; then
        as seal -f -o kill/out.ini kill/big.txt >/dev/null 2>&1
        same kill/out.ini big.sealed || not_whole=$((not_whole + 1))
    else
        if same kill/big.ini big.sealed; then op=unseal want=big.plain; else op=seal want=big.sealed; fi
        as "$op" kill/big.ini >/dev/null 2>&1
        same kill/big.ini "$want" || not_whole=$((not_whole + 1))
    fi
    for name in $stale; do
        [ -e "kill/$name" ] && not_removed=$((not_removed + 1))
    done
done
expect "$kills killed runs: the file is the old or the whole new one every time ($mixed not)" \
    [ "$mixed" -eq 0 ]
# Where the folder makes files with no name (O_TMPFILE), the work files are
# made so and named only to be moved, in the next call, and on Windows they
# are set to go when their handle closes: there a killed run leaves one at
# most in the moment between those steps (under Wine, whose server may be
# slow to close a killed process's handles, in one kill of six). Elsewhere
# the named work files are left, and the next run's removal of them tried.
if [ "$posix" = 0 ]; then
    expect "killed runs left a work file only at the move ($left of $kills)" \
        [ "$left" -le $((kills / 6)) ]
elif python3 -c 'import os; os.close(os.open("kill", os.O_TMPFILE | os.O_WRONLY, 0o600))' \
    2>/dev/null; then
    expect "killed runs left a work file only between its link and its move ($left of $kills)" \
        [ "$left" -le 2 ]
else
    expect "killed runs left work files ($left of $kills), so their removal was tried" [ "$left" -gt 0 ]
fi
expect "the next run on the file removed every one ($not_removed not)" [ "$not_removed" -eq 0 ]
expect "and gave the whole result ($not_whole not)" [ "$not_whole" -eq 0 ]
expect "the text in the folder is still the author's" same kill/big.txt big.plain
expect "nothing but the files is left in the folder" \
    [ -z "$(find kill -mindepth 1 ! -name big.ini ! -name big.txt ! -name out.ini)" ]

# Runs stopped (SIGSTOP) once their work file is made and before it is moved
# to OUT, by stop_with_work_file OUT ARGS...: latseal ARGS in the background,
# OUT absent before, `pid` its process and `stopped_work` its work file's
# name in `shared`, or "unnamed" for a work file made with no name (seen
# among the process's open files); false when no run could be caught so.
# An unnamed work file's descriptor reads "(deleted)" even once the file is
# linked in and moved, up to the run's end (its directory sync may take long
# on a busy disk): a run stopped when OUT is already there is past its move,
# and let go for another try.
mkdir -p shared
chmod 777 shared
cp big.plain shared/big.txt
# The work file of the process $1 in `shared`, by name or unnamed.
work_file_of() {
    local named
    named=$(work_files_in shared | head -n 1)
    if [ -n "$named" ]; then
        printf '%s\n' "$named"
    elif find "/proc/$1/fd" -mindepth 1 -lname "$PWD/shared/#* (deleted)" 2>/dev/null | grep -q .; then
        echo unnamed
    fi
}
stop_with_work_file() {
    local i out=$1
    shift
    for _ in 1 2 3 4 5; do
        $LATSEAL "$@" >/dev/null 2>stopped-err.txt &
        pid=$!
        for ((i = 0; i < 400; i++)); do
            [ -n "$(work_file_of "$pid")" ] && break
            sleep 0.002
        done
        kill -STOP "$pid" 2>/dev/null
        stopped_work=$(work_file_of "$pid")
        if [ -n "$stopped_work" ] && kill -0 "$pid" 2>/dev/null && [ ! -e "$out" ]; then
            return 0
        fi
        kill -CONT "$pid" 2>/dev/null
        wait "$pid"
        rm -f "$out"
    done
    return 1
}
# A stopped run still owns its work file: another run on the same OUT, as
# another user in a folder both may write, leaves it, and the stopped run
# finishes whole once it goes on.
if stop_with_work_file shared/held.ini seal -f -o shared/held.ini shared/big.txt; then
    as seal -f -o shared/held.ini plain.txt >out.txt 2>err.txt
    expect "another run on the OUT of a stopped run succeeds" [ $? -eq 0 ]
    if [ "$stopped_work" != unnamed ]; then
        expect "and leaves the stopped run's work file" [ -e "shared/$stopped_work" ]
    fi
    kill -CONT "$pid"
    wait "$pid"
    expect "the stopped run finishes once it goes on" [ $? -eq 0 ]
    expect "OUT is the whole sealed text" same shared/held.ini big.sealed
    expect "and no work file is left" no_work_files_in shared
else
    record_failure "a run could not be stopped with its work file made"
fi
# Without -f, a file an author makes at OUT while the run writes its result
# is refused as one that was there first, at the moment of the move.
rm -f shared/held.ini
if stop_with_work_file shared/held.ini seal -o shared/held.ini shared/big.txt; then
    printf "the author's newer file\n" > shared/held.ini
    cp shared/held.ini held.orig
    kill -CONT "$pid"
    wait "$pid"
    expect "a run whose OUT was made meanwhile exits 1" [ $? -eq 1 ]
    expect "and says it exists" has stopped-err.txt "shared/held.ini: already exists; left unchanged"
    expect "the author's file made meanwhile is kept" same shared/held.ini held.orig
    expect "and no work file is left" no_work_files_in shared
else
    record_failure "a run could not be stopped with its work file made"
fi
rm -rf shared held.orig stopped-err.txt

# Runs at once on one file, in rounds, seals and unseals in place mixed, with
# a reader copying the file meanwhile: after each round, and in every copy
# taken, the file is the plain text or the whole sealed one; the runs refused
# say why; no work file is left. Then the same where the folder may be
# written but not read (mode 0733), so that no run can lock it, and into one
# OUT with -f.
user_dir conc
random_text conc/text.txt 300000
cp conc/text.txt conc.plain
cp conc/text.txt conc/f.ini
as seal conc/f.ini 2>/dev/null
cp conc/f.ini conc.sealed
# rounds DIR FILE ROUNDS COMMANDS...: runs the commands ("seal" or "unseal" on
# DIR/FILE, or a whole command line that writes DIR/FILE), eight at a time
# picked at random, ROUNDS times;
# counts in `bad` the rounds or copies that were neither form and in
# `unsaid` the failed runs that gave no reason.
rounds() {
    local dir=$1 file=$2 count=$3 round i pick
    shift 3
    local commands=("$@")
    bad=0
    unsaid=0
    for ((round = 0; round < count; round++)); do
        for ((i = 0; i < 8; i++)); do
            pick=${commands[RANDOM % ${#commands[@]}]}
            case $pick in *" "*) ;; *) pick="$pick $dir/$file" ;; esac
            # shellcheck disable=SC2086 # LATSEAL and the arguments are command lines: split into their words
            ("${as_user[@]}" $LATSEAL $pick >/dev/null 2>"err.$i.txt" ||
                grep -q "latseal: $dir/$file: " "err.$i.txt" || echo unsaid >> unsaid.txt) &
        done
        for ((i = 0; i < 4; i++)); do
            cat "$dir/$file" > copy.txt 2>/dev/null
            is_one_of copy.txt conc.plain conc.sealed || bad=$((bad + 1))
        done
        wait
        is_one_of "$dir/$file" conc.plain conc.sealed || bad=$((bad + 1))
        [ -z "$(work_files_in "$dir")" ] || bad=$((bad + 1))
    done
    [ -e unsaid.txt ] && unsaid=$(wc -l < unsaid.txt)
    rm -f unsaid.txt err.*.txt copy.txt
}
rounds conc f.ini 20 seal unseal
expect "20 rounds of 8 runs at once: the old file or the whole new one ($bad not)" [ "$bad" -eq 0 ]
expect "every refused run said why ($unsaid did not)" [ "$unsaid" -eq 0 ]
cp conc.plain conc/f.ini
rounds conc f.ini 5 seal
expect "8 seals at once of a plain file seal it once" same conc/f.ini conc.sealed
expect "and the others say why they did not ($unsaid did not)" [ "$unsaid" -eq 0 ]
if [ "${#as_user[@]}" -gt 0 ]; then
    mkdir blind
    cp conc.plain blind/f.ini
    chown 65534:65534 blind/f.ini
    chmod 733 blind
    rounds blind f.ini 12 seal unseal
    expect "runs at once where the folder cannot be locked: the old or the whole new file ($bad not)" \
        [ "$bad" -eq 0 ]
    chmod 755 blind
fi
cp conc.sealed conc/source.ini
cp conc.plain conc/out.ini
rounds conc out.ini 8 "seal -f -o conc/out.ini conc/text.txt" \
    "unseal -f -o conc/out.ini conc/source.ini"
expect "runs at once into one OUT with -f: one whole result ($bad not)" [ "$bad" -eq 0 ]
expect "the inputs of those runs are untouched" same conc/source.ini conc.sealed
rm -rf conc blind

# Limits on the address space, from the least at which latseal starts up to
# one at which every command succeeds: each command gives its result, or says
# why on standard error with status 1 or 2, never an abort, and leaves every
# file as it was (nothing made at OUT, no work file). Which user runs it does
# not matter here.
start_limit=0
for ((limit = 2000; limit <= 40000; limit += 250)); do
    # The braces keep the shell's own word on a program that aborted quiet.
    if { (ulimit -v "$limit" && exec $LATSEAL --version) >/dev/null 2>&1; } 2>/dev/null; then
        start_limit=$limit
        break
    fi
done
if [ "$start_limit" -gt 0 ]; then
    mkdir mem
    random_text mem.random 400000
    # A section first, so that the lint of the text finds nothing.
    { printf 'Return#= 1\nTestName= A, NumDevices= 1\n'; cat mem.random; } > mem.plain
    rm mem.random
    cp mem.plain mem.sealed
    run seal mem.sealed
    printf 'an older output\n' > mem.old
    # COMMAND LINE|THE FILE IT WRITES|THE BYTES IT MUST THEN HOLD. The first
    # six run at every limit, the others where memory is plenty.
    memory_cases=("seal mem/p.ini|mem/p.ini|mem.sealed" "unseal mem/s.ini|mem/s.ini|mem.plain"
        "seal -o mem/new.ini mem/p.ini|mem/new.ini|mem.sealed"
        "unseal -o mem/new.ini mem/s.ini|mem/new.ini|mem.plain"
        "unseal -o - mem/s.ini|out.txt|mem.plain" "lint mem/p.ini||"
        "seal -f -o mem/old.ini mem/p.ini|mem/old.ini|mem.sealed"
        "unseal -f -o mem/old.ini mem/s.ini|mem/old.ini|mem.plain"
        "seal -o - mem/p.ini|out.txt|mem.sealed" "show mem/s.ini|out.txt|mem.plain"
        "check mem/s.ini||")
    cp mem.plain mem/p.ini
    cp mem.sealed mem/s.ini
    cp mem.old mem/old.ini
    # as_before FILE: FILE is as it was before any command ran.
    as_before() {
        case $1 in
            mem/p.ini) same "$1" mem.plain ;;
            mem/s.ini) same "$1" mem.sealed ;;
            mem/old.ini) same "$1" mem.old ;;
            mem/new.ini) [ ! -e "$1" ] ;;
            *) true ;;
        esac
    }
    aborted=0
    unsaid=0
    touched=0
    failed_at_top=0
    # Densely where the program runs short, then up to plenty.
    for offset in $(seq 0 100 2000) 2500 3000 4000 6000 8000 16000 80000; do
        limit=$((start_limit + offset))
        cases=("${memory_cases[@]:0:6}")
        [ "$offset" -ge 8000 ] && cases=("${memory_cases[@]}")
        for memory_case in "${cases[@]}"; do
            IFS='|' read -r args written wanted <<< "$memory_case"
            # shellcheck disable=SC2086 # LATSEAL and the arguments are command lines: split into their words
            (ulimit -v "$limit" && exec $LATSEAL $args) >out.txt 2>err.txt </dev/null
            status=$?
            if [ "$status" -gt 2 ] || has err.txt terminate || has err.txt "what()"; then
                aborted=$((aborted + 1))
                echo "note: '$args' under ulimit -v $limit: status $status" >&2
            fi
            if [ "$status" -ne 0 ]; then
                has err.txt "latseal: " || unsaid=$((unsaid + 1))
                if ! as_before "$written" || ! same mem/p.ini mem.plain ||
                    ! same mem/s.ini mem.sealed || ! no_work_files_in mem; then
                    touched=$((touched + 1))
                    echo "note: '$args' under ulimit -v $limit failed and changed a file" >&2
                fi
                if [ "$offset" = 80000 ]; then
                    failed_at_top=$((failed_at_top + 1))
                    echo "note: '$args' under ulimit -v $limit: status $status: $(cat err.txt)" >&2
                fi
            elif { [ -n "$written" ] && ! same "$written" "$wanted"; } || ! no_work_files_in mem; then
                touched=$((touched + 1))
                echo "note: '$args' under ulimit -v $limit succeeded with a wrong result" >&2
            fi
            # What the command wrote, put back for the next.
            case $written in
                mem/p.ini) cp mem.plain mem/p.ini ;;
                mem/s.ini) cp mem.sealed mem/s.ini ;;
                mem/old.ini) cp mem.old mem/old.ini ;;
                mem/new.ini) rm -f mem/new.ini ;;
            esac
        done
    done
    expect "no command aborts under any address-space limit from $start_limit KiB ($aborted did)" \
        [ "$aborted" -eq 0 ]
    expect "every command that failed for want of memory said why ($unsaid did not)" [ "$unsaid" -eq 0 ]
    expect "and left every file as it was ($touched did not)" [ "$touched" -eq 0 ]
    expect "with room enough every command succeeds ($failed_at_top failed)" [ "$failed_at_top" -eq 0 ]
    rm -rf mem mem.*
else
    echo "note: latseal does not start under any 'ulimit -v' up to 40000 KiB (sanitizer build?); memory cases skipped"
fi

finish "latseal output"
