#include "bench/bench_data.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

// splitmix64: small, fast and fully specified, unlike the distributions of
// the standard library, whose output differs between implementations.
struct Random {
    std::uint64_t state;
};

std::uint64_t NextRandom(Random& random) {
    std::uint64_t z = (random.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value from 0 to `bound` - 1 (bound > 0).
std::uint32_t Below(Random& random, std::uint32_t bound) {
    return static_cast<std::uint32_t>(NextRandom(random) % bound);
}

// A value from 0 to `bound` - 1 that favours small ones strongly, as
// latencies bunch up near their floor with a long tail.
std::uint32_t Skewed(Random& random, std::uint32_t bound) {
    const double u = static_cast<double>(NextRandom(random) >> 11) / 9007199254740992.0;
    const auto pick = static_cast<std::uint32_t>(u * u * u * bound);
    return pick < bound ? pick : bound - 1;
}

// Output through one large buffer; the first write error is remembered.
// Nothing beyond `limit` bytes is written, so a text has exactly its size.
struct Output {
    std::FILE* file = nullptr;
    std::string buffer;
    std::uint64_t written = 0;
    std::uint64_t limit = UINT64_MAX;
    bool failed = false;
};

void Flush(Output& out) {
    if (!out.buffer.empty() &&
        std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size()) {
        out.failed = true;
    }
    out.buffer.clear();
}

void Put(Output& out, std::string_view text) {
    if (text.size() > out.limit - out.written) {
        text = text.substr(0, out.limit - out.written);
    }
    out.buffer.append(text);
    out.written += text.size();
    if (out.buffer.size() >= (1u << 20)) {
        Flush(out);
    }
}

// Appends `value` in decimal, at least `digits` wide with leading zeros.
void PutNumber(Output& out, std::uint64_t value, int digits = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llu", digits, static_cast<unsigned long long>(value));
    Put(out, text);
}

void PutHex(Output& out, std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    Put(out, text);
}

constexpr std::string_view kWords[] = {
    "the",       "of",         "and",          "to",           "a",          "in",
    "is",        "that",       "for",          "it",           "as",         "was",
    "with",      "be",         "by",           "on",           "not",        "he",
    "this",      "are",        "or",           "his",          "from",       "at",
    "which",     "but",        "have",         "an",           "had",        "they",
    "you",       "were",       "their",        "one",          "all",        "we",
    "can",       "her",        "has",          "there",        "been",       "if",
    "more",      "when",       "will",         "would",        "who",        "so",
    "no",        "time",       "bus",          "device",       "card",       "latency",
    "test",      "system",     "run",          "slot",         "driver",     "memory",
    "transfer",  "request",    "read",         "write",        "burst",      "master",
    "target",    "cycle",      "clock",        "timer",        "grant",      "interrupt",
    "buffer",    "queue",      "bridge",       "window",       "address",    "register",
    "value",     "limit",      "result",       "report",       "board",      "harness",
    "operator",  "station",    "batch",        "kit",          "vendor",     "revision",
    "firmware",  "measured",   "expected",     "above",        "below",      "between",
    "after",     "before",     "during",       "while",        "because",    "however",
    "therefore", "although",   "each",         "every",        "some",       "many",
    "few",       "several",    "first",        "last",         "next",       "previous",
    "long",      "short",      "high",         "low",          "fast",       "slow",
    "stable",    "noisy",      "quiet",        "shared",       "local",      "remote",
    "power",     "supply",     "voltage",      "thermal",      "sensor",     "fan",
    "chassis",   "cable",      "connector",    "lane",         "link",       "width",
    "speed",     "training",   "retry",        "timeout",      "error",      "warning",
    "status",    "flag",       "counter",      "sample",       "average",    "median",
    "maximum",   "minimum",    "interval",     "period",       "second",     "minute",
    "hour",      "day",        "week",         "shift",        "line",       "factory",
    "floor",     "engineer",   "customer",     "order",        "shipment",   "lot",
    "check",     "verdict",    "pass",         "fail",         "retest",     "repair",
    "replace",   "calibrate",  "configure",    "initialize",   "reset",      "enumerate",
    "probe",     "scan",       "observed",     "recorded",     "compared",   "reported",
    "approved",  "rejected",   "logged",       "considerable", "particular", "necessary",
    "important", "different",  "possible",     "available",    "difficult",  "immediately",
    "generally", "especially", "occasionally",
};
constexpr std::uint32_t kWordCount = sizeof kWords / sizeof kWords[0];

// A word index with the k-th word about 1/k as frequent as the first, the way
// word frequencies fall off in real text. Integer weights only, so the picks
// do not depend on the floating point of the machine.
std::uint32_t PickWord(Random& random) {
    static std::uint32_t cumulative[kWordCount];
    if (cumulative[kWordCount - 1] == 0) {
        std::uint32_t total = 0;
        for (std::uint32_t k = 0; k < kWordCount; ++k) {
            total += 1000000u / (k + 1);
            cumulative[k] = total;
        }
    }
    const std::uint32_t ticket = Below(random, cumulative[kWordCount - 1]);
    std::uint32_t low = 0;
    std::uint32_t high = kWordCount - 1;
    while (low < high) {
        const std::uint32_t middle = (low + high) / 2;
        if (cumulative[middle] > ticket) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return low;
}

// Paragraphs of sentences, wrapped near 72 columns, a blank line between
// paragraphs: text with the redundancy of prose, neither as repetitive as a
// log nor as random as binary data.
void WriteText(Output& out, Random& random, std::uint64_t bytes) {
    std::string line;
    int sentencesLeft = 3 + static_cast<int>(Below(random, 6));
    while (out.written < bytes) {
        const int words = 5 + static_cast<int>(Below(random, 16));
        for (int w = 0; w < words; ++w) {
            std::string word;
            if (Below(random, 40) == 0) {
                word = std::to_string(Below(random, 10000));
            } else {
                word = kWords[PickWord(random)];
            }
            if (w == 0 && word[0] >= 'a' && word[0] <= 'z') {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
            if (w == words - 1) {
                word += Below(random, 8) == 0 ? "?" : ".";
            } else if (w > 0 && Below(random, 12) == 0) {
                word += ",";
            }
            if (!line.empty() && line.size() + 1 + word.size() > 72) {
                line += '\n';
                Put(out, line);
                line.clear();
            }
            if (!line.empty()) {
                line += ' ';
            }
            line += word;
        }
        if (--sentencesLeft == 0) {
            line += "\n\n";
            Put(out, line);
            line.clear();
            sentencesLeft = 3 + static_cast<int>(Below(random, 6));
        }
    }
    if (!line.empty()) {
        line += '\n';
        Put(out, line);
    }
}

constexpr std::string_view kTestKinds[] = {
    "Burst read",       "Burst write",       "Bus master idle", "Memory read line",
    "Config cycle",     "Interrupt latency", "DMA ring",        "Posted write",
    "Split completion", "Peer to peer",      "Target abort",    "Retry storm",
};
constexpr std::uint32_t kTestKindCount = sizeof kTestKinds / sizeof kTestKinds[0];

}  // namespace

std::string BenchTestName(std::uint32_t index) {
    char number[16];
    std::snprintf(number, sizeof number, " %03u", index / kTestKindCount);
    return std::string(kTestKinds[index % kTestKindCount]) + number;
}

std::uint32_t BenchTestDevices(std::uint32_t index) {
    return 1 + (index * 7u) % 4u;
}

namespace {

// One run block of test `test`. About `errorPerMille` blocks in a thousand
// report one of the three error kinds; all blocks carry lines that resemble
// errors without being one (lower case, "Errors: 0"), as real logs do.
void WriteBlock(Output& out, Random& random, std::uint32_t test, std::uint64_t run,
                std::uint32_t errorPerMille) {
    Put(out, "[PCI Latency Begin]\n");
    Put(out, BenchTestName(test));
    Put(out, " PCI Latency log: run ");
    PutNumber(out, run);
    Put(out, " started 2024-");
    PutNumber(out, 1 + run / 100000 % 12, 2);
    Put(out, "-");
    PutNumber(out, 1 + run / 3000 % 28, 2);
    Put(out, " ");
    PutNumber(out, run / 120 % 24, 2);
    Put(out, ":");
    PutNumber(out, run / 2 % 60, 2);
    Put(out, ":");
    PutNumber(out, run * 7 % 60, 2);
    Put(out, "\n");
    Put(out, "Bus ");
    PutHex(out, Below(random, 4), 2);
    Put(out, " Device ");
    PutHex(out, Below(random, 32), 2);
    Put(out, " Function ");
    PutNumber(out, Below(random, 8));
    Put(out, " Vendor ");
    PutHex(out, 0x1000 + Below(random, 16) * 0x111, 4);
    Put(out, " Id ");
    PutHex(out, Below(random, 0x10000), 4);
    Put(out, "\nLatency timer: ");
    PutNumber(out, 32u << Below(random, 3));
    Put(out, " clocks  Min_Gnt: ");
    PutNumber(out, Below(random, 4));
    Put(out, "  Max_Lat: ");
    PutNumber(out, Below(random, 4));
    Put(out, "\n");
    const std::uint32_t samples = 4 + Below(random, 9);
    std::uint32_t low = 100000;
    std::uint32_t high = 0;
    std::uint64_t sum = 0;
    for (std::uint32_t s = 1; s <= samples; ++s) {
        const std::uint32_t ns = 300 + Skewed(random, 4000);
        low = ns < low ? ns : low;
        high = ns > high ? ns : high;
        sum += ns;
        Put(out, "Sample ");
        PutNumber(out, s);
        Put(out, ": ");
        PutNumber(out, ns);
        Put(out, " ns\n");
    }
    Put(out, "Samples: ");
    PutNumber(out, samples);
    Put(out, "  Min ");
    PutNumber(out, low);
    Put(out, " ns  Max ");
    PutNumber(out, high);
    Put(out, " ns  Mean ");
    PutNumber(out, sum / samples);
    Put(out, " ns\n");
    if (Below(random, 1000) < errorPerMille) {
        switch (Below(random, 3)) {
            case 0:
                Put(out, "ERROR: latency ");
                PutNumber(out, 10000 + Below(random, 50000));
                Put(out, " ns above the limit of 10000 ns\n");
                break;
            case 1:
                Put(out, "Unable to find Quorvel Card in slot ");
                PutNumber(out, Below(random, 8));
                Put(out, "\n");
                break;
            default:
                Put(out, "Quorvel Card Initialization Failed (status 0x");
                PutHex(out, Below(random, 256), 2);
                Put(out, ")\n");
                break;
        }
        Put(out, "Result: out of limits\n");
    } else {
        Put(out, Below(random, 4) == 0 ? "Bus errors: 0  retries: 0\n"
                                       : "Result: within limits, no error reported\n");
    }
    Put(out, "[PCI Latency End]\n");
}

// One run block of four short lines, as a lab's short runs write them: the
// begin line, the name line, one result line and the end line. About
// `errorPerMille` blocks in a thousand report an error in the result line.
void WriteDenseBlock(Output& out, Random& random, std::uint32_t test, std::uint64_t run,
                     std::uint32_t errorPerMille) {
    Put(out, "[PCI Latency Begin]\n");
    Put(out, BenchTestName(test));
    Put(out, " PCI Latency log: ");
    PutNumber(out, run % 1000, 3);
    if (Below(random, 1000) < errorPerMille) {
        Put(out, "\nERROR ");
    } else {
        Put(out, "\nMax ");
    }
    PutNumber(out, 300 + Skewed(random, 4000));
    Put(out, " ns\n[PCI Latency End]\n");
}

// Blocks for tests 0 to `tests` - 1, round after round in shuffled order, so
// every test has about the same number of runs; between rounds, now and then,
// the lines an earlier check appended.
void WriteLog(Output& out, Random& random, const LogShape& shape) {
    const std::uint32_t tests = shape.tests;
    const std::uint64_t blocks = shape.blocks;
    const std::uint64_t bytes = shape.bytes;
    std::uint64_t run = 0;
    while ((blocks != 0 && run < blocks) || (blocks == 0 && out.written < bytes)) {
        const std::uint32_t start = Below(random, tests);
        const std::uint32_t stride = tests > 1 ? 1 + Below(random, tests - 1) : 1;
        // A stride that shares a factor with `tests` would visit only some
        // tests; stepping by one instead keeps every round complete.
        std::uint32_t a = stride;
        std::uint32_t b = tests;
        while (b != 0) {
            const std::uint32_t t = a % b;
            a = b;
            b = t;
        }
        const std::uint64_t step = a == 1 ? stride : 1;
        for (std::uint32_t i = 0; i < tests; ++i) {
            if ((blocks != 0 && run >= blocks) || (blocks == 0 && out.written >= bytes)) {
                break;
            }
            const auto test = static_cast<std::uint32_t>((start + step * i) % tests);
            (shape.dense ? WriteDenseBlock : WriteBlock)(out, random, test, run++,
                                                         shape.errorPerMille);
        }
        if (Below(random, 50) == 0) {
            Put(out, "This system/device has PASSED the PCI Latency testing\n");
        }
    }
}

void WriteRequirements(Output& out, std::uint32_t tests, int returnNumber) {
    Put(out, "; PCI latency requirements, generated\n");
    Put(out, "Return#= ");
    Put(out, std::to_string(returnNumber));
    Put(out, "\n");
    for (std::uint32_t i = 0; i < tests; ++i) {
        Put(out, "TestName= ");
        Put(out, BenchTestName(i));
        Put(out, ", NumDevices= ");
        PutNumber(out, BenchTestDevices(i));
        Put(out, "\n");
    }
    Put(out, "Return#= ");
    Put(out, std::to_string(returnNumber + 1));
    Put(out, "\nTestName= ");
    Put(out, BenchTestName(0));
    Put(out, ", NumDevices= 1\n");
}

// Creates `path` for `out`, which then writes at most `limit` bytes.
bool OpenOutput(Output& out, const std::string& path, std::uint64_t limit) {
    out.limit = limit;
    out.file = std::fopen(path.c_str(), "wb");
    return out.file != nullptr;
}

// Writes what is buffered and closes. Returns false when any write failed.
bool CloseOutput(Output& out) {
    Flush(out);
    return std::fclose(out.file) == 0 && !out.failed;
}

}  // namespace

constexpr std::string_view kNameParts[] = {
    "size", "buf",   "len",   "file",  "stat", "thread", "mutex", "attr", "sock",  "addr",
    "flag", "mode",  "time",  "spec",  "info", "data",   "list",  "node", "entry", "count",
    "fd",   "path",  "name",  "type",  "ctx",  "state",  "lock",  "cond", "key",   "value",
    "id",   "user",  "group", "proc",  "sig",  "mask",   "set",   "get",  "init",  "free",
    "open", "close", "read",  "write", "str",  "mem",    "cpy",   "cmp",  "wait",  "event",
};
constexpr std::uint32_t kNamePartCount = sizeof kNameParts / sizeof kNameParts[0];

constexpr std::string_view kTypes[] = {
    "int",         "unsigned int", "long int",     "char *",   "const char *",
    "void *",      "size_t",       "ssize_t",      "__off_t",  "unsigned long int",
    "struct stat", "__uint32_t",   "const void *", "double",   "short int",
    "__pid_t",     "uint8_t",      "int64_t",      "__time_t", "unsigned char",
};
constexpr std::uint32_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

// The `index`-th name of a header's vocabulary, always the same for the
// same index: a prefix and two or three parts, so that names repeat and
// share pieces as the names of a real library do.
std::string SourceName(std::uint32_t index, bool upper) {
    Random random{0x5EEDull + index};
    static constexpr std::string_view kPrefixes[] = {"", "_", "__", "__libc_", "pthread_"};
    std::string name(kPrefixes[Below(random, 5)]);
    const std::uint32_t parts = 2 + Below(random, 2);
    for (std::uint32_t part = 0; part < parts; ++part) {
        if (part > 0) {
            name += '_';
        }
        name += kNameParts[Below(random, kNamePartCount)];
    }
    if (upper) {
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
    }
    return name;
}

// A name of the vocabulary, the first ones far more often than the rest.
std::string PickSourceName(Random& random, bool upper) {
    return SourceName(Skewed(random, 4000), upper);
}

// Appends a comment of prose words, as headers explain their declarations.
void AppendComment(std::string& text, Random& random) {
    text += "/* ";
    const std::uint32_t words = 3 + Below(random, 10);
    for (std::uint32_t w = 0; w < words; ++w) {
        text += kWords[PickWord(random)];
        text += w + 1 < words ? " " : ".  */";
    }
}

void AppendType(std::string& text, Random& random) {
    text += kTypes[Skewed(random, kTypeCount)];
}

// Appends one declaration or directive of a C header, with its line ends.
void AppendDeclaration(std::string& text, Random& random) {
    switch (Below(random, 9)) {
        case 0:
            text += "#define ";
            text += PickSourceName(random, true);
            text += '\t';
            text += std::to_string(Skewed(random, 70000));
            text += '\n';
            return;
        case 1:
            text += "#ifdef ";
            text += PickSourceName(random, true);
            text += '\n';
            return;
        case 2:
            text += "#endif /* ";
            text += PickSourceName(random, true);
            text += " */\n\n";
            return;
        case 3:
            AppendComment(text, random);
            text += '\n';
            return;
        case 4: {
            text += "struct ";
            text += PickSourceName(random, false);
            text += "\n  {\n";
            const std::uint32_t fields = 2 + Below(random, 6);
            for (std::uint32_t f = 0; f < fields; ++f) {
                text += "    ";
                AppendType(text, random);
                text += ' ';
                text += PickSourceName(random, false);
                text += ';';
                if (Below(random, 3) == 0) {
                    text += '\t';
                    AppendComment(text, random);
                }
                text += '\n';
            }
            text += "  };\n\n";
            return;
        }
        case 5:
            text += "typedef ";
            AppendType(text, random);
            text += ' ';
            text += PickSourceName(random, false);
            text += "_t;\n";
            return;
        default: {
            text += "extern ";
            AppendType(text, random);
            text += ' ';
            text += PickSourceName(random, false);
            text += " (";
            const std::uint32_t parameters = Below(random, 4);
            for (std::uint32_t p = 0; p < parameters; ++p) {
                if (p > 0) {
                    text += ", ";
                }
                AppendType(text, random);
                text += " __";
                text += PickSourceName(random, false);
            }
            text += parameters == 0 ? "void)" : ")";
            text += Below(random, 2) == 0 ? " __THROW;\n" : "\n     __THROW __nonnull ((1));\n";
            return;
        }
    }
}

bool WriteTextCorpus(const std::string& path, std::uint64_t bytes, std::uint64_t seed) {
    Output out;
    if (!OpenOutput(out, path, bytes)) {
        return false;
    }
    Random random{seed};
    WriteText(out, random, bytes);
    return CloseOutput(out);
}

bool WriteSourceCorpus(const std::string& path, std::uint64_t bytes, std::uint64_t seed) {
    Output out;
    if (!OpenOutput(out, path, bytes)) {
        return false;
    }
    Random random{seed};
    std::string declaration;
    while (out.written < bytes) {
        declaration.clear();
        AppendDeclaration(declaration, random);
        Put(out, declaration);
    }
    return CloseOutput(out);
}

bool WriteNoise(const std::string& path, std::uint64_t bytes, std::uint64_t seed) {
    Output out;
    if (!OpenOutput(out, path, bytes)) {
        return false;
    }
    Random random{seed};
    while (out.written < bytes) {
        // Byte by byte from the low end, so the bytes do not depend on the
        // machine's byte order.
        const std::uint64_t word = NextRandom(random);
        char bytes8[8];
        for (int k = 0; k < 8; ++k) {
            bytes8[k] = static_cast<char>(word >> (8 * k));
        }
        Put(out, std::string_view(bytes8, sizeof bytes8));
    }
    return CloseOutput(out);
}

bool WriteLatencyLog(const std::string& path, const LogShape& shape, std::uint64_t seed) {
    Output out;
    if (!OpenOutput(out, path, UINT64_MAX)) {
        return false;
    }
    Random random{seed};
    WriteLog(out, random, shape);
    return CloseOutput(out);
}

bool WriteRequirementsFile(const std::string& path, std::uint32_t tests, int returnNumber) {
    Output out;
    if (!OpenOutput(out, path, UINT64_MAX)) {
        return false;
    }
    WriteRequirements(out, tests, returnNumber);
    return CloseOutput(out);
}
