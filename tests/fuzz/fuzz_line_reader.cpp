// Fuzz target: the block line reader both stages read with, on arbitrary
// files and with small blocks, so that lines straddle, fill and outgrow the
// block as they only do in logs of many megabytes with the usual block size.
// Every read must deliver what a plain line-by-line read delivers:
//
//   byte 0    block size, 1 + (byte % 64)
//   byte 1    seed of the choice between ReadLine and ReadLinesThrough
//   bytes 2.. the file
//
// ReadLinesThrough stops at lines holding "]E" and watches for "ER" and "Q",
// texts short enough for the fuzzer to make often.
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_support.h"
#include "text/line_reader.h"

namespace {

const std::string kFile = "lines.txt";
constexpr std::string_view kStop = "]E";
constexpr std::string_view kWatched[] = {"ER", "Q"};

// Whether `line` holds one of the watched texts.
bool HasWatched(std::string_view line) {
    for (const std::string_view text : kWatched) {
        if (line.find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// ReadLinesThrough done with plain line reads: through the line holding the
// stop text or the read that reaches the end. Returns whether a line read
// held a watched text.
bool ReadPlainLinesThrough(PlainLines& lines) {
    bool seen = false;
    for (;;) {
        const std::string_view line = ReadPlainLine(lines);
        seen = seen || HasWatched(line);
        if (line.find(kStop) != std::string_view::npos || lines.atEnd) {
            return seen;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    EnterScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t blockSize = 1 + data[0] % 64;
    std::uint32_t choice = data[1] * 0x9E3779B1u + 1u;
    const std::string_view text = InputText(data + 2, size - 2);
    WriteWholeFile(kFile, text);

    LineReader reader;
    FuzzCheck(OpenLineReader(reader, kFile, blockSize), "cannot open the file");
    PlainLines lines{text};
    // Every read takes at least one line, or reaches the end; two reads past
    // the end show that the end stays.
    int readsPastEnd = 0;
    while (readsPastEnd < 2) {
        choice ^= choice << 13;
        choice ^= choice >> 17;
        choice ^= choice << 5;
        if (choice % 4 == 0) {
            const std::string_view plain = ReadPlainLine(lines);
            const std::string_view line = ReadLine(reader);
            FuzzCheck(line == plain, "ReadLine delivered another line");
        } else {
            const bool plainSeen = ReadPlainLinesThrough(lines);
            const bool seen = ReadLinesThrough(reader, kStop, kWatched);
            FuzzCheck(seen == plainSeen, "ReadLinesThrough saw another watched text");
        }
        FuzzCheck(reader.atEnd == lines.atEnd, "the end-of-file state differs");
        FuzzCheck(!reader.failed, "a read of a readable file failed");
        readsPastEnd += lines.atEnd ? 1 : 0;
    }
    CloseLineReader(reader);
    return 0;
}
