#!/usr/bin/env bash
# Runs latseal as its users do and checks what it prints, what it exits with
# and what it leaves on disk.
#
#   latseal_test.sh [files|streams|lint|kinds|messages]
#
# runs the cases of one part (files: the commands in place on regular files,
# and the limits; streams: -o and standard streams; lint: the lint and seal
# --strict; kinds: other kinds of file and misfit command lines; messages:
# the whole of standard error and the status, native builds only), or of
# all but messages when none is named. ctest runs the parts side by side:
# under Wine every run of latseal starts a Windows process, and all the
# cases at once take long.
#
#   LATSEAL       command that runs latseal (may carry an emulator prefix)
#   LATSEAL_EOL   line end the build's text mode writes: lf or crlf
set -u

part=${1:-both}
case $part in
    both | files | streams | lint | kinds | messages) ;;
    *)
        echo "usage: latseal_test.sh [files|streams|lint|kinds|messages]" >&2
        exit 2
        ;;
esac

: "${LATSEAL:?set LATSEAL to the command that runs latseal}"
EOL_NAME=${LATSEAL_EOL:-lf}
if [ "$EOL_NAME" = crlf ]; then NL=$'\r\n'; else NL=$'\n'; fi

# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
data=$(cd "$(dirname "${BASH_SOURCE[0]}")/data" && pwd)
make_scratch latseal-test
cd "$scratch" || exit 1
# latseal's own temporary files go to TMPDIR, where the test can see them;
# under Wine, to the temporary folders of the Wine prefix.
mkdir "$scratch/tmp"
export TMPDIR="$scratch/tmp"
temp_dirs=("$TMPDIR")
# shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
wine_prefix=$(printf '%s\n' $LATSEAL | sed -n '/^wine-run$/{n;p;q}')
if [ -n "$wine_prefix" ]; then
    temp_dirs=("$wine_prefix"/drive_c/users/*/Temp "$wine_prefix"/drive_c/users/*/AppData/Local/Temp)
fi

# latseal ARGS...: runs latseal. Under Wine, through the launcher's own
# functions in this shell rather than a new one for each run: a Wine start
# is slow enough without a second shell around it.
# shellcheck disable=SC2206 # LATSEAL is a command line, a launcher may lead: split into its words
launcher=($LATSEAL)
if [ "${launcher[2]:-}" = wine-run ] && [ "${launcher[1]##*/}" = test_lib.sh ]; then
    wine_environment "${launcher[3]}"
    latseal() { wine_run "${launcher[@]:4}" "$@"; }
else
    latseal() { "${launcher[@]}" "$@"; }
fi

# Whether the run that just ended never started: Wine, now and then when
# many programs start at once, gives up before the program runs and exits 1
# with nothing on either stream, which latseal itself never does.
never_started() {
    [ -n "$wine_prefix" ] && [ "$status" -eq 1 ] && [ ! -s out.txt ] && [ ! -s err.txt ]
}

# run ARGS...: runs latseal, keeping stdout, stderr and the exit status.
run() {
    local attempt
    for attempt in 1 2 3; do
        latseal "$@" >out.txt 2>err.txt </dev/null
        status=$?
        never_started || return 0
    done
}

# run_limited LIMIT ARGS...: runs latseal under the ulimit option LIMIT
# (such as "-f 100"), keeping stdout, stderr and the exit status.
run_limited() {
    local limit=$1
    shift
    # shellcheck disable=SC2086 # the ulimit option and its value, and LATSEAL: split into words
    (ulimit $limit && exec $LATSEAL "$@") >out.txt 2>err.txt </dev/null
    status=$?
}

# run_bounded ARGS...: run, but give up after 20 s (status 124).
run_bounded() {
    local attempt
    for attempt in 1 2 3; do
        # shellcheck disable=SC2086 # LATSEAL is a command line, a launcher may lead: split into its words
        timeout 20 $LATSEAL "$@" >out.txt 2>err.txt </dev/null
        status=$?
        never_started || return 0
    done
}

# run_in FILE ARGS...: run with standard input from FILE.
run_in() {
    local input=$1 attempt
    shift
    for attempt in 1 2 3; do
        latseal "$@" >out.txt 2>err.txt <"$input"
        status=$?
        never_started || return 0
    done
}

has() { grep -qF -- "$2" "$1"; }
lacks() { ! grep -qF -- "$2" "$1"; }
empty() { [ ! -s "$1" ]; }
# work_files_in DIR: the entries of DIR, hidden ones included, named as a
# work file of latseal would be, one a line.
work_files_in() {
    find -H "$1" -mindepth 1 -maxdepth 1 -regextype posix-extended -regex '.*\.(tmp|xxx|new|in)'
}
# no_work_files: no work file beside the files here, nor in the temporary
# folders. Under Wine the parts share the prefix's temporary folder, where a
# command of another part may hold a work file of its own for a moment: a
# file seen there counts only when it is still there 5 s later, as a work
# file left behind is.
no_work_files() {
    [ -z "$(work_files_in .)" ] || return 1
    local seen waited=0
    seen=$(find "${temp_dirs[@]}" -maxdepth 1 -name 'latseal-*' 2>/dev/null)
    while [ -n "$seen" ] && [ -n "$wine_prefix" ] && [ "$waited" -lt 50 ]; do
        sleep 0.1
        waited=$((waited + 1))
        seen=$(while IFS= read -r file; do [ -e "$file" ] && echo "$file"; done <<<"$seen")
    done
    [ -z "$seen" ]
}
same() { cmp -s "$1" "$2"; }

text="Return#= 1${NL}TestName= Bus master idle, NumDevices= 2${NL}Return#= 2${NL}TestName= Burst write, NumDevices= 3${NL}"
printf '%s' "$text" > expected.txt

