// Throughput of the LZW codec on four kinds of input: prose, text like C
// headers, a latency log and incompressible noise. Each iteration compresses
// or expands a whole file, file to file; the sealed-file procedures are timed
// on the texts as latseal uses them: sealing a file in place, and reading a
// sealed file's plain text out to a file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "bench/bench_data.h"
#include "bench/bench_scratch.h"
#include "seal/bit_file.h"
#include "seal/lzw_compress.h"
#include "seal/lzw_expand.h"
#include "seal/seal.h"

namespace {

// Large enough to cross many dictionary resets; the log ends with a whole
// block, so it is a little larger.
constexpr std::uint64_t kInputBytes = 8 << 20;

enum InputKind : int { kText = 0, kSource = 1, kLog = 2, kNoise = 3 };

const char* const kInputNames[] = {"text", "source", "log", "noise"};

// The path of the input of `kind`, made on first use. Returns an empty path
// when it cannot be written.
std::string InputPath(InputKind kind) {
    static bool made[4] = {};
    const std::string path = BenchScratchPath(std::string("input-") + kInputNames[kind]);
    if (path.empty()) {
        return path;
    }
    if (!made[kind]) {
        bool written = false;
        if (kind == kText) {
            written = WriteTextCorpus(path, kInputBytes, 1);
        } else if (kind == kSource) {
            written = WriteSourceCorpus(path, kInputBytes, 1);
        } else if (kind == kLog) {
            LogShape shape;
            shape.tests = kKitTests;
            shape.bytes = kInputBytes;
            written = WriteLatencyLog(path, shape, 1);
        } else {
            written = WriteNoise(path, kInputBytes, 1);
        }
        if (!written) {
            return {};
        }
        made[kind] = true;
    }
    return path;
}

// The codec's input from the stream `context`, as the sealing reads a file.
long ReadFromFile(void* context, unsigned char* data, std::size_t capacity) {
    auto* const input = static_cast<std::FILE*>(context);
    const std::size_t got = std::fread(data, 1, capacity, input);
    return got == 0 && std::ferror(input) != 0 ? -1 : static_cast<long>(got);
}

// The codec's output into the stream `context`.
bool WriteToFile(void* context, const unsigned char* data, std::size_t size) {
    return std::fwrite(data, 1, size, static_cast<std::FILE*>(context)) == size;
}

// Compresses `inputPath` into `codesPath`. Returns false on any failure.
bool CompressFile(const std::string& inputPath, const std::string& codesPath) {
    SealNotes notes;
    std::FILE* input = std::fopen(inputPath.c_str(), "rb");
    if (input == nullptr) {
        return false;
    }
    BitFile* bitFile = nullptr;
    bool compressed = IsOk(OpenBitFileForWrite(codesPath, notes, bitFile));
    if (compressed) {
        compressed = IsOk(CompressSource(ReadFromFile, input, bitFile));
        compressed = IsOk(CloseBitFile(bitFile)) && compressed;
    }
    std::fclose(input);
    return compressed;
}

// Expands `codesPath` into `outputPath`. Returns false on any failure.
bool ExpandFile(const std::string& codesPath, const std::string& outputPath) {
    SealNotes notes;
    BitFile* bitFile = nullptr;
    const bool opened = IsOk(OpenBitFileForRead(codesPath, notes, bitFile));
    std::FILE* output = std::fopen(outputPath.c_str(), "wb");
    bool expanded =
        opened && output != nullptr && IsOk(ExpandToSink(bitFile, nullptr, WriteToFile, output));
    ReleaseBitFile(bitFile);
    if (output != nullptr) {
        expanded = std::fclose(output) == 0 && expanded;
    }
    return expanded;
}

void BM_CompressSource(benchmark::State& state) {
    const auto kind = static_cast<InputKind>(state.range(0));
    const std::string input = InputPath(kind);
    const std::string codes = BenchScratchPath(std::string("codes-") + kInputNames[kind]);
    if (input.empty()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    for (auto _ : state) {
        if (!CompressFile(input, codes)) {
            state.SkipWithError("the compression failed");
            return;
        }
    }
    std::error_code error;
    const auto inputBytes = std::filesystem::file_size(input, error);
    state.counters["ratio"] = static_cast<double>(std::filesystem::file_size(codes, error)) /
                              static_cast<double>(inputBytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputBytes));
    state.SetLabel(kInputNames[kind]);
}

void BM_ExpandToSink(benchmark::State& state) {
    const auto kind = static_cast<InputKind>(state.range(0));
    const std::string input = InputPath(kind);
    const std::string codes = BenchScratchPath(std::string("codes-") + kInputNames[kind]);
    const std::string output = BenchScratchPath(std::string("expanded-") + kInputNames[kind]);
    if (input.empty() || !CompressFile(input, codes)) {
        state.SkipWithError("cannot write the code stream");
        return;
    }
    for (auto _ : state) {
        if (!ExpandFile(codes, output)) {
            state.SkipWithError("the expansion failed");
            return;
        }
    }
    std::error_code error;
    const auto inputBytes = std::filesystem::file_size(input, error);
    if (std::filesystem::file_size(output, error) != inputBytes) {
        state.SkipWithError("the expanded size differs from the input");
        return;
    }
    // Bytes of expanded output: the same measure as for compression.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputBytes));
    state.SetLabel(kInputNames[kind]);
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return !error;
}

// ResealFileInPlace on a fresh copy of the text each iteration; the copy is
// not timed.
void BM_SealInPlace(benchmark::State& state) {
    SealNotes notes;
    const auto kind = static_cast<InputKind>(state.range(0));
    const std::string input = InputPath(kind);
    const std::string file = BenchScratchPath(std::string("sealed-") + kInputNames[kind]);
    if (input.empty()) {
        state.SkipWithError("cannot write the input");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        const bool copied = CopyFile(input, file);
        state.ResumeTiming();
        if (!copied || !IsOk(ResealFileInPlace(file, notes))) {
            state.SkipWithError("ResealFileInPlace failed");
            return;
        }
    }
    std::error_code error;
    const auto inputBytes = std::filesystem::file_size(input, error);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputBytes));
    state.SetLabel(kInputNames[kind]);
}

