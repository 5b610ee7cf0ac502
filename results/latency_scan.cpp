#include "results/latency_scan.h"

#include <span>
#include <string_view>
#include <unordered_map>

#include "run/line_reader.h"
#include "run/run_state.h"

namespace {

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// The listed tests by name, each name leading to its first record, so that a
// lookup answers as FindTest does without walking up to 400 names per block.
// The keys point into testTable, which the scan does not change.
using TestIndex = std::unordered_map<std::string_view, int>;

// The index of the tests in use in testTable.
TestIndex IndexTests() {
    TestIndex index;
    index.reserve(static_cast<std::size_t>(testTable.count));
    for (int i = 0; i < testTable.count; ++i) {
        index.emplace(testTable.records[i].name, i);
    }
    return index;
}

// The record of the test named `name`, or null when it is not listed.
TestRecord* LookUpTest(const TestIndex& index, std::string_view name) {
    const auto found = index.find(name);
    return found == index.end() ? nullptr : &testTable.records[found->second];
}

// Reads up to and including the next begin line. Returns false when the file
// ends first; a begin line that the file ends in has no block after it and is
// passed over as well.
bool SkipToBlock(LineReader& reader) {
    for (;;) {
        const std::string_view line = ReadLine(reader);
        if (reader.atEnd) {
            return false;
        }
        if (line.starts_with(kBeginMarker)) {
            return true;
        }
    }
}

// Counts the blocks of an open log. Returns false when a begin line is not
// followed by a name line; the counts made up to there stay.
bool ScanBlocks(LineReader& reader) {
    const TestIndex index = IndexTests();
    while (SkipToBlock(reader)) {
        const std::string_view nameLine = ReadLine(reader);
        const std::size_t nameEnd = nameLine.find(kNameMarker);
        if (nameEnd == std::string_view::npos) {
            return false;
        }
        TestRecord* test = LookUpTest(index, nameLine.substr(0, nameEnd));
        if (test != nullptr) {
            CountUp(test->runsFound);
        }
        // The body runs up to its end line, or on to the end of the file
        // when that line is missing; a block adds at most one failed run.
        const std::span<const std::string_view> markers =
            test != nullptr ? std::span(kErrorMarkers) : std::span<const std::string_view>();
        if (ReadLinesThrough(reader, kEndMarker, markers) && test != nullptr) {
            CountUp(test->failedRuns);
        }
    }
    return true;
}

}  // namespace

bool ScanLatencyLog() {
    LineReader reader;
    if (!OpenLineReader(reader, kLatencyLogName)) {
        runState.testsNotRun = true;
        ShowNotRunNotice();
        return false;
    }
    const bool wellFormed = ScanBlocks(reader);
    const bool readWhole = !reader.failed;
    CloseLineReader(reader);
    // Runs that could not be read are runs not seen: no verdict can be given
    // on them, just as on a log that cannot be opened.
    if (!readWhole) {
        runState.testsNotRun = true;
        ShowNotRunNotice();
        return false;
    }
    if (!wellFormed) {
        AppendFailNote();
        return false;
    }
    return true;
}