# The cases of the part "kinds": files of other kinds than regular ones, and
# command lines that -o and '-' do not fit.
kinds_cases() {
    # Only regular files are treated. A FIFO, a device node (made here, never a
    # system one) and a folder, as the file or as the output: refused with the
    # reason, left as they were, and no command waits on the FIFO.
    mkdir odd
    mkfifo odd/fifo
    mkdir odd/folder
    odd_kinds=("fifo -p" "folder -d")
    if mknod odd/device c 1 3 2>/dev/null; then
        odd_kinds+=("device -c")
    fi
    for kind in "${odd_kinds[@]}"; do
        read -r name test_flag <<< "$kind"
        odd=odd/$name
        for args in "seal $odd" "unseal $odd" "show $odd" "check $odd" "lint $odd" \
            "seal -o $odd plain.ini" "unseal -o $odd sealed.ini" "seal --strict $odd"; do
            # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
            run_bounded $args
            expect "'$args' does not wait" [ "$status" -ne 124 ]
            expect "'$args' is refused" [ "$status" -eq 1 -o "$status" -eq 2 ]
            expect "'$args' says why" has err.txt "$odd: "
            # Windows itself refuses to open a folder as a file, with its own reason.
            if [ -z "$wine_prefix" ] || [ "$name" != folder ]; then
                expect "'$args' names the reason" has err.txt "not a regular file"
            fi
            expect "'$args' leaves the $name a $name" [ "$test_flag" "$odd" ]
            expect "'$args' leaves no work file" [ -z "$(work_files_in odd)" ]
        done
        run_bounded seal "$odd"
        expect "seal of the $name exits 2, as for a file that cannot be opened" [ "$status" -eq 2 ]
        run_bounded check "$odd"
        expect "check of the $name exits 2, as for a file that cannot be opened" [ "$status" -eq 2 ]
    done
    expect "the folder stays empty" [ -z "$(ls -A odd/folder)" ]
    rm -rf odd

    # A symlink stands for its target: the target is treated and the link stays.
    # Not under Wine, which shows a POSIX symlink to Windows as the file itself.
    if [ -z "$wine_prefix" ]; then
        mkdir linked
        cp plain.ini linked/target.ini
        ln -s target.ini linked/link.ini
        run seal linked/link.ini
        expect "seal through a link exits 0" [ "$status" -eq 0 ]
        expect "the link stays a link" [ -L linked/link.ini ]
        expect "the target is sealed" same linked/target.ini inplace.ini
        run unseal -o linked/link.ini linked/target.ini
        expect "unseal -o onto a link is refused without -f" [ "$status" -eq 1 ]
        run unseal -f -o linked/link.ini linked/target.ini
        expect "unseal -f -o onto a link exits 0" [ "$status" -eq 0 ]
        expect "the output link stays a link" [ -L linked/link.ini ]
        expect "the output link's target holds the plain text" same linked/target.ini expected.txt
        run unseal linked/link.ini
        expect "unsealing a plain file through a link is refused" [ "$status" -eq 1 ]
        expect "links leave no work file" [ -z "$(work_files_in linked)" ]
        mkfifo linked/fifo
        ln -s fifo linked/to-fifo
        run_bounded seal -o linked/to-fifo plain.ini
        expect "seal -o onto a link to a FIFO is refused" [ "$status" -eq 1 ]
        expect "the FIFO behind the link stays" [ -p linked/fifo ]
        rm -rf linked
    fi

    # Command lines that -o and '-' do not fit, and options as getopt_long
    # refuses them: a missing or empty value in each form, an unknown letter
    # in a bundle, a value given to an option that takes none. Each names
    # what it refuses and touches no file.
    for misfit in "seal -|standard input cannot be treated in place" \
        "unseal -|standard input cannot be treated in place" "seal -o|'-o' needs an output file" \
        "seal plain.ini -o|'-o' needs an output file" "seal --output|'-o' needs an output file" \
        "seal --output= plain.ini|'-o' needs an output file" \
        "seal -o a.ini -o b.ini c.ini|'-o' given twice" \
        "seal -o a.ini --output=b.ini c.ini|'-o' given twice" \
        "seal -o new.ini a.ini b.ini|'-o' takes exactly one file" \
        "show -o new.ini sealed.ini|'show' takes no -o" "check -o new.ini sealed.ini|'check' takes no -o" \
        "lint|'lint' needs a file" "lint a.ini b.ini|'lint' takes exactly one file" \
        "lint -o new.ini sealed.ini|'lint' takes no -o" "lint --strict sealed.ini|'lint' takes no --strict" \
        "unseal --strict sealed.ini|'unseal' takes no --strict" \
        "seal -fx -o new.ini plain.ini|unknown option '-x'" \
        "seal --bogus plain.ini|unknown option '--bogus'" \
        "seal --force=yes -o new.ini plain.ini|'--force' takes no value" \
        "seal -f plain.ini|'-f' goes with -o OUT"; do
        IFS='|' read -r args said <<< "$misfit"
        run $args
        expect "usage error for '$args' exits 2" [ "$status" -eq 2 ]
        expect "usage error for '$args' says: $said" has err.txt "latseal: $said"
        expect "usage error for '$args' writes no file" [ ! -e new.ini ] && [ ! -e a.ini ]
    done
    run --help
    expect "--help names -o" has out.txt "-o OUT"
    expect "--help names --output" has out.txt "--output=OUT"
    expect "--help names --strict" has out.txt "--strict"
    expect "--help names lint" has out.txt "lint [-p PUB] FILE"
}

# The cases of the part "streams": -o into a new file or standard output,
# standard input, and what they refuse.
streams_cases() {
    # Into a new file: the input stays, the output holds the bytes the in-place
    # command gives. Inputs: a file, or standard input; outputs: a file, or
    # standard output.
    printf '%s' "$text" > plain.ini
    cp plain.ini inplace.ini
    run seal inplace.ini
    # expect_into COMMAND SOURCE TARGET WANTED KEPT: COMMAND -o from SOURCE into
    # TARGET, each a file or, by $input and $output, a standard stream; TARGET
    # must then hold the bytes of WANTED, SOURCE still those of KEPT.
    expect_into() {
        local command=$1 source=$2 target=$3 wanted=$4 kept=$5 from to
        rm -f "$target"
        from=$source
        [ "$input" = stdin ] && from=-
        to=$target
        [ "$output" = stdout ] && to=-
        run_in "$source" "$command" -o "$to" "$from"
        [ "$output" = stdout ] && cp out.txt "$target"
        expect "$command -o ($case) exits 0" [ "$status" -eq 0 ]
        expect "$command -o ($case) gives the bytes of $wanted" same "$target" "$wanted"
        expect "$command -o ($case) leaves the input as it was" same "$source" "$kept"
        expect "$command -o ($case) leaves no work file" no_work_files
    }
    for input in file stdin; do
        for output in file stdout; do
            case=$input-$output
            expect_into seal plain.ini new.ini inplace.ini expected.txt
            expect_into unseal inplace.ini back.ini expected.txt sealed.ini
        done
    done

    # The forms of -o as getopt_long reads them, each giving the bytes of the
    # in-place seal: the value joined to the letter or the next word, the long
    # form with '=' or a word of its own, an abbreviation of it, the options
    # after the file, -f bundled before -o, and '-o-' for standard output.
    for args in "-oform.ini plain.ini" "-o form.ini plain.ini" "--output=form.ini plain.ini" \
        "--output form.ini plain.ini" "--out=form.ini plain.ini" "plain.ini -o form.ini" \
        "plain.ini --strict -oform.ini"; do
        rm -f form.ini
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run seal $args
        expect "seal $args exits 0" [ "$status" -eq 0 ]
        expect "seal $args gives the in-place bytes" same form.ini inplace.ini
    done
    printf 'an old output\n' > form.ini
    for args in "-fo form.ini plain.ini" "-foform.ini plain.ini" "--force --output form.ini plain.ini"; do
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run seal $args
        expect "seal $args replaces the old output" same form.ini inplace.ini
        printf 'an old output\n' > form.ini
    done
    run seal -o- plain.ini
    expect "seal -o- writes the sealed bytes to standard output" same out.txt inplace.ini
    # With POSIXLY_CORRECT set, getopt would stop at the first file; latseal
    # reads its options wherever they stand all the same.
    rm -f form.ini
    POSIXLY_CORRECT=1 run seal plain.ini -o form.ini
    expect "seal FILE -o OUT under POSIXLY_CORRECT gives the in-place bytes" same form.ini inplace.ini
    rm -f form.ini
    # After '--' a word that looks like an option is a file: here one that is
    # not there, so it cannot be opened, and nothing is made under its name.
    run seal -- -o form.ini
    expect "'seal -- -o form.ini' treats -o as a file that cannot be opened" [ "$status" -eq 2 ]
    expect "'seal -- -o form.ini' says so" has err.txt "latseal: -o: cannot open"
    expect "'seal -- -o form.ini' makes no file" [ ! -e form.ini ] && [ ! -e ./-o ]

    # An existing output is replaced whole with -f, and only then; the input may
    # be the output.
    printf 'an old output that is longer than the sealed text will be, by far, %0200d\n' 0 > new.ini
    cp new.ini old-new.ini
    run seal -o new.ini plain.ini
    expect "seal -o over an old file is refused without -f" [ "$status" -eq 1 ]
    expect "the old file stays without -f" same new.ini old-new.ini
    run seal -f -o new.ini plain.ini
    expect "seal -f -o over an old file gives the in-place bytes" same new.ini inplace.ini
    cp plain.ini self.ini
    run seal -f -o self.ini self.ini
    expect "seal -o onto the input itself seals it" same self.ini inplace.ini
    run unseal -f -o self.ini self.ini
    expect "unseal -o onto the input itself unseals it" same self.ini expected.txt
    # Files of a harness's own under the names work files once had are inputs
    # like any other, and are never touched as work files.
    cp plain.ini out.ini.new
    run seal -o out.ini out.ini.new
    expect "seal -o from a file named like an old work file seals it" same out.ini inplace.ini
    expect "the input named like an old work file stays" same out.ini.new plain.ini
    rm -f out.ini out.ini.new

    # Sealed files made elsewhere: lone LF and CR, CR CR LF, a last lone CR, and
    # a byte that ends text-mode input once shifted. Unsealing into a new file
    # gives what unsealing in place gives on this platform.
    for name in line_ends end_of_file_byte; do
        cp "$data/$name.sealed" "$name.ini"
        run unseal -o "$name.out" "$name.ini"
        expect "unseal -o of $name exits 0" [ "$status" -eq 0 ]
        expect "unseal -o of $name leaves the input alone" same "$name.ini" "$data/$name.sealed"
        run unseal -o - "$name.ini"
        expect "unseal -o - of $name exits 0" [ "$status" -eq 0 ]
        mv out.txt "$name.stdout"
        run unseal "$name.ini"
        expect "unseal -o of $name gives the in-place bytes" same "$name.out" "$name.ini"
        expect "unseal -o - of $name gives the in-place bytes" same "$name.stdout" "$name.ini"
    done

    # Refusals into a new file: the input and the old output stay as they were,
    # and nothing is written to standard output.
    printf 'old output\n' > old.ini
    cp old.ini keep.ini
    for args in "seal -f -o old.ini sealed.ini" "seal -f -o old.ini formfeed.ini" \
        "unseal -f -o old.ini expected.txt" "unseal -f -o old.ini cut.ini" \
        "seal -f -o old.ini missing.ini"; do
        # A file refused exits 1, one that cannot be opened 2.
        want=1
        [[ $args == *missing.ini ]] && want=2
        run $args
        expect "'$args' is refused with $want" [ "$status" -eq "$want" ]
        expect "'$args' leaves the old output" same old.ini keep.ini
        expect "'$args' leaves no work file" no_work_files
        run ${args/old.ini/-}
        expect "'${args/old.ini/-}' is refused with $want" [ "$status" -eq "$want" ]
        expect "'${args/old.ini/-}' writes nothing" empty out.txt
    done
    expect "every input is left as it was" same sealed.ini inplace.ini
    expect "the cut-off file is left as it was" same cut.ini cut.orig
    expect "the refused text is left as it was" same formfeed.ini formfeed.orig
    run_in sealed.ini seal -f -o new.ini -
    expect "sealed standard input is refused" [ "$status" -eq 1 ]
    expect "the refusal names standard input" has err.txt "(standard input): already sealed"
    run_in cut.ini unseal -o - -
    expect "damaged standard input is refused" [ "$status" -eq 1 ]
    expect "the refusal says damaged" has err.txt "(standard input): damaged"
    expect "damaged standard input writes nothing" empty out.txt
    expect "refusals of standard input leave no work file" no_work_files

    # show and check read standard input too.
    run_in sealed.ini show -
    expect "show - writes the plain text" same out.txt expected.txt
    run_in sealed.ini check -
    expect "check - on sealed input says sealed" [ "$(tr -d '\r' < out.txt)" = "sealed" ]
    run_in expected.txt check -
    expect "check - on plain input says not sealed" [ "$status" -eq 1 ]
    expect "show and check of standard input leave no work file" no_work_files

    # Sealed bytes never go to a terminal.
    if command -v script >/dev/null; then
        script -qec "$LATSEAL seal -o - plain.ini; echo \"exit \$?\"" typescript.txt >/dev/null </dev/null
        expect "seal -o - to a terminal is refused" has typescript.txt "exit 1"
        expect "the refusal says why" has typescript.txt "terminal"
        expect "no sealed byte reaches the terminal" lacks typescript.txt "Crypt-"
        rm -f typescript.txt
    fi
}