// ReadSealedText of the sealed text into a file, as latseal show writes it.
void BM_ReadSealedText(benchmark::State& state) {
    SealNotes notes;
    const auto kind = static_cast<InputKind>(state.range(0));
    const std::string input = InputPath(kind);
    const std::string sealed = BenchScratchPath(std::string("sealed-") + kInputNames[kind]);
    const std::string output = BenchScratchPath(std::string("shown-") + kInputNames[kind]);
    if (input.empty() || !CopyFile(input, sealed) || !IsOk(ResealFileInPlace(sealed, notes))) {
        state.SkipWithError("cannot seal the input");
        return;
    }
    for (auto _ : state) {
        std::FILE* out = std::fopen(output.c_str(), "wb");
        const bool shown = out != nullptr && IsOk(ReadSealedText(sealed, WriteToFile, out, notes));
        if (out == nullptr || std::fclose(out) != 0 || !shown) {
            state.SkipWithError("ReadSealedText failed");
            return;
        }
    }
    std::error_code error;
    const auto inputBytes = std::filesystem::file_size(input, error);
    if (std::filesystem::file_size(output, error) != inputBytes) {
        state.SkipWithError("the text shown differs in size from the input");
        return;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(inputBytes));
    state.SetLabel(kInputNames[kind]);
}

BENCHMARK(BM_CompressSource)->DenseRange(kText, kNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandToSink)->DenseRange(kText, kNoise)->Unit(benchmark::kMillisecond);
// The procedures treat texts; noise is not one.
BENCHMARK(BM_SealInPlace)->DenseRange(kText, kLog)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSealedText)->DenseRange(kText, kLog)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
