// Throughput of the latency log scan over a generated log of a 400-test kit,
// read from "alpcilat.log" in the current directory as the checker does, and
// of the byte search under it by each of its passes.
#include <benchmark/benchmark.h>

#ifdef __unix__
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "bench/bench_data.h"
#include "bench/bench_scratch.h"
#include "results/latency_scan.h"
#include "state/run_state.h"
#include "text/byte_search.h"

namespace {

// Fills the test table with the kit the generated logs are made for.
void LoadKit() {
    ClearTestTable();
    for (std::uint32_t i = 0; i < kKitTests; ++i) {
        AddTest(BenchTestName(i), static_cast<int>(BenchTestDevices(i)));
    }
}

void ResetCounts() {
    LoadKit();
    runState.testsNotRun = false;
}

// The directory holding a log of `megabytes` MB, of dense blocks when
// `dense`, written on first use (the benchmark function runs more than
// once). Empty when it cannot be written.
std::filesystem::path LogDir(std::int64_t megabytes, bool dense) {
    const std::filesystem::path dir =
        BenchScratchPath((dense ? "scan-dense-" : "scan-") + std::to_string(megabytes));
    std::error_code error;
    if (dir.empty() || std::filesystem::exists(dir / kLatencyLogName, error)) {
        return dir;
    }
    LogShape shape;
    shape.tests = kKitTests;
    shape.bytes = static_cast<std::uint64_t>(megabytes) << 20;
    shape.dense = dense;
    std::filesystem::create_directories(dir, error);
    if (error || !WriteLatencyLog((dir / kLatencyLogName).string(), shape, 1)) {
        return {};
    }
    return dir;
}

// The user time of this process so far, in seconds; -1 where it cannot be
// told.
double UserSeconds() {
#ifdef __unix__
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        return static_cast<double>(usage.ru_utime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    }
#endif
    return -1;
}

// The lines of the file `path`: its LFs, and a last line without one.
long long LinesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    long long lines = 0;
    char last = '\n';
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        lines += std::count(buffer, buffer + got, '\n');
        last = buffer[got - 1];
    }
    return lines + (last != '\n' ? 1 : 0);
}

// Scans a log of about `range(0)` MB, of dense blocks when `range(1)` is 1,
// by the ways `range(2)` (a ScanPaths);
// the error share is the generator's default. Reports the runs and failed
// runs found as counters, so a scan that stopped counting shows.
void BM_ScanLatencyLog(benchmark::State& state) {
    const std::filesystem::path dir = LogDir(state.range(0), state.range(1) != 0);
    const auto paths = static_cast<ScanPaths>(state.range(2));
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
    const double userBefore = UserSeconds();
    for (auto _ : state) {
        ResetCounts();
        scanned = IsOk(ScanLatencyLog(kLineBlockSize, paths)) && scanned;
    }
    const double userSeconds = UserSeconds() - userBefore;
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
    // The user time a line: the scan's own work, without the kernel's reads.
    const long long lines = LinesOf(dir / kLatencyLogName);
    if (lines > 0 && userSeconds >= 0) {
        state.counters["user_ns_per_line"] =
            userSeconds * 1e9 / (static_cast<double>(state.iterations()) * lines);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(logBytes));
}

// The program's way of reading blocks (paths 0), and for the large logs
// each way alone: whole blocks wherever they lie whole (1), line by line (2).
BENCHMARK(BM_ScanLatencyLog)
    ->ArgNames({"mb", "dense", "paths"})
    ->Args({2, 0, kWholeBlocksWherePaying})
    ->Args({16, 0, kWholeBlocksWherePaying})
    ->Args({200, 0, kWholeBlocksWherePaying})
    ->Args({200, 0, kWholeBlocksWherever})
    ->Args({200, 0, kLineByLine})
    ->Args({2, 1, kWholeBlocksWherePaying})
    ->Args({150, 1, kWholeBlocksWherePaying})
    ->Args({150, 1, kWholeBlocksWherever})
    ->Args({150, 1, kLineByLine})
    ->Unit(benchmark::kMillisecond);