# The cases of the part "lint": the lint and seal --strict.
lint_cases() {
    # The lint: one small file per kind of finding, with the line it must give,
    # in plain and in sealed form; seal writes the same report on standard error
    # and still seals, unless --strict.
    {
        printf 'Return#= 1\n'
        for i in $(seq 1 401); do printf 'TestName= T%d, NumDevices= 1\n' "$i"; done
    } > over.txt
    lint_cases=(
        "malformed|Return#= 1\nTestName= B, NumDevices=1\nTestName= C, NumDevices= 1\n|2: malformed test line: TestName= B, NumDevices=1"
        "listed twice|Return#= 1\nTestName= A, NumDevices= 1\nTestName= A, NumDevices= 2\n|3: test 'A' listed twice in section 1 (first at line 2)"
        "no tests|Return#= 1\n; none yet\nReturn#= 2\nTestName= A, NumDevices= 1\n|1: section 1 has no tests"
        "over 400|@over.txt|1: section 1 holds 401 tests (at most 400)"
        "number twice|Return#= 1\nTestName= A, NumDevices= 1\nReturn#= 1\nTestName= B, NumDevices= 1\n|3: section number 1 given twice (first at line 1)"
        "refused byte|Return#= 1\nTestName= Page\x0c break, NumDevices= 1\n|2: byte 0x0C would not come back unchanged after sealing"
        "comment read as a test|Return#= 1\nTestName= A, NumDevices= 1\n; TestName= B, NumDevices= 1\n|3: comment line is read as a test line: ; TestName= B, NumDevices= 1"
        "lone CR|Return#= 1\nTestName= A, NumDevices= 1\r; checked twice\n|2: lone carriage return: the text after it is read on this line"
        "two tests on a line|Return#= 1\nTestName= J, NumDevices= 1 TestName= K, NumDevices= 1\n|2: more than one test on one line: TestName= J, NumDevices= 1 TestName= K, NumDevices= 1"
        "test marker on a section line|Return#= 1 NumDevices = 2\nTestName= A, NumDevices= 1\n|1: section line also holds a test marker: Return#= 1 NumDevices = 2"
        "section line no number selects|Return#= 1\nTestName= A, NumDevices= 1\nReturn#=5\n|3: no return number selects this line, yet it ends a section (write 'Return#= N')"
        "negative count|Return#= 1\nTestName= A, NumDevices= -1\n|2: NumDevices value '-1' is read as -1: met with no runs"
        "zero count|Return#= 1\nTestName= A, NumDevices= 0\n|2: NumDevices value '0' is read as 1"
        "word for a count|Return#= 1\nTestName= A, NumDevices= abc\n|2: NumDevices value 'abc' is read as 1"
        "hexadecimal count|Return#= 1\nTestName= A, NumDevices= 0x10\n|2: NumDevices value '0x10' is read as 1"
        "empty name|Return#= 1\nTestName= , NumDevices= 1\n|2: test line with an empty name"
        "name with white space|Return#= 1\nTestName= D , NumDevices= 1\n|2: test name 'D ' begins or ends with white space"
    )
    for lint_case in "${lint_cases[@]}"; do
        IFS='|' read -r what content finding <<< "$lint_case"
        if [ "${content:0:1}" = @ ]; then cp "${content:1}" lint.ini; else printf '%b' "$content" > lint.ini; fi
        run lint lint.ini
        expect "lint ($what) exits 1" [ "$status" -eq 1 ]
        expect "lint ($what) reports FILE:LINE: message" [ "$(tr -d '\r' < out.txt)" = "lint.ini:$finding" ]
        run_in lint.ini lint -
        expect "lint - ($what) names standard input" \
            [ "$(tr -d '\r' < out.txt)" = "(standard input):$finding" ]
        cp lint.ini lint.orig
        run seal --strict lint.ini
        expect "seal --strict ($what) is refused" [ "$status" -eq 1 ]
        expect "seal --strict ($what) reports the finding" has err.txt "lint.ini:$finding"
        expect "seal --strict ($what) leaves the file" same lint.ini lint.orig
        expect "seal --strict ($what) leaves no work file" no_work_files
        [ "$what" = "refused byte" ] && continue
        run seal lint.ini
        expect "seal ($what) still seals" [ "$status" -eq 0 ]
        expect "seal ($what) reports the finding on standard error" has err.txt "lint.ini:$finding"
        expect "seal ($what) writes nothing to standard output" empty out.txt
        run lint lint.ini
        expect "lint of the sealed ($what) gives the same report" \
            [ "$(tr -d '\r' < out.txt)" = "lint.ini:$finding" ]
        expect "lint leaves the sealed file sealed" [ "$(head -c 12 lint.ini)" = "Crypt-951116" ]
        rm -f lint.out
        run seal --strict -o lint.out lint.orig
        expect "seal --strict -o ($what) is refused" [ "$status" -eq 1 ]
        expect "seal --strict -o ($what) writes no output" [ ! -e lint.out ]
    done
    # A kit is judged on either platform: the bytes Windows' text mode would cut
    # the text at (Ctrl-Z, and the byte the shift makes one) are refused on every
    # platform, like those that shift onto a line end.
    for byte in 1A 1D; do
        printf 'Return#= 1\nTestName= A, NumDevices= 1\n; byte %b here\n' "\\x$byte" > ctrl.ini
        cp ctrl.ini ctrl.orig
        run lint ctrl.ini
        expect "lint names byte 0x$byte" \
            [ "$(tr -d '\r' < out.txt)" = "ctrl.ini:3: byte 0x$byte would not come back unchanged after sealing" ]
        run seal ctrl.ini
        expect "seal refuses byte 0x$byte" [ "$status" -eq 1 ]
        expect "the refusal names line and byte 0x$byte" has err.txt "ctrl.ini: line 3: byte 0x$byte"
        expect "the text with byte 0x$byte is left as it was" same ctrl.ini ctrl.orig
        expect "the refused seal of byte 0x$byte leaves no work file" no_work_files
    done
    # Comments about the format, and words that only end in a marker, are clean.
    printf '; Format: TestName=<name>, NumDevices=<n>\nReturn#= 1\n# numdevices = devices\nDefaultNumDevices=1\nTestName= A, NumDevices= 2\n' > comments.ini
    run lint comments.ini
    expect "lint of comments about the format exits 0" [ "$status" -eq 0 ]
    expect "lint of comments about the format says nothing" empty out.txt
    printf '%s' "$text" > clean.ini
    run lint clean.ini
    expect "lint of a clean file exits 0" [ "$status" -eq 0 ]
    expect "lint of a clean file says nothing" empty out.txt
    run seal --strict clean.ini
    expect "seal --strict of a clean file seals it" [ "$status" -eq 0 ]
    expect "seal --strict of a clean file says nothing" empty err.txt
    expect "seal --strict gives the in-place bytes" same clean.ini sealed.ini
    run lint clean.ini
    expect "lint of a clean sealed file exits 0" [ "$status" -eq 0 ]
    # 1 is the lint's findings and nothing else: a file it cannot look at is
    # trouble, 2.
    run lint missing.ini
    expect "lint of a missing file exits 2" [ "$status" -eq 2 ]
    expect "lint of a missing file says why" has err.txt "missing.ini: cannot open"
    run lint cut.ini
    expect "lint of a damaged file exits 2" [ "$status" -eq 2 ]
    expect "lint of a damaged file says so" has err.txt "cut.ini: damaged"
    expect "lint leaves the damaged file" same cut.ini cut.orig
    rm -f lint.* over.txt clean.ini
}

