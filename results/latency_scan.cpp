#include "results/latency_scan.h"

#include <span>
#include <string_view>

#include "run/run_state.h"
#include "text/count_up.h"
#include "text/line_reader.h"

namespace {

constexpr std::string_view kBeginMarker = "[PCI Latency Begin]";
constexpr std::string_view kNameMarker = " PCI Latency log:";
constexpr std::string_view kEndMarker = "[PCI Latency End]";
constexpr std::string_view kErrorMarkers[] = {
    "ERROR",
    "Unable to find Quorvel Card",
    "Quorvel Card Initialization Failed",
};

// The offset of the first " PCI Latency log:" in `line`, or npos. The marker
// is looked for by its text after the leading space, whose first letter a
// name holds far less often than a space, and then checked for the space.
std::size_t FindNameMarker(std::string_view line) {
    constexpr std::string_view kAfterSpace = kNameMarker.substr(1);
    static_assert(kNameMarker.front() == ' ', "the marker starts with its space");
    std::size_t from = 1;
    for (;;) {
        const std::size_t found = line.find(kAfterSpace, from);
        if (found == std::string_view::npos || line[found - 1] == ' ') {
            return found == std::string_view::npos ? found : found - 1;
        }
        from = found + 1;
    }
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
    while (SkipToBlock(reader)) {
        const std::string_view nameLine = ReadLine(reader);
        const std::size_t nameEnd = FindNameMarker(nameLine);
        if (nameEnd == std::string_view::npos) {
            return false;
        }
        const int listed = FindTest(nameLine.substr(0, nameEnd));
        TestRecord* test = listed < 0 ? nullptr : &testTable.records[listed];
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
