// gen_data: writes the inputs of the benchmarks (see bench_data.h).
//
//   gen_data text --out FILE --bytes N
//   gen_data source --out FILE --bytes N
//   gen_data log --out FILE --tests M (--blocks N | --bytes N) [--errors PER_MILLE]
//   gen_data dense-log --out FILE --tests M (--blocks N | --bytes N) [--errors PER_MILLE]
//   gen_data requirements --out FILE --tests M [--return R]
//
// A dense log's blocks have four short lines each. Text, source and the logs
// take --seed S (default 1). Sizes take a K, M or G suffix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/bench_data.h"

namespace {

struct Options {
    std::string out;
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    std::uint64_t tests = 0;
    std::uint64_t errors = 25;  // per mille: one run in forty reports an error
    std::uint64_t returnNumber = 1;
    std::uint64_t seed = 1;
};

struct OptionSpec {
    const char* name;
    std::uint64_t Options::*number;  // null for --out, which takes a path
};

constexpr OptionSpec kOptionSpecs[] = {
    {"--out", nullptr},
    {"--bytes", &Options::bytes},
    {"--blocks", &Options::blocks},
    {"--tests", &Options::tests},
    {"--errors", &Options::errors},
    {"--return", &Options::returnNumber},
    {"--seed", &Options::seed},
};

int Usage() {
    std::fputs(
        "Usage: gen_data text --out FILE --bytes N\n"
        "       gen_data source --out FILE --bytes N\n"
        "       gen_data log --out FILE --tests M (--blocks N | --bytes N) [--errors PER_MILLE]\n"
        "       gen_data dense-log --out FILE --tests M (--blocks N | --bytes N) "
        "[--errors PER_MILLE]\n"
        "       gen_data requirements --out FILE --tests M [--return R]\n"
        "Text, source and the logs also take --seed S (default 1).\n"
        "Sizes take a K, M or G suffix.\n",
        stderr);
    return 2;
}

// Reads a decimal number with an optional K, M or G suffix (powers of 1024).
// Returns false when `text` is not such a number.
bool ParseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    if (end == text || *text == '-') {
        return false;
    }
    if (*end == 'K') {
        value <<= 10;
        ++end;
    } else if (*end == 'M') {
        value <<= 20;
        ++end;
    } else if (*end == 'G') {
        value <<= 30;
        ++end;
    }
    return *end == '\0';
}

// Reads the options after the command: pairs of name and value. Returns false
// on an unknown name, a missing or malformed value, or no --out.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; i += 2) {
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& candidate : kOptionSpecs) {
            if (std::strcmp(argv[i], candidate.name) == 0) {
                spec = &candidate;
            }
        }
        if (spec == nullptr || i + 1 >= argc) {
            return false;
        }
        if (spec->number == nullptr) {
            options.out = argv[i + 1];
        } else if (!ParseNumber(argv[i + 1], options.*(spec->number))) {
            return false;
        }
    }
    return !options.out.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (argc < 2 || !ParseOptions(argc, argv, options)) {
        return Usage();
    }
    const std::string_view command = argv[1];
    const bool testsFit = options.tests > 0 && options.tests <= UINT32_MAX;
    bool written = false;
    if (command == "text" && options.bytes > 0) {
        written = WriteTextCorpus(options.out, options.bytes, options.seed);
    } else if (command == "source" && options.bytes > 0) {
        written = WriteSourceCorpus(options.out, options.bytes, options.seed);
    } else if ((command == "log" || command == "dense-log") && testsFit &&
               (options.blocks > 0) != (options.bytes > 0) && options.errors <= 1000) {
        LogShape shape;
        shape.tests = static_cast<std::uint32_t>(options.tests);
        shape.blocks = options.blocks;
        shape.bytes = options.bytes;
        shape.errorPerMille = static_cast<std::uint32_t>(options.errors);
        shape.dense = command == "dense-log";
        written = WriteLatencyLog(options.out, shape, options.seed);
    } else if (command == "requirements" && testsFit && options.returnNumber < 1000000) {
        written = WriteRequirementsFile(options.out, static_cast<std::uint32_t>(options.tests),
                                        static_cast<int>(options.returnNumber));
    } else {
        return Usage();
    }
    if (!written) {
        std::fprintf(stderr, "gen_data: cannot write %s\n", options.out.c_str());
        return 1;
    }
    return 0;
}