# The cases of the part "messages": the whole of standard error, every line
# in its order, and the exit status, of each command on its error paths and
# with its warnings. A message that moves, is said twice or goes missing
# fails here, where a search for a part of it would not see it. POSIX
# builds only: the reasons are the system's words.
#
# pin STATUS EXPECTED ARGS...: runs latseal with ARGS (standard input from
# $pin_in and standard output into $pin_out when set, as the user $pin_as
# when set) and expects exit STATUS
# and standard error to be EXPECTED, byte for byte; a temporary name
# latseal-HEX in it reads latseal-HEX.
pin() {
    local want_status=$1 want_err=$2 input=${pin_in:-/dev/null} output=${pin_out:-out.txt}
    shift 2
    # shellcheck disable=SC2086 # the user switch, a command line: split into its words
    ${pin_as:-} $LATSEAL "$@" <"$input" >"$output" 2>err.txt
    status=$?
    sed -E 's/latseal-[0-9a-f]{16}/latseal-HEX/g' err.txt >said.txt
    printf '%s' "$want_err" >wanted.txt
    expect "'$*' exits $want_status (got $status)" [ "$status" -eq "$want_status" ]
    expect "'$*' says exactly what it must on standard error" same said.txt wanted.txt
    same said.txt wanted.txt || diff wanted.txt said.txt | sed 's/^/    /'
}

# pin_both STATUS WANTED ARGS...: runs latseal with ARGS, standard output
# and standard error into one file, and expects exit STATUS and that file
# to hold the bytes of the file WANTED: each line in its place among the
# other stream's, as the two were written.
pin_both() {
    local want_status=$1 wanted=$2
    shift 2
    $LATSEAL "$@" <"${pin_in:-/dev/null}" >both.txt 2>&1
    status=$?
    expect "'$*' into one file exits $want_status (got $status)" [ "$status" -eq "$want_status" ]
    expect "'$*' into one file keeps both streams in their order" same both.txt "$wanted"
    same both.txt "$wanted" || diff "$wanted" both.txt | sed 's/^/    /'
}

