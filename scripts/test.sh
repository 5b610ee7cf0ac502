#!/usr/bin/env bash
# Builds everything and runs every test: the native build with warnings as
# errors, the same suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows build under Wine, the benchmark smoke and a bounded run of every
# fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Suites run so far; any failure stops the script before the summary.
suites=0

echo "== native build, warnings as errors"
cmake -S . -B build -DLATCHECK_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
suites=$((suites + 1))

echo "== sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DLATCHECK_SANITIZE=ON -DLATCHECK_WERROR=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure
suites=$((suites + 1))

echo "== Windows build under Wine"
scripts/test-windows.sh
suites=$((suites + 1))

echo "== benchmarks, smoke sizes (keeps the comparison script working)"
scripts/bench.sh --smoke --build-dir build-bench-smoke
suites=$((suites + 1))

echo "== fuzz targets, a few seconds each"
scripts/fuzz.sh 8
suites=$((suites + 1))

echo "test suites: $suites passed, 0 failed"