// The set bits of `word`, in line: std::popcount is a library call where the
// build may not assume the instruction, which would weigh on the floor.
int SetBits(std::uint64_t word) {
    word -= (word >> 1) & 0x5555555555555555ull;
    word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<int>((word * 0x0101010101010101ull) >> 56);
}

// The floor of a scan's user time: the dense log of about `range(0)` MB read
// in the reader's blocks, one read() each, and only its line ends marked
// (by the widest pass) and counted, with no line looked at: what a scan
// that classified lines for free would still cost.
void BM_LineEndsAlone(benchmark::State& state) {
    const std::filesystem::path dir = LogDir(state.range(0), true);
    if (dir.empty()) {
        state.SkipWithError("cannot write the latency log");
        return;
    }
    const std::string path = (dir / kLatencyLogName).string();
    std::string block(kLineBlockSize, '\0');
    const SearchBytes none;
    std::uint64_t ends[kMaxMarkWords];
    std::uint64_t candidates[kMaxMarkWords];
    long long lines = 0;
    std::int64_t bytes = 0;
    const double userBefore = UserSeconds();
    for (auto _ : state) {
        std::FILE* const file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("cannot open the latency log");
            return;
        }
        std::setvbuf(file, nullptr, _IONBF, 0);
        lines = 0;
        bytes = 0;
        for (;;) {
            const std::size_t got = std::fread(block.data(), 1, block.size(), file);
            bytes += static_cast<std::int64_t>(got);
            for (std::size_t at = 0; at < got; at += kMaxMarkedBytes) {
                const std::size_t to = std::min(got, at + kMaxMarkedBytes);
                MarkLineBytes(none, block.data(), at, to, ends, candidates);
                for (std::size_t w = 0; w < (to - at + 63) / 64; ++w) {
                    lines += SetBits(ends[w]);
                }
            }
            if (got < block.size()) {
                break;
            }
        }
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
    }
    const double userSeconds = UserSeconds() - userBefore;
    state.counters["lines"] = static_cast<double>(lines);
    if (lines > 0 && userSeconds >= 0) {
        state.counters["user_ns_per_line"] =
            userSeconds * 1e9 / (static_cast<double>(state.iterations()) * lines);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

BENCHMARK(BM_LineEndsAlone)->ArgName("mb")->Arg(2)->Arg(150)->Unit(benchmark::kMillisecond);

// The bytes a log block's body is searched by: the line starts of the begin
// lines and the rarest bytes of the end marker and of the error markers.
SearchBytes BodySearchBytes() {
    SearchBytes bytes;
    for (const unsigned char byte : {'[', 'T'}) {
        AddSearchByte(bytes, byte, true);
    }
    for (const unsigned char byte : {'[', 'O', 'Q', 'U'}) {
        AddSearchByte(bytes, byte, false);
    }
    return bytes;
}

// One pass (range(0), a ByteSearchPass) over a 16 MB log in memory, going on
// after every byte it stops at, as the reader does: what the pass costs
// without the file reads.
void BM_FindSearchByte(benchmark::State& state) {
    const auto pass = static_cast<ByteSearchPass>(state.range(0));
    if (!ByteSearchPassAvailable(pass)) {
        state.SkipWithError("this processor has no such pass");
        return;
    }
    const std::filesystem::path dir = LogDir(16, false);
    std::ifstream in(dir / kLatencyLogName, std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (dir.empty() || log.empty()) {
        state.SkipWithError("cannot read the latency log");
        return;
    }
    const SearchBytes bytes = BodySearchBytes();
    long long stops = 0;
    long long lineEnds = 0;
    for (auto _ : state) {
        stops = 0;
        lineEnds = 0;
        for (std::size_t at = 0; at < log.size(); ++at, ++stops) {
            at = FindSearchByteBy(pass, bytes, log.data(), at, log.size(), true, lineEnds);
            lineEnds += at < log.size() && log[at] == '\n' ? 1 : 0;
        }
        benchmark::DoNotOptimize(lineEnds);
    }
    state.counters["stops"] = static_cast<double>(stops);
    state.counters["lines"] = static_cast<double>(lineEnds);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(log.size()));
}

BENCHMARK(BM_FindSearchByte)
    ->ArgName("pass")
    ->Arg(kPlainPass)
    ->Arg(kSse2Pass)
    ->Arg(kAvx2Pass)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