messages_cases() {
    local try="Try 'latseal --help' for more information."
    local notfound="No such file or directory" damage
    damage="Input file is damaged: the bytes after its code stream are not a checksum trailer."
    mkdir folder
    printf 'Return#= 1\nTestName= B, NumDevices=1\n' > findings.ini
    local findings_said=$'findings.ini:1: section 1 has no tests\nfindings.ini:2: malformed test line: TestName= B, NumDevices=1\n'

    # Usage errors, and help and version, which say nothing on standard error.
    pin 2 "latseal: no command given"$'\n'"$try"$'\n'
    pin 2 "latseal: unknown command 'frob'"$'\n'"$try"$'\n' frob plain.ini
    pin 2 "latseal: 'seal' needs a file"$'\n'"$try"$'\n' seal
    pin 2 "latseal: 'check' takes exactly one file"$'\n'"$try"$'\n' check a.ini b.ini
    pin 2 "latseal: unknown option '--bogus'"$'\n'"$try"$'\n' --bogus seal plain.ini
    pin 2 "latseal: '-o' given twice"$'\n'"$try"$'\n' seal -o a.ini -o b.ini plain.ini
    pin 2 "latseal: 'sign' needs -k"$'\n'"$try"$'\n' sign plain.ini
    pin 2 "latseal: standard input cannot be treated in place; give -o OUT"$'\n'"$try"$'\n' seal -
    pin 0 "" --help
    pin 0 "" --version

    # seal: missing, a folder, already sealed, a byte sealing refuses, the
    # lint's findings (sealed all the same, refused with --strict), several
    # files with the worst status.
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\n' seal missing.ini
    pin 2 $'latseal: folder: cannot open: not a regular file\n' seal folder
    pin 1 $'latseal: sealed.ini: already sealed\n' seal sealed.ini
    pin 1 $'formfeed.ini:2: byte 0x0C would not come back unchanged after sealing\nlatseal: formfeed.ini: line 2: byte 0x0C would not come back unchanged after sealing\n' \
        seal formfeed.ini
    cp findings.ini lax.ini
    pin 0 "${findings_said//findings/lax}" seal lax.ini
    cp findings.ini strict.ini
    pin 1 "${findings_said//findings/strict}latseal: strict.ini: not sealed: the check above found problems (--strict)"$'\n' \
        seal --strict strict.ini
    cp plain.ini first.ini
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\nlatseal: sealed.ini: already sealed\n' \
        seal first.ini missing.ini sealed.ini

    # unseal and show: missing, not sealed, damaged (the reader's message
    # first, then what became of the file).
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\n' unseal missing.ini
    pin 1 $'latseal: plain.ini: not sealed\n' unseal plain.ini
    pin 1 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file; left unchanged\n' unseal cut.ini
    pin 2 $'latseal: folder: cannot open: not a regular file\n' show folder
    pin 1 $'latseal: plain.ini: not sealed\n' show plain.ini
    pin 1 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file: the bytes after the code stream are not its checksum trailer; the text shown is not the text sealed\n' \
        show cut.ini

    # check and lint: their 1 is an answer about the file, their 2 a file
    # they could not judge.
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\n' check missing.ini
    pin 2 $'latseal: folder: cannot open: not a regular file\n' check folder
    pin 1 "" check plain.ini
    pin 1 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file: the bytes after the code stream are not its checksum trailer\n' \
        check cut.ini
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\n' lint missing.ini
    pin 2 $'latseal: folder: cannot open: not a regular file\n' lint folder
    pin 1 "" lint findings.ini
    pin 2 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file\n' lint cut.ini

    # -o: an output there already, a folder, a link to nothing, a folder
    # that is missing; an input missing, not sealed, damaged.
    pin 1 $'latseal: sealed.ini: already exists; left unchanged (give -f to replace it)\n' \
        seal -o sealed.ini plain.ini
    pin 1 $'latseal: folder: not a regular file; left unchanged\n' seal -f -o folder plain.ini
    ln -s nowhere.ini dangling.ini
    pin 1 $'latseal: dangling.ini: is a symlink to a file that does not exist; left unchanged\n' \
        seal -o dangling.ini plain.ini
    pin 1 "latseal: nodir/x.ini: could not write a work file beside nodir/x.ini: $notfound; nodir/x.ini left unchanged"$'\n' \
        seal -o nodir/x.ini plain.ini
    pin 2 "latseal: missing.ini: cannot open: $notfound"$'\n' seal -o new.ini missing.ini
    pin 1 $'latseal: plain.ini: not sealed\n' unseal -o new.ini plain.ini
    pin 1 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file; nothing written\n' \
        unseal -o - cut.ini
    pin_in=sealed.ini pin 1 $'latseal: (standard input): already sealed\n' seal -o new.ini -
    expect "the refused seals make no output" [ ! -e new.ini ] && [ ! -e nodir ]

    # Warnings that are no failure: a text too large for the lint, and a
    # file named as a work file that is not a leftover of latseal's (here
    # one named as older programs named them), said before the lint's
    # report.
    head -c 5000000 /dev/zero | tr '\0' 'a' > big.ini
    cp big.ini big-strict.ini
    pin 0 $'latseal: big.ini: larger than 4 MiB, not checked by the lint; sealed unchecked\n' seal big.ini
    pin 1 $'latseal: big-strict.ini: larger than 4 MiB, not checked by the lint; left unchanged (--strict)\n' \
        seal --strict big-strict.ini
    rm -f big.ini big-strict.ini
    local hash=2166136261 byte
    for byte in $(printf %s left.ini | od -An -tu1); do
        hash=$((((hash ^ byte) * 16777619) & 0xffffffff))
    done
    local stranger
    stranger=$(printf '.left.ini.%08x.12345-0.tmp' "$hash")
    echo "not latseal's" > "$stranger"
    cp findings.ini left.ini
    pin 0 "latseal: $stranger: left alone: made on another host or in another PID namespace"$'\n'"${findings_said//findings/left}" \
        seal left.ini
    expect "the file that is no leftover stays" [ -e "$stranger" ]
    rm -f "$stranger"

    # Keys and signatures.
    pin 0 "" keygen k
    pin 1 $'latseal: k.key: already exists; nothing written\n' keygen k
    pin 1 "latseal: nodir/k.key: could not write the private key: $notfound; nothing written"$'\n' keygen nodir/k
    pin 2 "latseal: missing.key: cannot read the key: $notfound"$'\n' sign -k missing.key sealed.ini
    pin 1 "latseal: missing.ini: cannot read: $notfound"$'\n' sign -k k.key missing.ini sealed.ini
    pin 0 "" sign -k k.key sealed.ini
    cp sealed.ini.sig cut.ini.sig
    pin 1 $'latseal: plain.ini: no signature: plain.ini.sig is missing\nlatseal: cut.ini: bad signature: the signature does not match the file and the key\n' \
        verify -p k.pub sealed.ini plain.ini cut.ini
    pin 2 "latseal: missing.pub: cannot read the key: $notfound"$'\n' verify -p missing.pub sealed.ini
    pin 2 $'latseal: k.key: cannot check signatures with it: not a PEM public key (SubjectPublicKeyInfo)\n' \
        verify -p k.key sealed.ini
    pin 2 "latseal: missing.ini: cannot read: $notfound"$'\n' verify -p k.pub missing.ini
    pin 2 "latseal: missing.key: cannot read the key: $notfound"$'\n' seal --sign missing.key plain.ini
    pin 0 "" check -p k.pub sealed.ini
    pin 1 $'latseal: plain.ini: no signature: plain.ini.sig is missing\n' check -p k.pub plain.ini
    pin 1 "latseal: cut.ini: $damage"$'\nlatseal: cut.ini: damaged sealed file: the bytes after the code stream are not its checksum trailer\nlatseal: cut.ini: bad signature: the signature does not match the file and the key\n' \
        check -p k.pub cut.ini
    pin 1 $'latseal: findings.ini: no signature: findings.ini.sig is missing\n' lint -p k.pub findings.ini
    pin_in=sealed.ini pin 1 $'latseal: (standard input): no signature: standard input has no FILE.sig beside it\n' \
        check -p k.pub -
    pin_in=sealed.ini pin 1 $'latseal: (standard input): no signature: standard input has no FILE.sig beside it\n' \
        lint -p k.pub -
    pin 3 $'latseal: plain.ini: no signature: plain.ini.sig is missing\nlatseal: plain.ini: signature: missing\n' \
        judge -p k.pub -i plain.ini -r 1
    # A wrong judge command line: the refusal, then the judge's usage.
    $LATSEAL judge --help >judge-usage.txt </dev/null
    pin 2 "latseal: unknown option '--bogus'"$'\n'"$(cat judge-usage.txt)"$'\n' judge --bogus
    rm -f judge-usage.txt
    pin 2 $'latcheck: requirements file: sealed.ini, return number 1\nlatcheck: tests not run: cannot read alpcilat.log: No such file or directory\nlatcheck: verdict: tests not run\n' \
        judge -i sealed.ini -r 1

    # Standard output and standard error into one file: what a command says
    # of a file on standard error stays where it happened among what it
    # writes on standard output, one file after the other.
    printf 'not sealed\nlatseal: plain.ini: no signature: plain.ini.sig is missing\nsignature: missing\n' >wanted.both
    pin_both 1 wanted.both check -p k.pub plain.ini
    printf '%slatseal: findings.ini: no signature: findings.ini.sig is missing\nfindings.ini: signature: missing\n' \
        "$findings_said" >wanted.both
    pin_both 1 wanted.both lint -p k.pub findings.ini
    printf 'sealed.ini: good\nlatseal: plain.ini: no signature: plain.ini.sig is missing\nplain.ini: missing\nlatseal: cut.ini: bad signature: the signature does not match the file and the key\ncut.ini: bad\n' \
        >wanted.both
    pin_both 1 wanted.both verify -p k.pub sealed.ini plain.ini cut.ini
    # show: the text as it is decoded, then what the reader found wrong.
    $LATSEAL show cut.ini 2>/dev/null >wanted.both
    printf 'latseal: cut.ini: %s\nlatseal: cut.ini: damaged sealed file: the bytes after the code stream are not its checksum trailer; the text shown is not the text sealed\n' \
        "$damage" >>wanted.both
    pin_both 1 wanted.both show cut.ini
    { printf '%s' "$findings_said"; $LATSEAL seal -o - findings.ini 2>/dev/null; } >wanted.both
    pin_both 0 wanted.both seal -o - findings.ini
    { printf 'latseal: cut.ini: %s\n' "$damage"; $LATSEAL judge -i cut.ini -r 1 2>/dev/null
        printf 'latcheck: requirements file: cut.ini, return number 1\nlatcheck: FAIL: the requirements file cut.ini is damaged\nlatcheck: verdict: FAIL\n'
    } >wanted.both
    pin_both 3 wanted.both judge -i cut.ini -r 1
    rm -f wanted.both both.txt

    # A run that a signal ends at a later file (here while it waits for the
    # treatment lock of that file's folder, held by another process): what
    # the files before it came to was said as each was done.
    if command -v flock >/dev/null; then
        mkdir held
        cp plain.ini held/req.ini
        # Each in a subshell of its own that becomes the program, without
        # the script's exit hooks, so that a kill reaches the program.
        (trap - EXIT && exec flock held sleep 30) &
        local holder=$! latseal_pid waited
        at_exit "kill $holder 2>/dev/null"
        for ((waited = 0; waited < 100; waited++)); do
            flock -n held true || break
            sleep 0.1
        done
        # shellcheck disable=SC2086 # LATSEAL is a command line: split into its words
        (trap - EXIT && exec $LATSEAL seal sealed.ini held/req.ini) </dev/null >out.txt 2>ended.txt &
        latseal_pid=$!
        for ((waited = 0; waited < 100; waited++)); do
            [ -s ended.txt ] && break
            sleep 0.1
        done
        kill -TERM "$latseal_pid"
        wait "$latseal_pid"
        status=$?
        printf 'latseal: sealed.ini: already sealed\n' >wanted.txt
        expect "a seal ended by SIGTERM at its second file ends by the signal (got $status)" [ "$status" -eq 143 ]
        expect "a seal ended by SIGTERM at its second file has said what the first came to" \
            same ended.txt wanted.txt
        expect "a seal ended by SIGTERM leaves the file it waited for" same held/req.ini plain.ini
        kill "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
        rm -rf held ended.txt
    fi

    # As a user who may not read the file, nor write beside it; standard
    # input copied where no work file can be made, with -o (1) and for
    # show and check (2). Only where root can switch users.
    if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
        local as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups" denied="Permission denied"
        chmod 755 "$scratch"
        chmod 777 .
        chmod 1777 "$TMPDIR"
        cp plain.ini secret.ini
        cp sealed.ini secret-sealed.ini
        chmod 600 secret.ini secret-sealed.ini
        mkdir locked
        cp plain.ini locked/req.ini
        cp sealed.ini locked/sealed.ini
        chmod 555 locked
        for command in seal "seal -o new.ini"; do
            # shellcheck disable=SC2086 # the command and its options: split into words
            pin_as=$as_nobody pin 2 "latseal: secret.ini: cannot open: $denied"$'\n' $command secret.ini
        done
        for command in unseal show check lint; do
            pin_as=$as_nobody pin 2 "latseal: secret-sealed.ini: cannot open: $denied"$'\n' \
                "$command" secret-sealed.ini
        done
        pin_as=$as_nobody pin 2 "latseal: secret.ini: cannot read: $denied"$'\n' verify -p k.pub secret.ini
        pin_as=$as_nobody pin 1 "latseal: locked/req.ini: could not write the sealed form beside the file: $denied; left unchanged"$'\n' \
            seal locked/req.ini
        pin_as=$as_nobody pin 1 "latseal: locked/sealed.ini: could not write the plain text beside the file: $denied; left unchanged"$'\n' \
            unseal locked/sealed.ini
        pin_as=$as_nobody pin 1 "latseal: locked/out.ini: could not write a work file beside locked/out.ini: $denied; locked/out.ini left unchanged"$'\n' \
            seal -o locked/out.ini plain.ini
        pin_as=$as_nobody pin 1 "latseal: locked/k.key: could not write the private key: $denied; nothing written"$'\n' \
            keygen locked/k
        pin_in=plain.ini pin_as=$as_nobody pin 1 "latseal: (standard input): could not copy it into a work file beside locked/out.ini: $denied"$'\n' \
            seal -o locked/out.ini -
        for command in show check; do
            TMPDIR=$scratch/locked pin_in=sealed.ini pin_as=$as_nobody pin 2 \
                "latseal: (standard input): could not copy it into a work file beside $scratch/locked/latseal-HEX: $denied"$'\n' \
                "$command" -
        done
        expect "the locked folder is left as it was" \
            [ "$(find locked -mindepth 1 | sort | tr '\n' ' ')" = "locked/req.ini locked/sealed.ini " ]
        chmod 755 locked
        rm -rf locked secret.ini secret-sealed.ini
        chmod 700 "$scratch"
    fi

    # A full file system, where one is cheap to mount.
    if [ "$(id -u)" = 0 ] && mkdir full && mount -t tmpfs -o size=256k tmpfs full 2>/dev/null; then
        # shellcheck disable=SC2016 # a text run at exit, which expands it then
        at_exit 'umount "$scratch/full" 2>/dev/null'
        base64 -w 76 < /dev/urandom | head -c 200000 > full/req.ini
        pin 1 $'full/req.ini:1: no section: no line holds \'Return#= N\', so every check of this text fails\nlatseal: full/req.ini: Fatal error in OutputBit!\nlatseal: full/req.ini: could not write the sealed form beside the file: No space left on device; left unchanged\n' \
            seal full/req.ini
        head -c 300000 /dev/zero > full/filler 2>/dev/null
        # Standard output onto the full file system.
        pin_out=full/stdout pin 1 $'latseal: sealed.ini: could not write the text to standard output: No space left on device\n' \
            show sealed.ini
        pin_out=full/stdout pin 2 $'latseal: (standard output): could not write: No space left on device\n' \
            check sealed.ini
        umount full
    fi
    rm -rf folder dangling.ini findings.ini lax.ini strict.ini first.ini left.ini k.key k.pub \
        sealed.ini.sig cut.ini.sig
}

