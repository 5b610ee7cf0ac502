#!/usr/bin/env bash
# GUI checks of the Windows build under a virtual X display: a check whose
# latency log lacks required runs shows the "Tests Not Run" notice, owned by
# the status window; Enter closes it, the process exits 0 and the result log
# is left alone. Then the same check without any display must still finish.
#
#   gui_check.sh BUILD_DIR
#
# BUILD_DIR holds latcheck.exe, latseal.exe, tests/window_probe.exe and the
# Wine prefix "wineprefix". A screenshot of the notice is saved as
# BUILD_DIR/gui-notice.png. Needs Xvfb, xdotool, xprop and import.
set -u

build=$(cd "${1:?usage: gui_check.sh BUILD_DIR}" && pwd)
wine=${WINE:-/usr/lib/wine/wine64}
wineserver=${WINESERVER:-$(dirname "$wine")/wineserver}
# shellcheck source=../lib/test_lib.sh source-path=SCRIPTDIR
source "$(dirname "${BASH_SOURCE[0]}")/../lib/test_lib.sh"
# No display until the virtual one below is up.
wine_environment "$build/wineprefix"
latcheck_exe=$build/latcheck.exe
latseal_exe=$build/latseal.exe
probe_exe=$build/tests/window_probe.exe
screenshot=$build/gui-notice.png

status_title="Checking PCI Latency results"
notice_title="Tests Not Run"
notice_body='All required test runs must be completed before\nthis test can complete successfully'

expect_show_passes=1
has() { grep -qxF -- "$2" "$1"; }
same() { cmp -s "$1" "$2"; }
# has_bits FILE NAME BITS: the hexadecimal value on the line "NAME: ..." of
# FILE has all of BITS set.
has_bits() {
    local value
    value=$(sed -n "s/^$2: //p" "$1")
    [ -n "$value" ] && [ $((value & $3)) -eq $(($3)) ]
}

for tool in Xvfb xdotool xprop import; do
    command -v "$tool" >/dev/null || { echo "gui_check: $tool is missing" >&2; exit 2; }
done
for file in "$latcheck_exe" "$latseal_exe" "$probe_exe"; do
    [ -f "$file" ] || { echo "gui_check: $file is missing; build first" >&2; exit 2; }
done

make_scratch latcheck-gui
xvfb_pid=
checker_pid=
notice=
cleanup() {
    [ -n "$checker_pid" ] && kill "$checker_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    # Wine processes of this prefix that a failed check left behind.
    "$wineserver" -k 2>/dev/null
}
at_exit cleanup

