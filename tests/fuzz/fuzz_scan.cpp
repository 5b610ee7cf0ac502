// Fuzz target: the latency log scanner on arbitrary logs, with a table of a
// few listed tests. Its counts, its answer, the line it names when it refuses
// and what it appends must be those of the block rules applied line by line
// in the plainest way, whatever the bytes and line lengths, by each of its
// ways of reading blocks: the whole-block path wherever it can, the
// line-by-line path alone, and the program's mix of the two, in the
// program's blocks and in blocks of a few hundred bytes. The copy the scan
// writes as it reads, completed from where it stopped, must be the log byte
// for byte. Nothing may be read or written outside memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_ops.h"
#include "results/latency_scan.h"
#include "state/run_state.h"
#include "tests/fuzz/fuzz_support.h"
#include "text/line_reader.h"

namespace {

// Names the seeds use, a name twice (the first record takes its runs) and
// the empty name (a name line that starts with the marker).
const std::vector<std::string> kListed = {"A", "B", "Burst write", "A", "", "Bus master idle"};

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// Whether `text` occurs anywhere in `line`.
UNTRACED_MODEL bool Contains(std::string_view line, std::string_view text) {
    return line.find(text) != std::string_view::npos;
}

// Whether `line` holds any of the error markers.
UNTRACED_MODEL bool HasErrorMarker(std::string_view line) {
    for (const std::string_view marker : kErrorMarkers) {
        if (Contains(line, marker)) {
            return true;
        }
    }
    return false;
}

// The index of the first listed test named `name`, or -1.
UNTRACED_MODEL int ListedIndex(std::string_view name) {
    for (std::size_t i = 0; i < kListed.size(); ++i) {
        if (kListed[i] == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// What a scan gives: its answer and the counts per listed test.
struct ScanOutcome {
    bool wellFormed = true;
    long long refusedLine = 0;  // the begin line without a name line
    std::vector<int> runsFound = std::vector<int>(kListed.size());
    std::vector<int> failedRuns = std::vector<int>(kListed.size());
};

// Whether `line` is a begin line: it starts with the begin marker, or with
// the FAIL or PASSED text directly followed by it.
UNTRACED_MODEL bool IsBeginLine(std::string_view line) {
    for (const std::string_view lead :
         {std::string_view(), std::string_view(kFailText), std::string_view(kPassText)}) {
        if (line.starts_with(lead) && line.substr(lead.size()).starts_with(kBeginMarker)) {
            return true;
        }
    }
    return false;
}

// The block rules, one line read at a time.
UNTRACED_MODEL ScanOutcome ScanPlainly(std::string_view log) {
    ScanOutcome outcome;
    // A UTF-8 byte-order mark at the start is in no line.
    if (log.starts_with("\xEF\xBB\xBF")) {
        log.remove_prefix(3);
    }
    PlainLines lines{log};
    long long linesRead = 0;
    const auto readLine = [&lines, &linesRead] {
        ++linesRead;
        return ReadPlainLine(lines);
    };
    // A begin line that cut the body before it short, read but not yet used.
    bool begun = false;
    while (!lines.atEnd) {
        while (!begun) {
            const std::string_view line = readLine();
            if (lines.atEnd) {
                break;
            }
            begun = IsBeginLine(line);
        }
        if (!begun) {
            break;
        }
        begun = false;
        const long long beginLine = linesRead;
        const std::string_view nameLine = readLine();
        const std::size_t nameEnd = nameLine.find(kNameMarker);
        if (nameEnd == std::string_view::npos) {
            outcome.wellFormed = false;
            outcome.refusedLine = beginLine;
            return outcome;
        }
        const int test = ListedIndex(nameLine.substr(0, nameEnd));
        if (test >= 0) {
            ++outcome.runsFound[test];
        }
        bool failed = false;
        while (!lines.atEnd) {
            const std::string_view line = readLine();
            if (IsBeginLine(line)) {
                // The next block starts here; a begin line the file ends in
                // starts none.
                begun = !lines.atEnd;
                break;
            }
            if (test >= 0 && !failed && HasErrorMarker(line)) {
                ++outcome.failedRuns[test];
                failed = true;
            }
            if (Contains(line, kEndMarker) || lines.atEnd) {
                break;
            }
        }
    }
    return outcome;
}

// Scans `log` in blocks of `blockSize` bytes by the ways `paths` and stops
// the run unless the outcome is `expected`.
void ScanAndCompare(const std::string& log, std::size_t blockSize, ScanPaths paths,
                    const ScanOutcome& expected) {
    WriteWholeFile(kLatencyLogName, log);
    ResetRunState();
    ClearTestTable();
    for (const std::string& name : kListed) {
        AddTest(name, 0);
    }

    long long readWhole = 0;
    WritePlace place;
    std::string reason;
    std::FILE* work = nullptr;
    FuzzCheck(ResolveWritePlace("copy.log", place, reason) == kPlaceResolved &&
                  OkOrReason(PrepareWorkFile(place, "", "wb", work), reason) &&
                  OkOrReason(CloseFileStream(work), reason),
              "no work file for the copy");
    ScanCopy copy{&place};
    const Status status = ScanLatencyLog(blockSize, paths, &readWhole, &copy);
    const bool scanned = IsOk(status);
    FuzzCheck(!copy.failed, "a write into the copy failed");
    FuzzCheck(copy.written <= static_cast<long long>(log.size()) &&
                  (!scanned || copy.written == static_cast<long long>(log.size())),
              "the copy holds other bytes than the scan read");
    bool changed = false;
    FuzzCheck(OkOrReason(CopyTailIntoWorkFile(kLatencyLogName, copy.identity, copy.written, place,
                                              changed),
                         reason) &&
                  OkOrReason(CommitWorkFile(place, true), reason),
              "the copy could not be completed");
    ReleaseWritePlace(place);
    FuzzCheck(ReadWholeFile("copy.log") == log, "the copy differs from the log");
    FuzzCheck(paths != kLineByLine || readWhole == 0, "the line-by-line path read a block whole");
    FuzzCheck(scanned == expected.wellFormed, "the scan's answer differs from the block rules");
    FuzzCheck(scanned || status.reason == "the log block at line " +
                                              std::to_string(expected.refusedLine) + " of " +
                                              kLatencyLogName + " has no name line",
              "the refusal names another line than the block rules");
    FuzzCheck(status.code != kStatusNotRun, "a readable log was taken for tests not run");
    for (std::size_t i = 0; i < kListed.size(); ++i) {
        const TestRecord& record = testTable.records[i];
        FuzzCheck(record.name == kListed[i], "the scan changed a test name");
        FuzzCheck(record.runsFound == expected.runsFound[i],
                  "runs found differ from the block rules");
        FuzzCheck(record.failedRuns == expected.failedRuns[i],
                  "failed runs differ from the block rules");
    }
    const std::string after = ReadWholeFile(kLatencyLogName);
    FuzzCheck(after == log, "the scan changed the log");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ReuseLargeBlocks();
    EnterFilesInMemory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string log(InputText(data, size));
    const ScanOutcome expected = ScanPlainly(log);
    // In the program's blocks, and in blocks of a few hundred bytes, of a
    // size the bytes choose: the blocks of the log read whole from the
    // reader's block and those read line by line across its refills must
    // add up the same, by each way alone and by the program's mix.
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    const std::size_t small = kMinLineBlockSize + hash % 512;
    for (const ScanPaths paths : {kWholeBlocksWherePaying, kWholeBlocksWherever, kLineByLine}) {
        ScanAndCompare(log, kLineBlockSize, paths, expected);
        ScanAndCompare(log, small, paths, expected);
    }
    return 0;
}