# The files the parts after the first use, made as the first part makes them:
# the plain text, its sealed form, a damaged sealed file and a text holding a
# byte sealing refuses.
part_fixtures() {
    printf '%s' "$text" > plain.ini
    printf 'Return#= 1\nTestName= Bus master idle, NumDevices= 2\nReturn#= 2\nTestName= Burst write, NumDevices= 3\n' > sealed.ini
    run seal sealed.ini
    expect "the sealed file of the part is sealed" [ "$status" -eq 0 ]
    cp plain.ini inplace.ini
    run seal inplace.ini
    expect "the sealed text of the part is sealed" [ "$status" -eq 0 ]
    head -c $(( $(wc -c < sealed.ini) - 2 )) sealed.ini > cut.ini
    cp cut.ini cut.orig
    printf 'Return#= 1\nTestName= Page\x0c break, NumDevices= 1\n' > formfeed.ini
    cp formfeed.ini formfeed.orig
}

case $part in
    streams | lint | kinds | messages)
        part_fixtures
        "${part}_cases"
        finish latseal
        exit
        ;;
esac

# Help and version.
run --help
expect "--help exits 0" [ "$status" -eq 0 ]
expect "--help shows usage" has out.txt "Usage: latseal COMMAND FILE..."
run --version
expect "--version exits 0" [ "$status" -eq 0 ]
expect "--version names the program" has out.txt "latseal "

# Usage errors.
for args in "" "frobnicate req.ini" "seal" "check a b" "--bogus seal req.ini"; do
    run $args
    expect "usage error for '$args' exits 2" [ "$status" -eq 2 ]
    expect "usage error for '$args' says so" has err.txt "latseal:"
done

# Seal, check, show, refuse, unseal.
printf 'Return#= 1\nTestName= Bus master idle, NumDevices= 2\nReturn#= 2\nTestName= Burst write, NumDevices= 3\n' > req.ini
run check req.ini
expect "check on plain text exits 1" [ "$status" -eq 1 ]
expect "check on plain text says not sealed" [ "$(tr -d '\r' < out.txt)" = "not sealed" ]
run seal req.ini
expect "seal exits 0" [ "$status" -eq 0 ]
expect "sealed file starts with the signature" [ "$(head -c 12 req.ini)" = "Crypt-951116" ]
expect "seal leaves no work file" no_work_files
cp req.ini sealed.ini
run check req.ini
expect "check on sealed file exits 0" [ "$status" -eq 0 ]
expect "check on sealed file says sealed" [ "$(tr -d '\r' < out.txt)" = "sealed" ]
run show req.ini
expect "show exits 0" [ "$status" -eq 0 ]
expect "show writes the plain text" same out.txt expected.txt
expect "show leaves the file sealed" same req.ini sealed.ini
run seal req.ini
expect "sealing a sealed file is refused" [ "$status" -eq 1 ]
expect "refusal names file and reason" has err.txt "req.ini: already sealed"
expect "refused seal leaves the file" same req.ini sealed.ini
run unseal req.ini
expect "unseal exits 0" [ "$status" -eq 0 ]
expect "unseal gives the text back" same req.ini expected.txt
expect "unseal leaves no work file" no_work_files
run unseal req.ini
expect "unsealing a plain file is refused" [ "$status" -eq 1 ]
expect "refusal says not sealed" has err.txt "req.ini: not sealed"
expect "refused unseal leaves the file" same req.ini expected.txt
run show req.ini
expect "show of a plain file is refused" [ "$status" -eq 1 ]