# Lets the Wine server of the prefix finish, so the next run starts a fresh
# one that knows the display of its own; ends it when it lingers.
wine_idle() {
    timeout 30 "$wineserver" -w || "$wineserver" -k 2>/dev/null
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds;
# fails when SECONDS have passed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}

# The kit a harness leaves: the sealed requirements file in the parent of the
# current directory, a latency log with one of the two required runs of the
# test, and the result log of an earlier check.
kit=$scratch/kit
mkdir -p "$kit/tests"
printf 'Return#= 3\r\nTestName= Bus master idle, NumDevices= 2\r\nReturn#= 4\r\n' > "$kit/pcilatreq.ini"
(cd "$kit" && "$wine" "$latseal_exe" seal pcilatreq.ini) || { echo "gui_check: sealing failed" >&2; exit 1; }
printf '[PCI Latency Begin]\r\nBus master idle PCI Latency log:\r\nAll checks passed\r\n[PCI Latency End]\r\n' \
    > "$kit/tests/alpcilat.log"
printf 'Result of an earlier check\r\n' > "$kit/tests/latcheck.log"
# Wine draws the window frames itself, as Windows would, since Xvfb runs no
# window manager: the screenshot then shows the captions.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
cp "$kit/pcilatreq.ini" "$scratch/pcilatreq.before"
cp "$kit/tests/alpcilat.log" "$scratch/alpcilat.before"
cp "$kit/tests/latcheck.log" "$scratch/latcheck.before"
wine_idle

# The kit after a tests-not-run check: nothing changed, no work file left.
kit_untouched() {
    local when=$1
    expect "$when: result log is byte-identical" same "$kit/tests/latcheck.log" "$scratch/latcheck.before"
    expect "$when: latency log is byte-identical" same "$kit/tests/alpcilat.log" "$scratch/alpcilat.before"
    expect "$when: requirements file keeps its sealed bytes" \
        same "$kit/pcilatreq.ini" "$scratch/pcilatreq.before"
    expect "$when: no work file is left" [ -z "$(find "$kit" -name '*.tmp' -o -name '*.xxx')" ]
}

# Start a virtual display on a free display number, which Xvfb picks itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$scratch/display" || { echo "gui_check: Xvfb did not start" >&2; cat "$scratch/xvfb.log" >&2; exit 1; }
DISPLAY=:$(cat "$scratch/display")
export DISPLAY
echo "gui_check: display $DISPLAY"

(cd "$kit/tests" && exec "$wine" "$latcheck_exe" /r 3) >"$scratch/checker.out" 2>&1 &
checker_pid=$!

find_window() { xdotool search --name "^$1\$" 2>/dev/null | head -n 1; }
window_shown() { [ -n "$(find_window "$1")" ]; }

if wait_for 60 window_shown "$notice_title"; then
    expect "the notice \"$notice_title\" appears" true
    notice=$(find_window "$notice_title")
    status=$(find_window "$status_title")
    expect "the status window \"$status_title\" exists at the same time" [ -n "$status" ]
    import -window root "$screenshot" && echo "gui_check: screenshot $screenshot"
    # The probe is a console program: its lines end in CR LF.
    "$wine" "$probe_exe" "$status_title" 2>/dev/null | tr -d '\r' >"$scratch/status.txt"
    "$wine" "$probe_exe" "$notice_title" 2>/dev/null | tr -d '\r' >"$scratch/notice.txt"
    sed 's/^/  status window: /' "$scratch/status.txt"
    sed 's/^/  notice: /' "$scratch/notice.txt"
    expect "the status window's class is __PCI_CHECKING_WND__" has "$scratch/status.txt" "class: __PCI_CHECKING_WND__"
    expect "the status window sits at 75,75 sized 200x200" has "$scratch/status.txt" "rect: 75,75 200x200"
    expect "the status window is shown" has "$scratch/status.txt" "visible: 1"
    expect "the status window has the overlapped style and clips its children" \
        has_bits "$scratch/status.txt" style $((0x00CF0000 | 0x02000000))
    expect "the status window's class aligns windows on bytes" \
        has_bits "$scratch/status.txt" "class style" 0x2000
    xprop -id "$status" _NET_WM_ICON >"$scratch/icon.txt" 2>/dev/null
    expect "the status window carries the 32x32 icon image" grep -qF "Icon (32 x 32)" "$scratch/icon.txt"
    expect "the status window carries the 16x16 icon image" grep -qF "Icon (16 x 16)" "$scratch/icon.txt"
    expect "the notice is owned by the status window" \
        has "$scratch/notice.txt" "owner: __PCI_CHECKING_WND__ \"$status_title\""
    expect "the notice shows its body" grep -qF -- "\"$notice_body\"" "$scratch/notice.txt"
    expect "the notice has a single button" [ "$(grep -c '^child: Button ' "$scratch/notice.txt")" = 1 ]
    expect "the button is OK" has "$scratch/notice.txt" 'child: Button "OK"'
    expect "the process waits while the notice is open" kill -0 "$checker_pid"
    xdotool key --window "$notice" Return 2>/dev/null
else
    expect "the notice \"$notice_title\" appears" false
    xdotool search --name . getwindowname %@ 2>/dev/null | sed 's/^/  window: /'
fi

checker_exited() { ! kill -0 "$checker_pid" 2>/dev/null; }
# The key goes to the notice as a sent event; should that be ignored, give
# the notice the input focus and type the key instead.
if [ -n "${notice:-}" ] && ! wait_for 10 checker_exited; then
    echo "gui_check: the sent Return was not taken; typing it into the focused notice"
    xdotool windowfocus "$notice" key Return 2>/dev/null
fi
if wait_for 30 checker_exited; then
    wait "$checker_pid"
    code=$?
    checker_pid=
    expect "after Enter the process exits with status 0" [ "$code" -eq 0 ]
else
    expect "after Enter the process exits within 30 s" false
fi
kit_untouched "with a display"
wine_idle

# The words that ask for no check answer in a message box and touch no file:
# /? and --help the usage, --version the version, an unknown long option the
# usage with exit 2, --dry-run the dry run's report with its exit status
# (and with /j the report, the one file it writes).
box_shown=
# answer_box CAPTION STATUS WHAT TEXT ARGS...: runs the checker with ARGS in
# the kit, expects a message box CAPTION whose text holds TEXT (line ends
# spelled \n), closes it and expects the exit status STATUS.
answer_box() {
    local caption=$1 want=$2 what=$3 text=$4
    shift 4
    (cd "$kit/tests" && exec "$wine" "$latcheck_exe" "$@") >"$scratch/box.out" 2>&1 &
    checker_pid=$!
    box_shown=
    if wait_for 60 window_shown "$caption"; then
        box_shown=$(find_window "$caption")
        "$wine" "$probe_exe" "$caption" 2>/dev/null | tr -d '\r' >"$scratch/box.txt"
        # The case name may hold a slash (/j), so it is not put into a sed script.
        head -n 12 "$scratch/box.txt" | while IFS= read -r line; do printf '  %s: %s\n' "$what" "$line"; done
        expect "$what: the message box \"$caption\" shows $text" \
            grep -qF -- "$text" "$scratch/box.txt"
        expect "$what: the message box has a single OK button" has "$scratch/box.txt" 'child: Button "OK"'
        expect "$what: no status window is left while the box is shown" \
            [ -z "$(find_window "$status_title")" ]
        xdotool key --window "$box_shown" Return 2>/dev/null
        wait_for 10 checker_exited || xdotool windowfocus "$box_shown" key Return 2>/dev/null
    else
        expect "$what: the message box \"$caption\" appears" false
    fi
    if wait_for 30 checker_exited; then
        wait "$checker_pid"
        local code=$?
        checker_pid=
        expect "$what: the process exits with status $want" [ "$code" -eq "$want" ]
    else
        expect "$what: the process exits within 30 s" false
        kill "$checker_pid" 2>/dev/null
        checker_pid=
    fi
    kit_untouched "$what"
    wine_idle
}
answer_box latcheck 0 "/?" 'Usage: latcheck [-i REQUIREMENTS]' /r 3 /?
answer_box latcheck 0 "--help" '-j REPORT        also write a JUnit XML report' --help /r 3
answer_box latcheck 0 "-h" '--exit-status    end a check with the status' -h /r 3
answer_box latcheck 0 "/V" "\"latcheck ${LATCHECK_VERSION:-}" /r 3 /V
answer_box latcheck 0 "--version" "\"latcheck ${LATCHECK_VERSION:-}" --version /r 3
answer_box latcheck 2 "--bogus" "latcheck: unknown option '--bogus'\\nUsage: latcheck" --bogus /r 3
answer_box "latcheck dry run" 2 "--dry-run" \
    'test Bus master idle: required 2, found 1, failed 0, passing 1\nverdict: tests not run' \
    --dry-run /r 3
answer_box "latcheck dry run" 2 "--dry-run --verbose /j" 'report: ..\report.xml written' \
    --dry-run --verbose /r 3 /j '..\report.xml'
expect "the dry run wrote its report" [ -f "$kit/report.xml" ]
if [ -f "$kit/report.xml" ]; then
    expect "the dry run's report names the test short of runs" \
        grep -qF '<skipped message="1 runs found, 2 required"/>' "$kit/report.xml"
    rm -f "$kit/report.xml"
fi
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
xvfb_pid=

# No display at all: the window cannot be created and the notice cannot be
# shown, and the check must still run to its end.
unset DISPLAY
(cd "$kit/tests" && exec "$wine" "$latcheck_exe" /r 3) >"$scratch/nodisplay.out" 2>&1 &
checker_pid=$!
if wait_for 60 checker_exited; then
    wait "$checker_pid"
    code=$?
    checker_pid=
    expect "without a display the process exits with status 0" [ "$code" -eq 0 ]
else
    expect "without a display the process exits within 60 s" false
fi
kit_untouched "without a display"
wine_idle

finish "gui checks"
