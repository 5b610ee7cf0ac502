#!/usr/bin/env bash
# Two JUnit readers that CI gates use, each asked whether a report is a
# passing run: junitparser (Debian's python3-junitparser, reading every test
# case's result) and verify-junit-xml (from npm, reading the suites' failure
# and error counts).
#
#   junit_readers.sh install DIR    installs verify-junit-xml into DIR (npm)
#   junit_readers.sh answers DIR REPORT
#                                   prints "junitparser=A verify-junit-xml=B",
#                                   each A or B "pass" or "fail"
#
# install exits 1, saying why, when the npm package cannot be installed (no
# npm, no registry); answers exits 2 when a reader is missing or cannot read
# the report at all.
set -u

readonly NPM_READER=verify-junit-xml@0.0.3
readonly DEBIAN_PYTHON=/usr/bin/python3

install_readers() {
    local dir=$1
    if [ -x "$dir/node_modules/.bin/verify-junit-xml" ]; then
        return 0
    fi
    if ! command -v npm > /dev/null 2>&1; then
        echo "junit_readers: cannot install $NPM_READER: npm is not installed" >&2
        return 1
    fi
    mkdir -p "$dir" || return 1
    if ! npm install --no-audit --no-fund --no-save --prefix "$dir" "$NPM_READER" \
        > "$dir/npm-install.log" 2>&1 < /dev/null; then
        echo "junit_readers: cannot install $NPM_READER from the npm registry:" >&2
        tail -n 5 "$dir/npm-install.log" >&2
        return 1
    fi
    [ -x "$dir/node_modules/.bin/verify-junit-xml" ] || {
        echo "junit_readers: npm installed no verify-junit-xml in $dir" >&2
        return 1
    }
}

# junitparser's answer: fail when any test case holds a failure or an error.
junitparser_answer() {
    "$DEBIAN_PYTHON" - "$1" << 'PYTHON'
import sys
from junitparser import JUnitXml, TestSuite, Failure, Error
report = JUnitXml.fromfile(sys.argv[1])
suites = [report] if isinstance(report, TestSuite) else list(report)
cases = [case for suite in suites for case in suite]
print("fail" if any(isinstance(result, (Failure, Error))
                    for case in cases for result in case.result) else "pass")
PYTHON
}

# verify-junit-xml's answer: its exit status, 0 for a successful run (it says
# nothing then), 1 naming an unsuccessful one; anything else is no answer.
verify_answer() {
    local out status
    out=$("$1/node_modules/.bin/verify-junit-xml" "$2" 2>&1)
    status=$?
    if [ "$status" -eq 0 ]; then
        echo pass
    elif [ "$status" -eq 1 ] && [[ $out == *"describes an unsuccessful test run"* ]]; then
        echo fail
    else
        echo "junit_readers: verify-junit-xml could not read $2 (exit $status): $out" >&2
        return 2
    fi
}

answers() {
    local dir=$1 report=$2 parsed verified
    if [ ! -x "$dir/node_modules/.bin/verify-junit-xml" ]; then
        echo "junit_readers: verify-junit-xml is not installed in $dir" >&2
        return 2
    fi
    parsed=$(junitparser_answer "$report") || {
        echo "junit_readers: junitparser could not read $report" >&2
        return 2
    }
    verified=$(verify_answer "$dir" "$report") || return 2
    echo "junitparser=$parsed verify-junit-xml=$verified"
}

case "${1:-}" in
    install)
        [ $# -eq 2 ] || { echo "usage: $0 install DIR" >&2; exit 2; }
        install_readers "$2" || exit 1
        ;;
    answers)
        [ $# -eq 3 ] || { echo "usage: $0 answers DIR REPORT" >&2; exit 2; }
        answers "$2" "$3"
        ;;
    *)
        echo "usage: $0 install DIR | answers DIR REPORT" >&2
        exit 2
        ;;
esac