# Sealing the same text again gives the same bytes.
run seal req.ini
expect "resealing the unsealed text gives the same bytes" same req.ini sealed.ini

# Missing files are reported and never created.
for command in seal unseal show check; do
    run "$command" missing.ini
    expect "$command of a missing file fails" [ "$status" -ne 0 ]
    expect "$command names the missing file" has err.txt "missing.ini: cannot open"
    expect "$command does not create the missing file" [ ! -e missing.ini ]
done
# A file that cannot be opened is trouble, 2, for every command; of several
# files the worst status is the command's.
for command in seal unseal show check lint; do
    run "$command" missing.ini
    expect "$command of a missing file exits 2" [ "$status" -eq 2 ]
done
printf 'd\n' > d.ini
run seal d.ini missing.ini
expect "seal of a file and a missing one exits 2" [ "$status" -eq 2 ]
expect "seal of a file and a missing one still seals the file" [ "$(head -c 12 d.ini)" = "Crypt-951116" ]
run seal missing.ini d.ini
expect "a missing file and a sealed one: the missing one's 2 wins over the refusal after it" \
    [ "$status" -eq 2 ]
expect "the refusal after the missing file is said" has err.txt "d.ini: already sealed"
rm -f d.ini

# Bytes that would not come back are refused, naming line and byte.
printf 'Return#= 1\nTestName= Page\x0c break, NumDevices= 1\n' > formfeed.ini
cp formfeed.ini formfeed.orig
run seal formfeed.ini
expect "text with an unsealable byte is refused" [ "$status" -eq 1 ]
expect "refusal names line and byte" has err.txt "formfeed.ini: line 2: byte 0x0C"
expect "refused text is untouched" same formfeed.ini formfeed.orig

# A damaged sealed file is refused and left as it was.
head -c $(( $(wc -c < sealed.ini) - 2 )) sealed.ini > cut.ini
cp cut.ini cut.orig
run unseal cut.ini
expect "unsealing a cut-off file fails" [ "$status" -eq 1 ]
expect "failure says damaged" has err.txt "cut.ini: damaged"
expect "cut-off file is left as it was" same cut.ini cut.orig
expect "failed unseal leaves no work file" no_work_files
run show cut.ini
expect "show of a cut-off file fails" [ "$status" -eq 1 ]

# Several files: each is treated, a refusal does not stop the rest.
printf 'a\n' > a.ini
printf 'b\n' > b.ini
run seal a.ini b.ini
expect "sealing two files exits 0" [ "$status" -eq 0 ]
expect "first of two is sealed" [ "$(head -c 12 a.ini)" = "Crypt-951116" ]
expect "second of two is sealed" [ "$(head -c 12 b.ini)" = "Crypt-951116" ]
printf 'c\n' > c.ini
run seal a.ini c.ini
expect "one refusal among several exits 1" [ "$status" -eq 1 ]
expect "the other file is still sealed" [ "$(head -c 12 c.ini)" = "Crypt-951116" ]

# A file name that starts with a hyphen, after "--".
printf 'x\n' > ./-dash.ini
run seal -- -dash.ini
expect "'--' ends the options" [ "$status" -eq 0 ]

if [ "$part" = both ]; then
    streams_cases
    lint_cases
else
    # What the part "streams" leaves for the cases below: the plain text and
    # its sealed form.
    printf '%s' "$text" > plain.ini
    cp plain.ini inplace.ini
    run seal inplace.ini
fi

# Limits set from outside. A file-size limit stands in for a full disk: every
# command says so and leaves the files as they were, with no work file. An
# address-space limit below the size of an input with no line end: the
# in-place commands and sealing into a new file read a block at a time, so
# they still give the bytes they give without it. Native programs only: the limits would hit the emulator too.
if [ -z "$wine_prefix" ]; then
    base64 -w 76 < /dev/urandom | head -c 600000 > grown.ini
    cp grown.ini grown.orig
    cp grown.ini grown.sealed
    run seal grown.sealed
    cp grown.sealed grown.sealed.orig
    for args in "seal grown.ini" "seal -o grown.out grown.ini" "unseal grown.sealed" \
        "unseal -o grown.out grown.sealed"; do
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        run_limited "-f 100" $args
        expect "'$args' past the file-size limit fails" [ "$status" -eq 1 ]
        expect "'$args' past the file-size limit says why" has err.txt "could not"
        expect "'$args' past the file-size limit leaves no work file" no_work_files
        expect "'$args' writes no output" [ ! -e grown.out ]
    done
    expect "the plain file survives the file-size limit" same grown.ini grown.orig
    expect "the sealed file survives the file-size limit" same grown.sealed grown.sealed.orig
    rm -f grown.*

    limit="-v 24000"
    # shellcheck disable=SC2086 # the ulimit option and its value, and LATSEAL: split into words
    if (ulimit $limit && exec $LATSEAL --version) >/dev/null 2>&1; then
        head -c 33554432 /dev/zero | tr '\0' 'a' > long.ini
        cp long.ini long.sealed
        run seal long.sealed
        run_limited "$limit" seal -o long.out long.ini
        expect "seal -o of a long line under a memory limit exits 0" [ "$status" -eq 0 ]
        expect "seal -o of a text far larger than a requirements file says the lint skipped it" \
            has err.txt "long.ini: larger than 4 MiB, not checked by the lint; sealed unchecked"
        # A text small enough for the lint, whose check does not fit the
        # limit: sealed all the same, and said so.
        yes a | head -c 4000000 > short-lines.ini
        run_limited "$limit" seal short-lines.ini
        expect "seal of many lines under a memory limit exits 0" [ "$status" -eq 0 ]
        expect "seal under a memory limit says the text went unchecked" \
            has err.txt "short-lines.ini: not enough memory to check the text; sealed unchecked"
        run check short-lines.ini
        expect "the text of many lines is sealed" [ "$status" -eq 0 ]
        rm -f short-lines.ini
        expect "seal -o of a long line under a memory limit gives the bytes" same long.out long.sealed
        run_limited "$limit" lint long.ini
        expect "lint of a long line under a memory limit exits 2, having no answer" [ "$status" -eq 2 ]
        expect "lint under a memory limit says why" has err.txt "long.ini: not enough memory"
        rm -f long.out
        run_limited "$limit" seal --strict -o long.out long.ini
        expect "seal --strict under a memory limit is refused" [ "$status" -eq 1 ]
        expect "seal --strict under a memory limit writes nothing" [ ! -e long.out ]
        cp long.ini long.inplace
        run_limited "$limit" seal long.inplace
        expect "seal of a long line under a memory limit gives the bytes" same long.inplace long.sealed
        # Unsealing into a new file holds the text in memory: too long for
        # the limit, it is refused as such, and nothing is written.
        rm -f long.out
        cp long.sealed long.sealed.orig
        for to in long.out -; do
            run_limited "$limit" unseal -o "$to" long.sealed
            expect "unseal -o $to of a long line under a memory limit fails" [ "$status" -eq 1 ]
            expect "unseal -o $to under a memory limit says why" has err.txt "not enough memory"
            expect "unseal -o $to under a memory limit writes nothing" empty out.txt
        done
        expect "unseal -o under a memory limit leaves the input" same long.sealed long.sealed.orig
        expect "unseal -o under a memory limit makes no output file" [ ! -e long.out ]
        run_limited "$limit" unseal long.inplace
        expect "unseal of a long line under a memory limit gives the text" same long.inplace long.ini
        expect "the long line leaves no work file" no_work_files
        rm -f long.*
        # A file whose lint runs out of memory under a long name (each
        # finding holds it), beside a file with a work file's name that is
        # no leftover: the line about that file was said before the lint
        # began, and stays said when memory runs out on the way.
        hash=2166136261 died=0
        part=$(printf 'd%.0s' {1..200}) deep=""
        for _ in {1..15}; do deep+="$part/"; done
        mkdir -p "$deep"
        for byte in $(printf %s findings.ini | od -An -tu1); do
            hash=$((((hash ^ byte) * 16777619) & 0xffffffff))
        done
        stranger=$(printf '.findings.ini.%08x.12345-0.tmp' "$hash")
        echo "not latseal's" > "$deep$stranger"
        yes "TestName= $(printf 'x%.0s' {1..990})" | head -n 4000 > many.ini
        for cut in $(seq 20000 4000 64000); do
            cp many.ini "${deep}findings.ini"
            run_limited "-v $cut" seal "${deep}findings.ini"
            grep -qx "latseal: not enough memory; the file being treated is left as it was" err.txt ||
                continue
            died=$((died + 1))
            expect "seal out of memory under -v $cut still says the line it said before" \
                has err.txt "latseal: $deep$stranger: left alone: made on another host or in another PID namespace"
            expect "seal out of memory under -v $cut leaves the file" same "${deep}findings.ini" many.ini
        done
        expect "some limit makes the seal of many findings run out of memory ($died did)" [ "$died" -gt 0 ]
        rm -rf "${deep%%/*}" many.ini
    else
        echo "note: latseal does not start under 'ulimit $limit' (sanitizer build?); memory cases skipped"
    fi
