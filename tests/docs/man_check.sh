#!/usr/bin/env bash
# Checks the manual pages: each must pass `mandoc -T lint` and `groff -ww -z
# -man` without a single line of output, must render with `man -l` (when
# man is installed) into a page that has its NAME section, and its rendered
# text must hold no word doubled by a placeholder and no piece that starts
# with a stray colon or comma.
#
#   tests/docs/man_check.sh [PAGE...]
#
# PAGE defaults to every docs/*.1 of the source tree this script lives in.
# Prints every finding and exits 1 when there was any; exits 2 when a page is
# missing or mandoc or groff is not installed; 0 when every page is clean.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
if [ $# -eq 0 ]; then
    set -- "$root"/docs/*.1
fi

for tool in mandoc groff; do
    if ! command -v "$tool" > /dev/null 2>&1; then
        echo "man_check: $tool is not installed" >&2
        exit 2
    fi
done

findings=0
# Runs the command given and counts it as a finding when it fails or prints
# anything at all, on either stream.
check() {
    local what=$1
    shift
    local output
    output=$("$@" 2>&1)
    local status=$?
    if [ $status -ne 0 ] || [ -n "$output" ]; then
        echo "man_check: $what (exit $status):"
        printf '%s\n' "$output"
        findings=$((findings + 1))
    fi
}

for page in "$@"; do
    if [ ! -f "$page" ]; then
        echo "man_check: no such page: $page" >&2
        exit 2
    fi
    check "mandoc -T lint $page" mandoc -T lint "$page"
    check "groff -ww -z -man $page" groff -ww -z -man "$page"
    # Read as a reader sees it: a placeholder named like the word beside it
    # ("found found") or a quoted piece that starts with a colon (" : met")
    # reads as garbled text, whatever the markup meant. The rendered lines
    # are joined, so that a pair split by the line wrap is found too.
    garbled=$(mandoc -T ascii "$page" | sed "s/.\x08//g" | tr -s ' \t\n' ' ' |
        grep -oP '.{0,30}(\b([A-Za-z]+) \2\b(?!-)| [:,] ).{0,30}')
    if [ -n "$garbled" ]; then
        echo "man_check: $page renders garbled text:"
        printf '%s\n' "$garbled" | sed 's/^/  .../; s/$/.../'
        findings=$((findings + 1))
    fi
    if command -v man > /dev/null 2>&1; then
        rendered=$(MANWIDTH=80 MAN_KEEP_FORMATTING='' man -l "$page" 2>&1)
        status=$?
        if [ $status -ne 0 ] || ! grep -q '^NAME$' <<< "$rendered"; then
            echo "man_check: man -l $page does not render a page with a NAME section (exit $status):"
            printf '%s\n' "$rendered" | head -20
            findings=$((findings + 1))
        fi
    fi
done

if [ $findings -ne 0 ]; then
    echo "man_check: $findings finding(s)"
    exit 1
fi
echo "man_check: $# page(s) clean"
