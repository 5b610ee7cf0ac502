// Throughput of the latency log scan over a generated log of a 400-test kit,
// read from "alpcilat.log" in the current directory as the checker does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_data.h"
#include "bench/bench_scratch.h"
#include "results/latency_scan.h"
#include "run/run_state.h"

namespace {

// Fills the test table with the kit the generated logs are made for.
void LoadKit() {
    ClearTestTable();
    for (std::uint32_t i = 0; i < kKitTests; ++i) {
        TestRecord& record = testTable.records[i];
        record.name = BenchTestName(i);
        record.requiredRuns = static_cast<int>(BenchTestDevices(i));
    }
    testTable.count = static_cast<int>(kKitTests);
}

void ResetCounts() {
    for (int i = 0; i < testTable.count; ++i) {
        testTable.records[i].runsFound = 0;
        testTable.records[i].failedRuns = 0;
    }
    runState.testsNotRun = false;
}

// Scans a log of about `range(0)` MB; the error share is the generator's
// default. Reports the runs and failed runs found as counters, so a scan that
// stopped counting shows.
// The directory holding a log of `megabytes` MB, written on first use (the
// benchmark function runs more than once). Empty when it cannot be written.
std::filesystem::path LogDir(std::int64_t megabytes) {
    const std::filesystem::path dir = BenchScratchPath("scan-" + std::to_string(megabytes));
    std::error_code error;
    if (dir.empty() || std::filesystem::exists(dir / kLatencyLogName, error)) {
        return dir;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(megabytes) << 20;
    std::filesystem::create_directories(dir, error);
    if (error || !WriteLatencyLog((dir / kLatencyLogName).string(), kKitTests, 0, bytes, 25, 1)) {
        return {};
    }
    return dir;
}

void BM_ScanLatencyLog(benchmark::State& state) {
    const std::filesystem::path dir = LogDir(state.range(0));
    std::error_code error;
    const std::filesystem::path home = std::filesystem::current_path(error);
    if (dir.empty()) {
        state.SkipWithError("cannot write the latency log");
        return;
    }
    const auto logBytes = std::filesystem::file_size(dir / kLatencyLogName, error);
    std::filesystem::current_path(dir, error);
    if (error) {
        state.SkipWithError("cannot enter the scratch directory");
        return;
    }
    LoadKit();
    bool scanned = true;
    for (auto _ : state) {
        ResetCounts();
        scanned = ScanLatencyLog() && scanned;
    }
    std::filesystem::current_path(home, error);
    if (!scanned) {
        state.SkipWithError("ScanLatencyLog failed");
        return;
    }
    long runs = 0;
    long failed = 0;
    for (int i = 0; i < testTable.count; ++i) {
        runs += testTable.records[i].runsFound;
        failed += testTable.records[i].failedRuns;
    }
    state.counters["runs"] = static_cast<double>(runs);
    state.counters["failed"] = static_cast<double>(failed);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(logBytes));
}

BENCHMARK(BM_ScanLatencyLog)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