fi

# A user who may not write beside the file, and a full file system: refused
# with the reason, the file as it was, no work file. Only where root can
# switch users and mount a small file system.
if [ "$(id -u)" = 0 ] && [ -z "$wine_prefix" ] && command -v setpriv >/dev/null; then
    as_nobody="setpriv --reuid=65534 --regid=65534 --clear-groups"
    chmod 755 "$scratch"
    chmod 1777 "$TMPDIR"
    mkdir locked open
    cp plain.ini locked/req.ini
    chmod 555 locked
    chmod 777 open
    for args in "seal locked/req.ini" "seal -o locked/out.ini plain.ini"; do
        # shellcheck disable=SC2086 # the user switch, LATSEAL and the arguments: command lines, split into words
        $as_nobody $LATSEAL $args >out.txt 2>err.txt </dev/null
        status=$?
        expect "'$args' in a locked folder fails" [ "$status" -eq 1 ]
        expect "'$args' in a locked folder says why" has err.txt "could not"
        expect "'$args' in a locked folder leaves it alone" \
            [ "$(ls -A locked)" = "req.ini" ]
    done
    expect "the file in a locked folder is untouched" same locked/req.ini plain.ini
    # shellcheck disable=SC2086 # the user switch and LATSEAL: command lines, split into words
    $as_nobody $LATSEAL seal -o open/req.ini - <locked/req.ini >out.txt 2>err.txt
    expect "seal -o from a locked folder into an open one works" same open/req.ini inplace.ini
    expect "no work file in the open folder" [ "$(ls -A open)" = "req.ini" ]
    expect "no work file in the temporary folder" no_work_files
    # Another user's link is never treated through in place, its target
    # left as it was, whichever form it has; the user's own is.
    cp plain.ini precious.ini
    cp inplace.ini precious.sealed
    $as_nobody ln -s ../precious.ini open/theirs.ini
    $as_nobody ln -s ../precious.sealed open/theirs.sealed
    for args in "seal open/theirs.ini|precious.ini|plain.ini" \
        "unseal open/theirs.sealed|precious.sealed|inplace.ini"; do
        IFS='|' read -r command target before <<< "$args"
        # shellcheck disable=SC2086 # the command and its file, written as one text: split into its words
        run $command
        expect "'$command' through another user's link is refused" [ "$status" -eq 1 ]
        expect "'$command' through another user's link says why" \
            has err.txt "a symlink on the way is owned by another user; left unchanged"
        expect "'$command' through another user's link leaves its target" same "$target" "$before"
        expect "'$command' through another user's link leaves it a link" [ -L "${command#* }" ]
    done
    ln -s ../precious.ini open/mine.ini
    run seal open/mine.ini
    expect "seal through the user's own link in an open folder works" same precious.ini inplace.ini
    expect "and leaves no work file there" [ "$(ls -A open)" = "$(printf 'mine.ini\nreq.ini\ntheirs.ini\ntheirs.sealed')" ]
    rm -f precious.ini precious.sealed open/theirs.ini open/theirs.sealed open/mine.ini
    chmod 755 locked
    rm -rf locked open
    chmod 700 "$scratch"
fi
# The file cases run under Wine too: a C library there may answer a close
# whose flush the full disk refused with success.
if [ "$(id -u)" = 0 ] && mkdir full && mount -t tmpfs -o size=256k tmpfs full 2>/dev/null; then
    # shellcheck disable=SC2016 # a text run at exit, which expands it then
    at_exit 'umount "$scratch/full" 2>/dev/null'
    base64 -w 76 < /dev/urandom | head -c 200000 > full/req.ini
    cp full/req.ini full.orig
    run seal full/req.ini
    expect "seal on a full file system fails" [ "$status" -eq 1 ]
    expect "seal on a full file system says why" has err.txt "could not write"
    expect "seal on a full file system leaves the file" same full/req.ini full.orig
    expect "seal on a full file system leaves no work file" [ "$(ls -A full)" = "req.ini" ]
    expect "seal on a full file system names the system's reason" has err.txt "No space left on device"
    run seal -o full/out.ini full.orig
    expect "seal -o onto a full file system fails" [ "$status" -eq 1 ]
    expect "seal -o onto a full file system names the system's reason" has err.txt "No space left on device"
    expect "seal -o onto a full file system leaves no work file" [ "$(ls -A full)" = "req.ini" ]
    # A sealed form small enough to wait in the stream's buffer meets the full
    # disk only when the stream is flushed at its close.
    head -c 300000 /dev/zero > full/filler 2>/dev/null
    run seal -o full/small.ini plain.ini
    expect "a small seal -o onto a full file system fails" [ "$status" -eq 1 ]
    expect "a small seal -o onto a full file system names the system's reason" \
        has err.txt "No space left on device"
    expect "a small seal -o onto a full file system leaves no file" [ ! -e full/small.ini ]
    run unseal -o full/small.txt sealed.ini
    expect "unseal -o onto a full file system fails" [ "$status" -eq 1 ]
    expect "unseal -o onto a full file system leaves no file" [ ! -e full/small.txt ]
    rm -f full/filler
    if [ -n "$wine_prefix" ]; then
        umount full
    fi
fi
if [ "$(id -u)" = 0 ] && [ -z "$wine_prefix" ] && mountpoint -q full; then
    # Standard output into a file on the full file system: each command
    # names the system's reason; show and the -o commands fail (1), while
    # check and lint, whose 1 is an answer about the file, exit 2, and judge
    # (whose 2 is "tests not run", as here without a latency log) exits as a
    # check that could not judge, 3.
    head -c 300000 /dev/zero > full/filler 2>/dev/null
    printf 'Return#= 1\nTestName= B, NumDevices=1\n' > findings.ini
    for stdout_case in "show sealed.ini|1" "unseal -o - sealed.ini|1" "seal -o - plain.ini|1" \
        "check sealed.ini|2" "check plain.ini|2" "lint findings.ini|2" "judge -i sealed.ini -r 1|3"; do
        IFS='|' read -r args want <<< "$stdout_case"
        # shellcheck disable=SC2086 # the case's arguments, written as one text: split into its words
        latseal $args >full/stdout 2>err.txt </dev/null
        status=$?
        expect "'$args' onto a full disk exits $want" [ "$status" -eq "$want" ]
        expect "'$args' onto a full disk names the system's reason" has err.txt "No space left on device"
        rm -f full/stdout
    done
    rm -f findings.ini
    run judge -i sealed.ini -r 1
    expect "judge without a latency log says tests not run, 2, when its output gets through" \
        [ "$status" -eq 2 ]
    umount full
fi

if [ "$part" = both ]; then
    kinds_cases
fi

finish latseal
