#!/usr/bin/env bash
# Builds everything and runs every test; usage() below says what it runs.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
jobs=${LATCHECK_JOBS:-$(nproc)}

usage() {
    cat <<'EOF'
Builds everything and runs every test: shellcheck over the shell scripts,
clang-format over the C++ files, the native build with warnings as errors,
clang-tidy over the programs' code, the same suite under
AddressSanitizer and UndefinedBehaviorSanitizer, the Windows build under
Wine, the packages (scripts/package.sh --check), the benchmark smoke and a
bounded run of every fuzz target. Ends with the tests that ran, summed over
all of them, and exits 1 when any failed.

  scripts/test.sh           everything
  scripts/test.sh --quick   the shell scripts' and the C++ layout's checks, the
                            native build and its ctest run only
  scripts/test.sh --unit    the same checks, the native build and the tests
                            labelled unit (the GoogleTest cases) only

The build folders are the presets of CMakePresets.json (dev, asan); ctest
labels each test by its kind (unit, e2e, reliability, fuzz, docs, gui, and
wine in the Windows build), so `ctest --test-dir build -L e2e` runs one kind.

LATCHECK_JOBS sets the number of parallel build and test jobs of this and
the scripts it runs (default: one per core).
EOF
}

quick=0
labels=""
case "${1:-}" in
    "") ;;
    --quick) quick=1 ;;
    --unit)
        quick=1
        labels=unit
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *)
        echo "test.sh: unknown option '$1' (--quick, --unit, --help)" >&2
        exit 2
        ;;
esac

# What the native suite needs beyond the scripts' own packages: the
# compilers, GoogleTest, the manual page tools its page check runs, the
# system-call tracer latseal's sync order is checked with, and the XML tools
# the JUnit reports are read with (junitparser among them, and npm, which
# installs the other reader into the build tree), libcrypto's headers and the
# openssl tool the signatures are made and checked with; and the checkers of
# the shell scripts and the C++ layout.
# shellcheck source=lib/packages.sh source-path=SCRIPTDIR
source scripts/lib/packages.sh
need_packages test.sh "cmake cmake" "g++ g++" "/usr/include/gtest/gtest.h libgtest-dev" \
    "mandoc mandoc" "groff groff-base" "man man-db" "xmllint libxml2-utils" "python3 python3" "strace strace" \
    "shellcheck shellcheck" "clang-format clang-format" "clang-tidy clang-tidy" \
    "/usr/lib/python3/dist-packages/junitparser/__init__.py python3-junitparser" \
    "npm npm" "/usr/include/openssl/evp.h libssl-dev" "openssl openssl"

logs=$(mktemp -d "${TMPDIR:-/tmp}/latcheck-test-logs.XXXXXX")
trap 'rm -rf "$logs"' EXIT
total_passed=0
total_failed=0
failed_stages=()

# counted LOG: "PASSED FAILED" of the tests whose counts LOG shows: ctest's
# closing line, or the closing line of a check script run outside ctest.
counted() {
    awk '
        / tests? failed out of [0-9]+$/ {
            for (i = 1; i <= NF; i++) if ($i == "failed") failed = $(i - 2)
            p += $NF - failed; f += failed; seen = 1
        }
        /^(gui checks|packages|shell scripts|C\+\+ layout|static checks): [0-9]+ passed, [0-9]+ failed$/ {
            p += $(NF - 3); f += $(NF - 1); seen = 1
        }
        END { if (seen) print p + 0, f + 0; else print "none" }
    ' "$1"
}

# stage NAME COMMAND...: runs COMMAND with its output shown and kept, and
# adds what ran to the totals. A stage that failed without showing counts
# (a build that broke, say) counts as one failed test; one that passed
# without counts (the benchmark smoke, each fuzz target) as passed once per
# item its closing lines name.
stage() {
    local name=$1
    shift
    local log=$logs/stage-${#failed_stages[@]}-$RANDOM.log
    echo "== $name"
    "$@" 2>&1 | tee "$log"
    local status=${PIPESTATUS[0]}
    local counts passed failed
    counts=$(counted "$log")
    if [ "$counts" = none ]; then
        passed=0 failed=0
        if [ "$status" -ne 0 ]; then
            failed=1
        else
            # The fuzz script ends with one line per clean target.
            passed=$(grep -c ' executions$' "$log")
            [ "$passed" -gt 0 ] || passed=1
        fi
    else
        read -r passed failed <<< "$counts"
        # A stage that failed beyond its counted tests (a later step broke).
        if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
            failed=1
        fi
    fi
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
    if [ "$status" -ne 0 ]; then
        failed_stages+=("$name")
    fi
    echo "-- $name: $passed passed, $failed failed (exit $status)"
}

# shell_scripts: the shell scripts under scripts/, tests/ and .ci/, each
# name ended by a NUL, sorted: the files named *.sh and those whose first
# line starts a shell, so that a new script is checked as soon as it exists.
shell_scripts() {
    local file first
    local shebang='^#![[:space:]]*/[^[:space:]]*(/|/env[[:space:]]+)(sh|bash|dash|ksh)([[:space:]]|$)'
    find scripts tests .ci -type f -print0 2>/dev/null | sort -z |
        while IFS= read -r -d '' file; do
            # Binary files (fuzz corpora) have NULs the shell would warn about.
            first=$(head -c 128 -- "$file" | head -n 1 | tr -d '\0')
            if [[ $file == *.sh || $first =~ $shebang ]]; then
                printf '%s\0' "$file"
            fi
        done
}

# shell_check: shellcheck over every shell script, each file on its own run,
# side by side, following the files it sources; the findings of each file
# that has any, then "shell scripts: N passed, M failed", N the files
# without a finding. A user's shellcheckrc is not read, so that every
# machine checks alike. Fails when a file has a finding or none is found.
shell_check() {
    local -a scripts=()
    local dir i running=0 passed=0 failed=0
    mapfile -d '' -t scripts < <(shell_scripts)
    if [ "${#scripts[@]}" -eq 0 ]; then
        echo "test.sh: no shell script found under scripts/, tests/ and .ci/" >&2
        return 1
    fi
    dir=$(mktemp -d "$logs/shellcheck.XXXXXX") || return 1
    for i in "${!scripts[@]}"; do
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
        {
            shellcheck --norc --severity=style --external-sources -- "${scripts[i]}" \
                > "$dir/$i.out" 2>&1
            echo $? > "$dir/$i.status"
        } &
        running=$((running + 1))
    done
    wait
    for i in "${!scripts[@]}"; do
        # A run that left no status (it could not start) counts as failed.
        if [ "$(cat "$dir/$i.status" 2>/dev/null)" = 0 ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "shellcheck: ${scripts[i]}:"
            cat "$dir/$i.out" 2>/dev/null
        fi
    done
    echo "shell scripts: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# cpp_sources: the C++ files under version control, each name ended by a
# NUL; every file that git knows of when run in a work tree, else every file
# found (a copy of the tree without its history).
cpp_sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -z -- '*.cpp' '*.h'
    else
        find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
    fi
}

# format_check: every C++ file is laid out as .clang-format says; the files
# that are not, and "C++ layout: N passed, M failed".
format_check() {
    local file passed=0 failed=0
    while IFS= read -r -d '' file; do
        if clang-format --dry-run --Werror -- "$file" >/dev/null 2>&1; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "clang-format: $file is not formatted (clang-format -i $file)"
        fi
    done < <(cpp_sources)
    echo "C++ layout: $passed passed, $failed failed"
    [ "$passed" -gt 0 ] && [ "$failed" -eq 0 ]
}

# tidy_check: clang-tidy, as .clang-tidy sets it, over every source of the
# programs that the POSIX build compiles (the tests' code aside), a file at a
# time, side by side; the findings of each file that has any, then "static
# checks: N passed, M failed", N the files without a finding.
tidy_check() {
    local dir file i running=0 passed=0 failed=0
    local -a files=()
    cmake --preset tidy >/dev/null || return 1
    mapfile -t files < <(grep -o '"file": "[^"]*"' build-tidy/compile_commands.json |
        sed 's/^"file": "//; s/"$//' | sort -u)
    if [ "${#files[@]}" -eq 0 ]; then
        echo "test.sh: no source in build-tidy/compile_commands.json" >&2
        return 1
    fi
    dir=$(mktemp -d "$logs/tidy.XXXXXX") || return 1
    for i in "${!files[@]}"; do
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
        {
            clang-tidy -p build-tidy --quiet "${files[i]}" > "$dir/$i.out" 2>&1
            echo $? > "$dir/$i.status"
        } &
        running=$((running + 1))
    done
    wait
    for i in "${!files[@]}"; do
        file=${files[i]}
        if [ "$(cat "$dir/$i.status" 2>/dev/null)" = 0 ]; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
            echo "clang-tidy: ${file#"$PWD"/}:"
            cat "$dir/$i.out" 2>/dev/null
        fi
    done
    echo "static checks: $passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}

# ctest_args: the label filter of this run, if any.
ctest_args=(-j "$jobs" --output-on-failure --no-tests=error)
if [ -n "$labels" ]; then
    ctest_args+=(-L "^($labels)\$")
fi

native_suite() {
    cmake --preset dev &&
        cmake --build --preset dev -j "$jobs" &&
        ctest --test-dir build "${ctest_args[@]}"
}
sanitizer_suite() {
    cmake --preset asan &&
        cmake --build --preset asan -j "$jobs" &&
        ctest --test-dir build-asan "${ctest_args[@]}"
}

stage "shell scripts under shellcheck" shell_check
stage "C++ layout under clang-format" format_check
stage "native build, warnings as errors" native_suite
if [ "$quick" = 0 ]; then
    stage "the programs' code under clang-tidy" tidy_check
    stage "sanitizer build" sanitizer_suite
    stage "Windows build under Wine" scripts/test-windows.sh
    stage "packages: install, .tar.gz, .deb, ZIP and MSI under Wine" scripts/package.sh --check
    stage "benchmarks, smoke sizes (keeps the comparison script working)" \
        scripts/bench.sh --smoke --big --build-dir build-bench-smoke
    stage "fuzz targets, a few seconds each" scripts/fuzz.sh 8
fi

echo
if [ "${#failed_stages[@]}" -gt 0 ]; then
    printf 'failed: %s\n' "${failed_stages[@]}"
fi
echo "total: $total_passed passed, $total_failed failed"
[ "${#failed_stages[@]}" -eq 0 ] && [ "$total_failed" -eq 0 ]
